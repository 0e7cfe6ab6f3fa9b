/*
 * Declares how a work zone, its sectors and its zones are written to and read from JSON. Code that
 * converts a work zone, such as the settings converter, needs these specializations in view before
 * the conversion is instantiated.
 */
#pragma once

#include "core/radar/RadarWorkzone.h"

#include "json/JsonConverter.h"

// {"deviceType": key text, "startSector": key text, "sectors": [six {"zones": [four zones]}]}.
template <>
struct ToJsonConverter<vigrel::RadarWorkzone::ZoneData>
{
    // The object has seven keys, spelled like the fields of ZoneData.
    static QJsonValue convert(const vigrel::RadarWorkzone::ZoneData& zone);
};

template <>
struct FromJsonConverter<vigrel::RadarWorkzone::ZoneData>
{
    static vigrel::RadarWorkzone::ZoneData get(const QJsonValue& value);
};

template <>
struct ToJsonConverter<vigrel::RadarWorkzone::SectorData>
{
    static QJsonValue convert(const vigrel::RadarWorkzone::SectorData& sector);
};

template <>
struct FromJsonConverter<vigrel::RadarWorkzone::SectorData>
{
    static vigrel::RadarWorkzone::SectorData get(const QJsonValue& value);
};

template <>
struct ToJsonConverter<vigrel::RadarWorkzone>
{
    static QJsonValue convert(const vigrel::RadarWorkzone& workzone);
};

template <>
struct FromJsonConverter<vigrel::RadarWorkzone>
{
    static vigrel::RadarWorkzone get(const QJsonValue& value);
};
