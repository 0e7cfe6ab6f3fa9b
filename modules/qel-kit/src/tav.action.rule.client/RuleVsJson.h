#pragma once

#include "tav.action.rule.client/Rule.h"

#include "json/ConverterBase.h"

#include <QJsonValue>

// {"duration": decimal text, "finish_actions": [Action...]}; both required (a
// number or null is refused in either).
template <>
struct ToJsonConverter<tav::action::rule::core::Activation>
{
    static QJsonValue convert(const tav::action::rule::core::Activation& activation);
};

template <>
struct FromJsonConverter<tav::action::rule::core::Activation>
{
    static tav::action::rule::core::Activation get(const QJsonValue& value);
};

// {"name", "activation", "conditions", "actions"}, all written: no activation is
// null. Reading: each defaults (empty, none) when absent or null.
template <>
struct ToJsonConverter<tav::action::rule::core::Rule>
{
    static QJsonValue convert(const tav::action::rule::core::Rule& rule);
};

template <>
struct FromJsonConverter<tav::action::rule::core::Rule>
{
    static tav::action::rule::core::Rule get(const QJsonValue& value);
};

// {"rules": [Rule...]}; absent or null reads as no rules.
template <>
struct ToJsonConverter<tav::action::rule::core::Rules>
{
    static QJsonValue convert(const tav::action::rule::core::Rules& rules);
};

template <>
struct FromJsonConverter<tav::action::rule::core::Rules>
{
    static tav::action::rule::core::Rules get(const QJsonValue& value);
};

// {"name"}; absent or null reads as "".
template <>
struct ToJsonConverter<tav::action::rule::core::RuleIdentifier>
{
    static QJsonValue convert(const tav::action::rule::core::RuleIdentifier& identifier);
};

template <>
struct FromJsonConverter<tav::action::rule::core::RuleIdentifier>
{
    static tav::action::rule::core::RuleIdentifier get(const QJsonValue& value);
};

// {"old_name", "new_rule"}; absent or null read as "" and a default rule.
template <>
struct ToJsonConverter<tav::action::rule::core::RuleToUpdate>
{
    static QJsonValue convert(const tav::action::rule::core::RuleToUpdate& update);
};

template <>
struct FromJsonConverter<tav::action::rule::core::RuleToUpdate>
{
    static tav::action::rule::core::RuleToUpdate get(const QJsonValue& value);
};
