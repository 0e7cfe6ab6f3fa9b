#pragma once

#include <QObject>
#include <QString>

namespace qelcore {

// Holder of the authentication progress of a device client.
class DeviceAuthenticationState : public QObject
{
    Q_OBJECT

public:
    enum Value : int
    {
        UNDEFINED = 0,
        IDLE = 1,
        PROGRESS = 2,
        SUCCESS = 3,
        FAILURE = 4
    };
    Q_ENUM(Value)

    explicit DeviceAuthenticationState(QObject* parent = nullptr);

    // Key text; a number without a key gives the null text.
    Q_INVOKABLE static QString toQString(const qelcore::DeviceAuthenticationState::Value& value);
    Q_INVOKABLE static QString toDisplayString(qelcore::DeviceAuthenticationState::Value value);
    // Exact key text only; throws exception::StringParseFailed<QString> otherwise.
    Q_INVOKABLE static qelcore::DeviceAuthenticationState::Value fromString(const QString& string);
};

} // namespace qelcore
