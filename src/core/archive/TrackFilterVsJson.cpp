/*
 * Converts a track search to a JSON object and back. The two directions are not mirror images: the
 * writer emits every key, while the reader accepts missing ones, fills in paging when none is
 * given and takes malformed durations leniently. The helpers in the unnamed namespace hold the
 * special cases for times, lists and durations; the other fields go straight to the json helpers.
 */
#include "core/archive/TrackFilterVsJson.h"

#include "core/geo/BlankZoneVsJson.h"
#include "json/JsonConverter.h"

#include <QJsonObject>

#include <cmath>
#include <cstdint>
#include <limits>

using qel::archive::core::TrackFilter;

namespace {

constexpr int defaultCount = 200;

// Keeps the instant and changes only how it is expressed: 15:00+03:00 becomes 12:00Z.
std::optional<QDateTime> convertToUtc(const std::optional<QDateTime>& time)
{
    if (!time)
        return std::nullopt;
    return time->toTimeSpec(Qt::UTC);
}

// ISO 8601 text, read as UTC; the empty text is a present but null bound.
std::optional<QDateTime> readTimeBound(const QJsonObject& object, const QString& key)
{
    return json::fromObject<std::optional<QDateTime>>(object, key);
}

// E has to be named by the caller, since it appears only in the result. A missing key gives an
// empty list, which sets no condition.
template <class E>
std::vector<E> readList(const QJsonObject& object, const QString& key)
{
    return json::fromObjectWithDefault(object, key, std::vector<E>{});
}

// Taken leniently: a value that is not an object counts as {}, a missing
// "seconds" as no duration, and a "seconds" that is not a whole number as 0.
std::optional<std::chrono::seconds> readDuration(const QJsonObject& object, const QString& key)
{
    // toObject() turns a missing key, null, text or a number into an empty object, so these all
    // end as no duration at the check below.
    const QJsonObject duration = object.value(key).toObject();
    if (!duration.contains(QStringLiteral("seconds")))
        return std::nullopt;
    // From here on a duration is present whatever the value is: {"seconds": null} gives a bound of
    // 0 seconds, while {} gives no bound.
    const QJsonValue seconds = duration.value(QStringLiteral("seconds"));
    const double number = seconds.toDouble(0.5);
    // So 90 gives 90 seconds, while 1.5 and the text "90" give 0. The comparison must stay strict:
    // the largest int64 rounds up to 2^63 as a double, and casting that value back would overflow.
    const bool whole = seconds.isDouble() && std::isfinite(number) && std::trunc(number) == number
        && std::fabs(number) < static_cast<double>(std::numeric_limits<std::int64_t>::max());
    return std::chrono::seconds(whole ? static_cast<std::int64_t>(number) : 0);
}

// An absent time becomes null, but a present null time becomes the empty text, which keeps the two
// apart for the reader. Qt::ISODate writes whole seconds, so 12:00:00.750 is written as 12:00:00.
QJsonValue timeToJson(const std::optional<QDateTime>& time)
{
    const std::optional<QDateTime> utc = convertToUtc(time);
    return utc ? QJsonValue(utc->toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
}

} // namespace

QJsonValue ToJsonConverter<TrackFilter>::convert(const TrackFilter& filter)
{
    QJsonObject object;
    object.insert(QStringLiteral("device_ids"), json::toJson(filter.deviceIds));
    object.insert(QStringLiteral("object_classes"), json::toJson(filter.objectClasses));
    object.insert(QStringLiteral("min_timestamp"), timeToJson(filter.minTimestamp));
    object.insert(QStringLiteral("max_timestamp"), timeToJson(filter.maxTimestamp));
    object.insert(QStringLiteral("min_priority_score"), json::toJsonOrNull(filter.minPriorityScore));
    object.insert(QStringLiteral("max_priority_score"), json::toJsonOrNull(filter.maxPriorityScore));
    object.insert(QStringLiteral("alarm_levels"), json::toJson(filter.alarmLevels));
    object.insert(QStringLiteral("min_alarm_events_count"), json::toJsonOrNull(filter.minAlarmEventsCount));
    object.insert(QStringLiteral("geo_zones"), json::toJson(filter.geoZones));
    object.insert(QStringLiteral("offset"), json::toJsonOrNull(filter.offset));
    object.insert(QStringLiteral("count"), json::toJsonOrNull(filter.count));
    // Unlike the other optionals, an absent duration is written as {} and not as null;
    // readDuration takes both as no duration.
    object.insert(QStringLiteral("min_duration"), json::toJson(filter.minDuration));
    object.insert(QStringLiteral("max_duration"), json::toJson(filter.maxDuration));
    object.insert(QStringLiteral("classification_sources"), json::toJson(filter.classificationSources));
    object.insert(QStringLiteral("classification_count"), json::toJsonOrNull(filter.classificationCount));
    object.insert(QStringLiteral("confirmation_marks"), json::toJson(filter.confirmationMarks));
    return object;
}

TrackFilter FromJsonConverter<TrackFilter>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TrackFilter filter;
    filter.deviceIds = readList<QString>(object, QStringLiteral("device_ids"));
    filter.minTimestamp = readTimeBound(object, QStringLiteral("min_timestamp"));
    filter.maxTimestamp = readTimeBound(object, QStringLiteral("max_timestamp"));
    filter.objectClasses = readList<qelcore::ObjectClass::Value>(object, QStringLiteral("object_classes"));
    filter.minPriorityScore = json::fromObject<std::optional<int>>(object, QStringLiteral("min_priority_score"));
    filter.maxPriorityScore = json::fromObject<std::optional<int>>(object, QStringLiteral("max_priority_score"));
    filter.alarmLevels = readList<qelcore::AlarmLevel::Value>(object, QStringLiteral("alarm_levels"));
    filter.minAlarmEventsCount = json::fromObject<std::optional<int>>(object, QStringLiteral("min_alarm_events_count"));
    filter.geoZones = readList<qel::geo::core::BlankZone>(object, QStringLiteral("geo_zones"));
    filter.offset = json::fromObject<std::optional<int>>(object, QStringLiteral("offset"));
    filter.count = json::fromObject<std::optional<int>>(object, QStringLiteral("count"));

    // The defaults apply only when both are absent. With {"offset": 50} the count stays unset, and
    // with {"count": 10} the offset does, so code using the filter must handle either one missing.
    if (!filter.offset && !filter.count) {
        filter.offset = 0;
        filter.count = defaultCount;
    }

    filter.minDuration = readDuration(object, QStringLiteral("min_duration"));
    filter.maxDuration = readDuration(object, QStringLiteral("max_duration"));
    filter.classificationSources =
        readList<qelcore::DeviceUnitType::Value>(object, QStringLiteral("classification_sources"));
    filter.classificationCount = json::fromObject<std::optional<int>>(object, QStringLiteral("classification_count"));
    filter.confirmationMarks =
        readList<qelcore::ConfirmationMark::Value>(object, QStringLiteral("confirmation_marks"));
    return filter;
}
