#pragma once

#include <QObject>
#include <QString>

namespace qelcore {

// Holder of whether a device is on.
class DeviceState : public QObject
{
    Q_OBJECT

public:
    enum Value : int
    {
        UNDEFINED = 0,
        ON = 1,
        OFF = 2
    };
    Q_ENUM(Value)

    explicit DeviceState(QObject* parent = nullptr);

    // Key text; a number without a key gives the null text.
    Q_INVOKABLE static QString toQString(const qelcore::DeviceState::Value& value);
    Q_INVOKABLE static QString toDisplayString(qelcore::DeviceState::Value value);
    // Exact key text only; throws exception::StringParseFailed<QString> otherwise.
    Q_INVOKABLE static qelcore::DeviceState::Value fromString(const QString& string);
};

} // namespace qelcore
