#pragma once

#include "tav.action.rule.client/Condition.h"

#include "json/ConverterBase.h"

#include <QJsonValue>

// {"name", "value", "expression"}: an absent value is written as null. Reading:
// "name" defaults to "", "value" absent or null to no value, "expression" (a
// number, truncated toward zero) to 0.
template <>
struct ToJsonConverter<tav::action::rule::core::ExpressionParam>
{
    static QJsonValue convert(const tav::action::rule::core::ExpressionParam& param);
};

template <>
struct FromJsonConverter<tav::action::rule::core::ExpressionParam>
{
    static tav::action::rule::core::ExpressionParam get(const QJsonValue& value);
};

// {"object", "signal", "params"}: "params" is written only when not empty.
// Reading: "object" and "signal" are required; "params" absent gives no
// parameters, and null is refused, since it is no array.
template <>
struct ToJsonConverter<tav::action::rule::core::Event>
{
    static QJsonValue convert(const tav::action::rule::core::Event& event);
};

template <>
struct FromJsonConverter<tav::action::rule::core::Event>
{
    static tav::action::rule::core::Event get(const QJsonValue& value);
};

// {"event"}; absent or null reads as a default event.
template <>
struct ToJsonConverter<tav::action::rule::core::Condition>
{
    static QJsonValue convert(const tav::action::rule::core::Condition& condition);
};

template <>
struct FromJsonConverter<tav::action::rule::core::Condition>
{
    static tav::action::rule::core::Condition get(const QJsonValue& value);
};
