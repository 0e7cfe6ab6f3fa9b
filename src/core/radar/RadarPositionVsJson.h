#pragma once

#include "core/radar/RadarPosition.h"

#include "json/JsonConverter.h"

// {"coordinate": {"latitude", "longitude", "altitude"}, "azimuth": number}, both required.
template <>
struct ToJsonConverter<vigrel::RadarPosition>
{
    static QJsonValue convert(const vigrel::RadarPosition& position);
};

template <>
struct FromJsonConverter<vigrel::RadarPosition>
{
    static vigrel::RadarPosition get(const QJsonValue& value);
};
