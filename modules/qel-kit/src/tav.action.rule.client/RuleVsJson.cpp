/*
 * Converts rules, and the records that requests and replies wrap them in, to JSON and back.
 * Actions and conditions go through their own converters, so a rule is read from the outside in.
 * Most keys fall back to a default when absent, but the parts of an activation do not, and a
 * failure at any depth throws out of the outermost reader.
 */
#include "tav.action.rule.client/RuleVsJson.h"

#include "tav.action.rule.client/ActionVsJson.h"
#include "tav.action.rule.client/ConditionVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

#include <optional>
#include <string>
#include <vector>

using tav::action::rule::core::Action;
using tav::action::rule::core::Activation;
using tav::action::rule::core::Condition;
using tav::action::rule::core::Rule;
using tav::action::rule::core::RuleIdentifier;
using tav::action::rule::core::Rules;
using tav::action::rule::core::RuleToUpdate;

QJsonValue ToJsonConverter<Activation>::convert(const Activation& activation)
{
    // The duration travels as text, 9 as "9". A JSON number held as a double would be exact only
    // up to 2^53, which is less than a long long can hold.
    return QJsonObject{
        {QStringLiteral("duration"), json::toJson(activation.duration)},
        {QStringLiteral("finish_actions"), json::toJson(activation.finishActions)},
    };
}

Activation FromJsonConverter<Activation>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    Activation activation;
    activation.duration = json::fromObject<long long>(object, QStringLiteral("duration"));
    // Required even when there is nothing to do at the end: an empty list has to be given as [].
    activation.finishActions = json::fromObject<std::vector<Action>>(object, QStringLiteral("finish_actions"));
    return activation;
}

QJsonValue ToJsonConverter<Rule>::convert(const Rule& rule)
{
    return QJsonObject{
        {QStringLiteral("name"), json::toJson(rule.name)},
        {QStringLiteral("activation"), json::toJsonOrNull(rule.activation)},
        {QStringLiteral("conditions"), json::toJson(rule.conditions)},
        {QStringLiteral("actions"), json::toJson(rule.actions)},
    };
}

Rule FromJsonConverter<Rule>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    Rule rule;
    rule.name = json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), {});
    // Absent or null gives a rule without an activation, but an activation that is present must be
    // complete: {"activation": {}} throws for want of a duration instead of reading as none.
    rule.activation = json::fromObject<std::optional<Activation>>(object, QStringLiteral("activation"));
    rule.conditions = json::fromObjectWithDefault<std::vector<Condition>>(object, QStringLiteral("conditions"), {});
    rule.actions = json::fromObjectWithDefault<std::vector<Action>>(object, QStringLiteral("actions"), {});
    return rule;
}

QJsonValue ToJsonConverter<Rules>::convert(const Rules& rules)
{
    return QJsonObject{{QStringLiteral("rules"), json::toJson(rules.rules)}};
}

Rules FromJsonConverter<Rules>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    // The default covers a missing list, not a bad one. If the second of two rules cannot be read,
    // the first is lost with it and the caller gets an exception, not a shorter list.
    return Rules{json::fromObjectWithDefault<std::vector<Rule>>(object, QStringLiteral("rules"), {})};
}

QJsonValue ToJsonConverter<RuleIdentifier>::convert(const RuleIdentifier& identifier)
{
    return QJsonObject{{QStringLiteral("name"), json::toJson(identifier.name)}};
}

RuleIdentifier FromJsonConverter<RuleIdentifier>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    return RuleIdentifier{json::fromObjectWithDefault<std::string>(object, QStringLiteral("name"), {})};
}

QJsonValue ToJsonConverter<RuleToUpdate>::convert(const RuleToUpdate& update)
{
    // Both names are sent: old_name finds the rule, and the name inside new_rule is the one it has
    // afterwards. The two are equal when the rule is not renamed.
    return QJsonObject{
        {QStringLiteral("old_name"), json::toJson(update.oldName)},
        {QStringLiteral("new_rule"), json::toJson(update.newRule)},
    };
}

RuleToUpdate FromJsonConverter<RuleToUpdate>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    RuleToUpdate update;
    update.oldName = json::fromObjectWithDefault<std::string>(object, QStringLiteral("old_name"), {});
    // The default replaces a missing rule only; one that is present but cannot be read still
    // throws.
    update.newRule = json::fromObjectWithDefault<Rule>(object, QStringLiteral("new_rule"), Rule{});
    return update;
}
