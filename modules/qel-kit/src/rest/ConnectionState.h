#pragma once

#include <QObject>
#include <QString>

namespace zef::rest {

// Holder of the state of the REST face of a supervised connection.
class ConnectionState : public QObject
{
    Q_OBJECT
public:
    enum Value : int
    {
        DISCONNECTED = 0,
        CONNECTING = 1,
        CONNECTED = 2
    };
    Q_ENUM(Value)

    explicit ConnectionState(QObject* parent = nullptr);

    // Exact key text only; throws exception::StringParseFailed<QString> otherwise.
    Q_INVOKABLE static zef::rest::ConnectionState::Value fromQString(const QString& string);
    // Key text; a number without a key gives the null text.
    Q_INVOKABLE static QString toQString(const zef::rest::ConnectionState::Value& value);
    Q_INVOKABLE static QString toDisplayString(zef::rest::ConnectionState::Value value);
};

} // namespace zef::rest
