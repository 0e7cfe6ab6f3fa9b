#pragma once

#include <QObject>
#include <QString>

namespace http {

class HttpMethod
{
    Q_GADGET
public:
    enum Value
    {
        UNDEFINED = 0,
        PUT = 1,
        GET = 2,
        POST = 3,
        DELETE = 4,
    };
    Q_ENUM(Value)

    // Exact, case-sensitive text; anything else throws exception::InvalidValue.
    static Value fromString(const QString& text);
    // Throws exception::InvalidValue for a number outside the table.
    static QString toString(Value value);
};

} // namespace http
