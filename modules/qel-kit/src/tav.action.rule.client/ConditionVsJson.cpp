/*
 * Converts conditions to JSON and back, each level leaving its nested part to the converter of
 * that part: a condition hands over its event, an event its list of parameters. A reader that
 * meets a wrong type or lacks a required key throws, and nothing here catches it, so one bad
 * parameter fails the whole condition.
 */
#include "tav.action.rule.client/ConditionVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

#include <optional>
#include <string>
#include <vector>

using tav::action::rule::core::Condition;
using tav::action::rule::core::Event;
using tav::action::rule::core::ExpressionParam;

QJsonValue ToJsonConverter<ExpressionParam>::convert(const ExpressionParam& param)
{
    return QJsonObject{
        {QStringLiteral("name"), json::toJson(param.name)},
        {QStringLiteral("value"), json::toJsonOrNull(param.value)},
        {QStringLiteral("expression"), json::toJson(param.expression)},
    };
}

ExpressionParam FromJsonConverter<ExpressionParam>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    ExpressionParam param;
    param.name = json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), {});
    // Reading into an optional keeps a missing value apart from an empty one: {"value": ""} gives
    // an empty string, {"value": null} gives no value.
    param.value = json::fromObject<std::optional<std::string>>(object, QStringLiteral("value"));
    param.expression = json::fromObjectWithDefault<int>(object, QStringLiteral("expression"), 0);
    return param;
}

QJsonValue ToJsonConverter<Event>::convert(const Event& event)
{
    QJsonObject object{
        {QStringLiteral("object"), json::toJson(event.object)},
        {QStringLiteral("signal"), json::toJson(event.signal)},
    };
    if (!event.params.empty()) {
        object.insert(QStringLiteral("params"), json::toJson(event.params));
    }
    return object;
}

Event FromJsonConverter<Event>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    Event event;
    // Neither key has a default, unlike the name of a parameter, so an event that does not say
    // which signal of which object it means is never built.
    event.object = json::fromObject<std::string>(object, QStringLiteral("object"));
    event.signal = json::fromObject<std::string>(object, QStringLiteral("signal"));
    // The writer leaves an empty list out, so only an absent list may read as empty.
    if (object.contains(QStringLiteral("params"))) {
        event.params = json::fromObject<std::vector<ExpressionParam>>(object, QStringLiteral("params"));
    }
    return event;
}

QJsonValue ToJsonConverter<Condition>::convert(const Condition& condition)
{
    return QJsonObject{{QStringLiteral("event"), json::toJson(condition.event)}};
}

Condition FromJsonConverter<Condition>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    // The default stands in for a missing or null event only. {"event": {}} does reach the event
    // reader, which refuses it because "object" is missing.
    return Condition{json::fromObjectWithDefault<Event>(object, QStringLiteral("event"), Event{})};
}
