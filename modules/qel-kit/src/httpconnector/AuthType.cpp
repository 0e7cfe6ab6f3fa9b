/*
 * Translates between the schemes of the Authorization header and their enum values, with Unknown
 * as the result for a text that is neither scheme.
 */
#include "httpconnector/AuthType.h"

namespace http {

QString AuthType::toString(Value value)
{
    switch (value)
    {
    case Basic:
        return QStringLiteral("Basic");
    case Bearer:
        return QStringLiteral("Bearer");
    default:
        return QStringLiteral("Unknown");
    }
}

AuthType::Value AuthType::fromString(const QString& text)
{
    if (text == QLatin1String("Basic"))
    {
        return Basic;
    }
    if (text == QLatin1String("Bearer"))
    {
        return Bearer;
    }
    return Unknown;
}

} // namespace http
