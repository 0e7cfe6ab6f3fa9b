/*
 * Turns an action into a JSON object and back. The key for the message carries three states when
 * read: missing, null and filled.
 */
#include "tav.action.rule.client/ActionVsJson.h"

#include "tav.meta.core/MessageVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

#include <string>

using tav::action::rule::core::Action;

QJsonValue ToJsonConverter<Action>::convert(const Action& action)
{
    QJsonObject object{
        {QStringLiteral("object"), json::toJson(action.object)},
        {QStringLiteral("method"), json::toJson(action.method)},
    };
    if (action.message) {
        object.insert(QStringLiteral("message"), json::toJson(*action.message));
    }
    return object;
}

Action FromJsonConverter<Action>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    Action action;
    action.object = json::fromObjectWithDefault<std::string>(object, QStringLiteral("object"), {});
    action.method = json::fromObjectWithDefault<std::string>(object, QStringLiteral("method"), {});
    // QJsonObject::value gives Undefined for a missing key and Null for an explicit null, so the
    // two can be told apart before anything is converted. Undefined passes both branches below and
    // leaves the optional empty.
    const QJsonValue message = object.value(QStringLiteral("message"));
    if (message.isNull()) {
        action.message = tav::meta::core::Message{};
    } else if (!message.isUndefined()) {
        action.message = json::fromObject<tav::meta::core::Message>(object, QStringLiteral("message"));
    }
    return action;
}
