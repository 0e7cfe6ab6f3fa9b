#pragma once

#include "core/radar/telemetry/RadarTelemetryData.h"
#include "json/ConverterBase.h"

// An object with all 13 keys; a missing member is null, enumerations are key
// texts, the status records Base64 texts.
template <>
struct FromJsonConverter<qelcore::RadarTelemetryData>
{
    static qelcore::RadarTelemetryData get(const QJsonValue& value);
};

template <>
struct ToJsonConverter<qelcore::RadarTelemetryData>
{
    static QJsonValue convert(const qelcore::RadarTelemetryData& value);
};
