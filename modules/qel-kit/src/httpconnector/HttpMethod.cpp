/*
 * Converts between method values and their texts through one table, so both directions know the
 * same set.
 */
#include "httpconnector/HttpMethod.h"

#include "qttypes/Exceptions.h"

#include <map>

namespace http {

namespace {

const std::map<QString, HttpMethod::Value>& httpMethodTexts()
{
    // Built once on first use; a function-local static is initialised thread-safely.
    static const std::map<QString, HttpMethod::Value> texts{
        {QStringLiteral("UNDEFINED"), HttpMethod::UNDEFINED},
        {QStringLiteral("PUT"), HttpMethod::PUT},
        {QStringLiteral("GET"), HttpMethod::GET},
        {QStringLiteral("POST"), HttpMethod::POST},
        {QStringLiteral("DELETE"), HttpMethod::DELETE},
    };
    return texts;
}

} // namespace

HttpMethod::Value HttpMethod::fromString(const QString& text)
{
    const auto& texts = httpMethodTexts();
    const auto found = texts.find(text);
    // UNDEFINED is an entry too, so its text is returned as a value here, while "get" or an empty
    // text throws.
    if (found == texts.end())
    {
        BOOST_THROW_EXCEPTION(exception::InvalidValue());
    }
    return found->second;
}

QString HttpMethod::toString(Value value)
{
    // The table is keyed by text, so a value is found by scanning: GET is met second, after
    // DELETE.
    for (const auto& [text, known] : httpMethodTexts())
    {
        if (known == value)
        {
            return text;
        }
    }
    BOOST_THROW_EXCEPTION(exception::InvalidValue());
}

} // namespace http
