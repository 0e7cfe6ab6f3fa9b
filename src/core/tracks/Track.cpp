/*
 * Compares tracks and converts them to and from JSON. Equality runs through the header's tie, so a
 * field added there is compared without a change here, but convert and get name their members one
 * by one and both need the new field. Nested values such as the identity and the events have
 * converters of their own, with their own rules on required members.
 */
#include "core/tracks/Track.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

namespace qelcore {

bool operator==(const Track& a, const Track& b)
{
    // The tuples hold references, so no lists are copied; the comparison stops at the first
    // differing field, starting with the identity.
    return tie(a) == tie(b);
}

bool operator!=(const Track& a, const Track& b)
{
    return !(a == b);
}

} // namespace qelcore

using namespace qelcore;

QJsonValue ToJsonConverter<Track>::convert(const Track& track)
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), json::toJson(track.id));
    object.insert(QStringLiteral("points"), json::toJson(track.points));
    object.insert(QStringLiteral("object_class"), json::toJson(track.objectClass));
    object.insert(QStringLiteral("priority_score"), track.priorityScore);
    object.insert(QStringLiteral("alarm_level"), json::toJson(track.alarmLevel));
    object.insert(QStringLiteral("alarm_events"), json::toJson(track.alarmEvents));
    object.insert(QStringLiteral("class_events"), json::toJson(track.classEvents));
    object.insert(QStringLiteral("confirm_mark"), json::toJson(track.confirmMark));
    return object;
}

Track FromJsonConverter<Track>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    // A fresh Track supplies the fallbacks, so the defaults live in the struct alone: an empty
    // object gives source 0, empty lists, UNDEFINED, NONE and UNPROCESSED.
    const Track defaults;
    Track track;
    // The identity may be absent, but one that is present needs its four members.
    track.id = json::fromObjectWithDefault(object, QStringLiteral("id"), defaults.id);
    track.points = json::fromObjectWithDefault(object, QStringLiteral("points"), defaults.points);
    track.objectClass = json::fromObjectWithDefault(object, QStringLiteral("object_class"), defaults.objectClass);
    track.priorityScore = json::fromObjectWithDefault(object, QStringLiteral("priority_score"), defaults.priorityScore);
    track.alarmLevel = json::fromObjectWithDefault(object, QStringLiteral("alarm_level"), defaults.alarmLevel);
    track.alarmEvents = json::fromObjectWithDefault(object, QStringLiteral("alarm_events"), defaults.alarmEvents);
    track.classEvents = json::fromObjectWithDefault(object, QStringLiteral("class_events"), defaults.classEvents);
    track.confirmMark = json::fromObjectWithDefault(object, QStringLiteral("confirm_mark"), defaults.confirmMark);
    return track;
}
