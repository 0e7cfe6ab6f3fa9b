#pragma once

#include <QObject>
#include <QString>

namespace qelcore {

// Holder of the state of the supervised link to a device service.
class DeviceConnectionState : public QObject
{
    Q_OBJECT

public:
    enum Value : int
    {
        UNDEFINED = 0,
        DISCONNECTED = 1,
        CONNECTING = 2,
        CONNECTED = 3
    };
    Q_ENUM(Value)

    explicit DeviceConnectionState(QObject* parent = nullptr);

    // Key text; a number without a key gives the null text.
    Q_INVOKABLE static QString toQString(const qelcore::DeviceConnectionState::Value& value);
    Q_INVOKABLE static QString toDisplayString(qelcore::DeviceConnectionState::Value value);
    // Exact key text only; throws exception::StringParseFailed<QString> otherwise.
    Q_INVOKABLE static qelcore::DeviceConnectionState::Value fromString(const QString& string);
};

} // namespace qelcore
