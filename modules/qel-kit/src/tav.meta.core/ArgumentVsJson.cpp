/*
 * Turns an argument into a JSON object and back, keeping an absent value apart from an empty text
 * both ways.
 */
#include "tav.meta.core/ArgumentVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

#include <optional>
#include <string>

using namespace tav::meta::core;

QJsonValue ToJsonConverter<Argument>::convert(const Argument& argument)
{
    return QJsonObject{
        {QStringLiteral("name"), json::toJson(argument.name)},
        {QStringLiteral("value"), json::toJsonOrNull(argument.value)},
    };
}

Argument FromJsonConverter<Argument>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    Argument argument;
    argument.name = json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), {});
    // Read without a default because the optional type itself covers an absent key: {"name": "a"}
    // gives no value, {"name": "a", "value": ""} gives an empty text.
    argument.value = json::fromObject<std::optional<std::string>>(object, QStringLiteral("value"));
    return argument;
}
