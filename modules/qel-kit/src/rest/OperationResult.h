#pragma once

#include "qttypes/HttpCode.h"

#include <QObject>
#include <QString>

namespace zef::rest {

// Holder of the outcome of one remote operation.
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

    // Exact key text only; throws exception::StringParseFailed<QString> otherwise.
    Q_INVOKABLE static zef::rest::OperationResult::Value fromQString(const QString& string);
    // Key text; a number without a key gives the null text.
    Q_INVOKABLE static QString toQString(const zef::rest::OperationResult::Value& value);
    Q_INVOKABLE static QString toDisplayString(zef::rest::OperationResult::Value value);
};

// 200 SUCCESS, 401 UNAUTHORIZED, 403 NOT_PERMITTED, anything else UNKNOWN.
OperationResult::Value toOperationResult(http::HttpCode code);

} // namespace zef::rest
