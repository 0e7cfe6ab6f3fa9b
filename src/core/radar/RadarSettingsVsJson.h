#pragma once

#include "core/radar/RadarSettings.h"

#include "json/JsonConverter.h"

// An object with all 16 members; enumerations as their key texts, "player_source" as URL text.
template <>
struct ToJsonConverter<qelcore::RadarSettings>
{
    static QJsonValue convert(const qelcore::RadarSettings& settings);
};

// "model" is read first; every member is required except "classifier_params", which is
// an empty object unless the JSON holds an object there.
template <>
struct FromJsonConverter<qelcore::RadarSettings>
{
    static qelcore::RadarSettings get(const QJsonValue& value);
};
