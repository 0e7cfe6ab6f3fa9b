#pragma once

#include "core/archive/TrackDatesFilter.h"
#include "json/ConverterBase.h"

#include <QJsonValue>

// {"device_id": text, "time_zone": Base64 of the zone's IANA id}
template <>
struct ToJsonConverter<qel::archive::core::TrackDatesFilter>
{
    static QJsonValue convert(const qel::archive::core::TrackDatesFilter& filter);
};

// Both keys optional: no device id gives the empty id, no zone gives UTC.
// A zone id that the zone database does not list throws exception::json::UnexpectedValue (TimeZoneIdVsJson).
template <>
struct FromJsonConverter<qel::archive::core::TrackDatesFilter>
{
    static qel::archive::core::TrackDatesFilter get(const QJsonValue& value);
};
