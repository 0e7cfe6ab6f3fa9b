/*
 * Stores a message as a JSON object with its argument list under "args"; the elements go through
 * the Argument converters, hence the include of ArgumentVsJson.h.
 */
#include "tav.meta.core/MessageVsJson.h"

#include "tav.meta.core/ArgumentVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

#include <vector>

using namespace tav::meta::core;

QJsonValue ToJsonConverter<Message>::convert(const Message& message)
{
    return QJsonObject{{QStringLiteral("args"), json::toJson(message.args)}};
}

Message FromJsonConverter<Message>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    return Message{json::fromObjectWithDefault<std::vector<Argument>>(object, QStringLiteral("args"), {})};
}
