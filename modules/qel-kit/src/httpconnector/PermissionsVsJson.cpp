/*
 * Turns permissions into a JSON object holding a "groups" array of strings, and back.
 */
#include "httpconnector/PermissionsVsJson.h"

#include "json/JsonObject.h"

#include <QJsonArray>

#include <vector>

QJsonValue ToJsonConverter<http::Permissions>::convert(const http::Permissions& permissions)
{
    QJsonArray groups;
    // A QSet has no defined order, so equal permissions may give differently ordered arrays.
    for (const QString& group : permissions.groups)
    {
        groups.append(group);
    }
    return QJsonObject{{QStringLiteral("groups"), groups}};
}

http::Permissions FromJsonConverter<http::Permissions>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    http::Permissions permissions;
    for (const QString& group : json::fromObject<std::vector<QString>>(object, QStringLiteral("groups")))
    {
        // A group listed twice is kept once.
        permissions.groups.insert(group);
    }
    return permissions;
}
