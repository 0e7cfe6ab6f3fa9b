#pragma once

#include <QObject>
#include <QString>

namespace qelcore {

// Holder of the synchronisation of a radar setting between the system and the radar.
class SynchronizationState : public QObject
{
    Q_OBJECT

public:
    enum Value : int
    {
        UNKNOWN = 0,
        SYNCHRONIZED = 1,
        WAIT_CONFIRM = 2,
        CONFIRMED = 3,
        DIFFERENT = 4,
        NOT_PERMITTED = 5
    };
    Q_ENUM(Value)

    explicit SynchronizationState(QObject* parent = nullptr);

    // Key text; a number without a key gives the null text.
    Q_INVOKABLE static QString toQString(const qelcore::SynchronizationState::Value& value);
    Q_INVOKABLE static QString toDisplayString(qelcore::SynchronizationState::Value value);
    // Exact key text only; throws exception::StringParseFailed<QString> otherwise.
    Q_INVOKABLE static qelcore::SynchronizationState::Value fromQString(const QString& string);
};

} // namespace qelcore
