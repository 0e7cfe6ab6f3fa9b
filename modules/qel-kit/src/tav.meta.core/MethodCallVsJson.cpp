/*
 * Converts a method call to and from a JSON object with one key per field; the argument list
 * relies on the Argument converters.
 */
#include "tav.meta.core/MethodCallVsJson.h"

#include "tav.meta.core/ArgumentVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

#include <string>
#include <vector>

using namespace tav::meta::core;

QJsonValue ToJsonConverter<MethodCall>::convert(const MethodCall& call)
{
    return QJsonObject{
        {QStringLiteral("object"), json::toJson(call.object)},
        {QStringLiteral("method"), json::toJson(call.method)},
        {QStringLiteral("arguments"), json::toJson(call.arguments)},
    };
}

// The value must be a JSON object, but its keys are optional: {"object": "7"} gives object "7", an
// empty method and no arguments, so a caller that needs a method must check for it.
MethodCall FromJsonConverter<MethodCall>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    MethodCall call;
    call.object = json::fromObjectWithDefault<std::string>(object, QStringLiteral("object"), {});
    call.method = json::fromObjectWithDefault<std::string>(object, QStringLiteral("method"), {});
    call.arguments = json::fromObjectWithDefault<std::vector<Argument>>(object, QStringLiteral("arguments"), {});
    return call;
}
