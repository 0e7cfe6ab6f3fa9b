/*
 * Declares the JSON converter specializations for a jammer reading; code that converts one must
 * include them before the templates are used.
 */
#pragma once

#include "core/radar/jammer/JammerData.h"
#include "json/ConverterBase.h"

// {"levels": [16 numbers]}.
template <>
struct FromJsonConverter<qelcore::JammerData>
{
    static qelcore::JammerData get(const QJsonValue& value);
};

template <>
struct ToJsonConverter<qelcore::JammerData>
{
    static QJsonValue convert(const qelcore::JammerData& value);
};
