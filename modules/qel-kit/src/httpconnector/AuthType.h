#pragma once

#include <QString>

namespace http {

// Schemes of the Authorization header.
class AuthType
{
public:
    enum Value
    {
        Unknown = -1, // only as a result of fromString
        Basic = 0,
        Bearer = 1,
    };

    // "Basic", "Bearer", "Unknown" for anything else.
    static QString toString(Value value);
    // Exact, case-sensitive; Unknown for any other text.
    static Value fromString(const QString& text);
};

} // namespace http
