/*
 * Converts operation results to and from text, and reduces an HTTP status code to one of them.
 */
#include "rest/OperationResult.h"

#include "qttypes/EnumTexts.h"
#include "qttypes/MetaEnum.h"

namespace zef::rest {

OperationResult::OperationResult(QObject* parent)
    : QObject(parent)
{
}

OperationResult::Value OperationResult::fromQString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

QString OperationResult::toQString(const Value& value)
{
    return qt::metaEnumKey(value);
}

QString OperationResult::toDisplayString(Value value)
{
    static const qt::EnumTextTable<Value, const char*> texts({
        {UNKNOWN, QT_TR_NOOP("Unknown")},
        {SUCCESS, QT_TR_NOOP("Success")},
        {UNAUTHORIZED, QT_TR_NOOP("Unauthorized")},
        {NOT_PERMITTED, QT_TR_NOOP("Not permitted")},
    });
    // Values missing from the table share one translated fallback text, unlike UNKNOWN, which has
    // its own.
    return tr(texts.textOr(value, QT_TR_NOOP("Invalid value")));
}

// Only OK counts as success here, and codes without a case, such as 404 or 500, become UNKNOWN.
// Transport codes cast to HttpCode may be passed too.
OperationResult::Value toOperationResult(http::HttpCode code)
{
    switch (code) {
    case http::HttpCode::OK:
        return OperationResult::SUCCESS;
    case http::HttpCode::Unauthorized:
        return OperationResult::UNAUTHORIZED;
    case http::HttpCode::Forbidden:
        return OperationResult::NOT_PERMITTED;
    default:
        return OperationResult::UNKNOWN;
    }
}

} // namespace zef::rest
