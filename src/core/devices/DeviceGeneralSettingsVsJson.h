#pragma once

#include "core/devices/DeviceGeneralSettings.h"

#include "json/ConverterBase.h"

// {"state": key text, "id": text}.
template <>
struct ToJsonConverter<qelcore::DeviceGeneralSettings>
{
    static QJsonValue convert(const qelcore::DeviceGeneralSettings& settings);
};

// Both keys required. "state" is a key text or one of the three state numbers (truncated); any other
// number is refused, since it could not be written back.
template <>
struct FromJsonConverter<qelcore::DeviceGeneralSettings>
{
    static qelcore::DeviceGeneralSettings get(const QJsonValue& value);
};
