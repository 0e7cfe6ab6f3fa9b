/*
 * Loads a JSON file of API paths into a map and answers which HTTP method and permissions belong
 * to a requested path. The constructor does all the reading; afterwards both route methods go
 * through find, which tries the exact path before the templates. A path without a match, or with
 * another method than the one asked for, ends in the same exception, naming the path and the file.
 */
#include "apigateway/ApiDescriptionJsonFile.h"

#include "httpconnector/PermissionsVsJson.h"

#include "json/JsonObject.h"
#include "json/JsonUtilities.h"
#include "qttypes/Exceptions.h"
#include "qttypes/Strings.h"

#include <QJsonObject>
#include <QStringList>

namespace zef::apigateway {

namespace apidescription_impl {

const QString templateSegment = QStringLiteral("{id}");

// "/source/{id}/state" fits "/source/7/state" but not "/source/7". Empty segments count, so a
// trailing slash makes a different path.
bool fits(const QString& path, const QString& pattern)
{
    const QStringList pathSegments = path.split(QLatin1Char('/'));
    const QStringList patternSegments = pattern.split(QLatin1Char('/'));
    if (pathSegments.size() != patternSegments.size())
    {
        return false;
    }
    for (int i = 0; i < patternSegments.size(); ++i)
    {
        if (patternSegments.at(i) != templateSegment && patternSegments.at(i) != pathSegments.at(i))
        {
            return false;
        }
    }
    return true;
}

[[noreturn]] void undescribed(const QString& path, const QString& file)
{
    BOOST_THROW_EXCEPTION(exception::InvalidValue() << exception::ExceptionInfo(strings::toUtf8(path))
                                                    << exception::json::JsonFile(file));
}

} // namespace apidescription_impl

ApiDescriptionJsonFile::ApiDescriptionJsonFile(const QString& path)
    : m_path(path)
{
    // The map is filled aside and swapped in last, so an entry that cannot be read throws before
    // the member is touched.
    const QJsonObject file = json::fromFile(path);
    std::map<QString, Description> descriptions;
    for (auto member = file.begin(); member != file.end(); ++member)
    {
        const QJsonObject description = member.value().toObject();
        // The member's name leads the key path of any error inside it.
        descriptions[member.key()] = json::withKeyPath(member.key(), [&description]() {
            // A missing or non-text method reaches fromString as a null string, so both are
            // handled there like an unknown name.
            const QJsonValue method = description.value(QStringLiteral("method"));
            return Description{http::HttpMethod::fromString(method.isString() ? method.toString() : QString()),
                               json::fromObject<http::Permissions>(description, QStringLiteral("permissions"))};
        });
    }
    m_descriptions.swap(descriptions);
}

const ApiDescriptionJsonFile::Description* ApiDescriptionJsonFile::find(const QString& path) const
{
    // Looked up first so that a literally described path wins over a template that would fit it
    // too.
    const auto exact = m_descriptions.find(path);
    if (exact != m_descriptions.end())
    {
        return &exact->second;
    }
    for (const auto& [pattern, description] : m_descriptions)
    {
        if (pattern.contains(apidescription_impl::templateSegment) && apidescription_impl::fits(path, pattern))
        {
            return &description;
        }
    }
    return nullptr;
}

http::HttpRoute ApiDescriptionJsonFile::route(const QString& path) const
{
    const Description* description = find(path);
    if (description == nullptr)
    {
        apidescription_impl::undescribed(path, m_path);
    }
    // Carries the path as asked for, not the template that matched it.
    return {description->method, path, description->permissions};
}

http::HttpRoute ApiDescriptionJsonFile::route(const QString& path, http::HttpMethod::Value method) const
{
    const Description* description = find(path);
    if (description == nullptr || description->method != method)
    {
        apidescription_impl::undescribed(path, m_path);
    }
    return {method, path, description->permissions};
}

} // namespace zef::apigateway
