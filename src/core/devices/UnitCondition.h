#pragma once

#include <QObject>
#include <QString>

namespace qelcore {

// Holder of the condition of a radar unit.
class UnitCondition : public QObject
{
    Q_OBJECT

public:
    enum Value : int
    {
        NORMAL = 0,
        INTERFERENCE = 1,
        INTENSIVE_INTERFERENCE = 2,
        CRITICAL = 3,
        FAILURE = 4
    };
    Q_ENUM(Value)

    explicit UnitCondition(QObject* parent = nullptr);

    // Key text; a number without a key gives the null text.
    Q_INVOKABLE static QString toQString(qelcore::UnitCondition::Value value);
    Q_INVOKABLE static QString toDisplayString(qelcore::UnitCondition::Value value);
    // Exact key text only; throws exception::StringParseFailed<QString> otherwise.
    Q_INVOKABLE static qelcore::UnitCondition::Value fromQString(const QString& string);
};

} // namespace qelcore
