#pragma once

#include <QObject>
#include <QString>

namespace qelcore {

// Holder of the state of a radar's link to its hardware.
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

    // Key text; a number without a key gives the null text.
    Q_INVOKABLE static QString toQString(const qelcore::ConnectionState::Value& value);
    Q_INVOKABLE static QString toDisplayString(qelcore::ConnectionState::Value value);
    // Exact key text only; throws exception::StringParseFailed<QString> otherwise.
    Q_INVOKABLE static qelcore::ConnectionState::Value fromQString(const QString& string);
};

} // namespace qelcore
