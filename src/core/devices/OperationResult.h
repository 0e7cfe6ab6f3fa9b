#pragma once

#include <QObject>
#include <QString>

namespace qelcore {

// Holder of the outcome of a request to a device.
class OperationResult : public QObject
{
    Q_OBJECT

public:
    enum Value : int
    {
        UNKNOWN = 0,
        SUCCESS = 1,
        UNAUTHORIZED = 2,
        NOT_PERMITTED = 3
    };
    Q_ENUM(Value)

    explicit OperationResult(QObject* parent = nullptr);

    // Key text; a number without a key gives the null text.
    Q_INVOKABLE static QString toQString(const qelcore::OperationResult::Value& value);
    Q_INVOKABLE static QString toDisplayString(qelcore::OperationResult::Value value);
    // Exact key text only; throws exception::StringParseFailed<QString> otherwise.
    Q_INVOKABLE static qelcore::OperationResult::Value fromQString(const QString& string);
};

} // namespace qelcore
