#pragma once

#include "tav.action.rule.client/Action.h"

#include "json/ConverterBase.h"

#include <QJsonValue>

// {"object", "method", "message"}: "message" is written only when there is one.
// Reading: "object" and "method" default to ""; "message" absent gives no
// message, null a message without arguments.
template <>
struct ToJsonConverter<tav::action::rule::core::Action>
{
    static QJsonValue convert(const tav::action::rule::core::Action& action);
};

template <>
struct FromJsonConverter<tav::action::rule::core::Action>
{
    static tav::action::rule::core::Action get(const QJsonValue& value);
};
