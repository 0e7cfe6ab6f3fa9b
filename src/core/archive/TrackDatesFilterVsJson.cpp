/*
 * Converts the track dates filter to a JSON object and back. The zone travels as the Base64 of its
 * id; on reading, the id passes the list check in the TimeZoneId reader before readZone builds a
 * QTimeZone from it.
 */
#include "core/archive/TrackDatesFilterVsJson.h"

#include "core/archive/TimeZoneIdVsJson.h"
#include "json/JsonConverter.h"

#include <QJsonObject>

using qel::archive::core::TimeZoneId;
using qel::archive::core::TrackDatesFilter;

namespace {

QTimeZone readZone(const QJsonValue& value)
{
    const TimeZoneId zone = FromJsonConverter<TimeZoneId>::get(value);
    const QTimeZone found(zone.id);
    // Being listed does not prove that the zone could be loaded, so that is checked separately.
    if (!found.isValid()) {
        BOOST_THROW_EXCEPTION(exception::json::UnexpectedValue() << exception::json::JsonValue(value.toString()));
    }
    return found;
}

} // namespace

QJsonValue ToJsonConverter<TrackDatesFilter>::convert(const TrackDatesFilter& filter)
{
    QJsonObject object;
    object.insert(QStringLiteral("device_id"), filter.deviceId);
    object.insert(QStringLiteral("time_zone"), QString::fromLatin1(filter.timeZone.id().toBase64()));
    return object;
}

TrackDatesFilter FromJsonConverter<TrackDatesFilter>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TrackDatesFilter filter;
    filter.deviceId = json::fromObjectWithDefault(object, QStringLiteral("device_id"), QString());

    const QString zoneKey = QStringLiteral("time_zone");
    const QJsonValue zone = object.value(zoneKey);
    // A missing or null zone means UTC, not the system zone that a filter built in code starts
    // with.
    if (zone.isUndefined() || zone.isNull())
        filter.timeZone = QTimeZone::utc();
    else
        filter.timeZone = json::withKeyPath(zoneKey, [&zone]() { return readZone(zone); });
    return filter;
}
