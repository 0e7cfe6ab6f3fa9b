/*
 * Converts object descriptions, and the list of them, to and from JSON. A description shares one
 * flat JSON object with its type schema, so both directions go through the TypeSchema converters
 * first and then handle the keys that belong to the object itself.
 */
#include "tav.meta.core/ObjectDataVsJson.h"

#include "tav.meta.core/TypeSchemaVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

#include <string>
#include <unordered_map>
#include <vector>

using namespace tav::meta::core;

QJsonValue ToJsonConverter<ObjectData>::convert(const ObjectData& data)
{
    // Starting from the schema's object puts its keys at the top level. insert replaces an
    // existing key, so a key added to the schema must not be named "id", "name" or
    // "property_values".
    QJsonObject object = json::toJson(data.type).toObject();
    object.insert(QStringLiteral("id"), json::toJson(data.id));
    object.insert(QStringLiteral("name"), json::toJson(data.name));
    object.insert(QStringLiteral("property_values"), json::toJson(data.propertyValues));
    return object;
}

ObjectData FromJsonConverter<ObjectData>::get(const QJsonValue& value)
{
    ObjectData data;
    // The schema's reader also rejects a value that is not an object.
    data.type = FromJsonConverter<TypeSchema>::get(value);
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    data.id = json::fromObjectWithDefault<std::string>(object, QStringLiteral("id"), {});
    data.name = json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), {});
    data.propertyValues = json::fromObjectWithDefault<std::unordered_map<std::string, std::string>>(
        object, QStringLiteral("property_values"), {});
    return data;
}

QJsonValue ToJsonConverter<ObjectsData>::convert(const ObjectsData& objects)
{
    return QJsonObject{{QStringLiteral("periphery_units"), json::toJson(objects.peripheryUnits)}};
}

ObjectsData FromJsonConverter<ObjectsData>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    // Read without a default, unlike the fields of a unit: an empty array is a valid list, a
    // missing key is not.
    return ObjectsData{json::fromObject<std::vector<ObjectData>>(object, QStringLiteral("periphery_units"))};
}
