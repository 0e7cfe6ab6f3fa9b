/*
 * Converts a property reference, and a property together with its value, to and from JSON objects
 * with one key per field. The two forms share the keys "object" and "property", and only the
 * second has "value".
 */
#include "tav.meta.core/ObjectPropertyVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

#include <string>

using namespace tav::meta::core;

QJsonValue ToJsonConverter<ObjectProperty>::convert(const ObjectProperty& property)
{
    return QJsonObject{
        {QStringLiteral("object"), json::toJson(property.object)},
        {QStringLiteral("property"), json::toJson(property.property)},
    };
}

// Extra keys are not looked at, so the JSON of an ObjectPropertyValue can also be read here; its
// "value" is simply lost.
ObjectProperty FromJsonConverter<ObjectProperty>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    ObjectProperty property;
    property.object = json::fromObjectWithDefault<std::string>(object, QStringLiteral("object"), {});
    property.property = json::fromObjectWithDefault<std::string>(object, QStringLiteral("property"), {});
    return property;
}

QJsonValue ToJsonConverter<ObjectPropertyValue>::convert(const ObjectPropertyValue& property)
{
    return QJsonObject{
        {QStringLiteral("object"), json::toJson(property.object)},
        {QStringLiteral("property"), json::toJson(property.property)},
        {QStringLiteral("value"), json::toJson(property.value)},
    };
}

// Here the value is plain text, not an optional as in Argument: {"object": "7", "property": "on"}
// reads as value "", the same as an explicit empty text, and the two cannot be told apart
// afterwards.
ObjectPropertyValue FromJsonConverter<ObjectPropertyValue>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    ObjectPropertyValue property;
    property.object = json::fromObjectWithDefault<std::string>(object, QStringLiteral("object"), {});
    property.property = json::fromObjectWithDefault<std::string>(object, QStringLiteral("property"), {});
    property.value = json::fromObjectWithDefault<std::string>(object, QStringLiteral("value"), {});
    return property;
}
