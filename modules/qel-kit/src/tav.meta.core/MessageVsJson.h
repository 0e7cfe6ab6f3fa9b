#pragma once

#include "tav.meta.core/Message.h"

#include "json/ConverterBase.h"

#include <QJsonValue>

// {"args": [Argument...]}; "args" absent or null reads as no arguments.
template <>
struct ToJsonConverter<tav::meta::core::Message>
{
    static QJsonValue convert(const tav::meta::core::Message& message);
};

template <>
struct FromJsonConverter<tav::meta::core::Message>
{
    static tav::meta::core::Message get(const QJsonValue& value);
};
