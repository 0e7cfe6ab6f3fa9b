#pragma once

#include <QObject>
#include <QString>

namespace qelcore {

// Holder of how targets are prioritised.
class PriorityMode : public QObject
{
    Q_OBJECT

public:
    enum Value : int
    {
        FIRST = 0,
        FIRST_N = 1,
        NONE = 2,
        COUNT = 3
    };
    Q_ENUM(Value)

    explicit PriorityMode(QObject* parent = nullptr);

    // Key text; a number without a key gives the null text.
    Q_INVOKABLE static QString toQString(const qelcore::PriorityMode::Value& value);
    Q_INVOKABLE static QString toDisplayString(qelcore::PriorityMode::Value value);
    // Exact key text only; throws exception::StringParseFailed<QString> otherwise.
    Q_INVOKABLE static qelcore::PriorityMode::Value fromString(const QString& string);
};

} // namespace qelcore
