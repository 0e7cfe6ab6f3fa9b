/*
 * Compares alarm level changes and turns them into JSON and back. The writer and the reader spell
 * out the same four member names, so a rename on one side needs the same rename on the other.
 * Reading starts from a default event and fills it field by field.
 */
#include "core/tracks/AlarmEvent.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

namespace qelcore {

// The score is compared exactly as a double, with no tolerance, so scores that differ in the last
// bit make the events unequal.
bool operator==(const AlarmEvent& a, const AlarmEvent& b)
{
    return a.previousLevel == b.previousLevel && a.currentLevel == b.currentLevel && a.timestamp == b.timestamp
        && a.priorityScore == b.priorityScore;
}

bool operator!=(const AlarmEvent& a, const AlarmEvent& b)
{
    return !(a == b);
}

} // namespace qelcore

using qelcore::AlarmEvent;
using qelcore::AlarmLevel;

QJsonValue ToJsonConverter<AlarmEvent>::convert(const AlarmEvent& event)
{
    QJsonObject object;
    object.insert(QStringLiteral("previous_level"), json::toJson(event.previousLevel));
    object.insert(QStringLiteral("current_level"), json::toJson(event.currentLevel));
    // The reader asks for the same format; plain Qt::ISODate would drop the milliseconds, and an
    // event at 12:00:00.250 would come back unequal.
    object.insert(QStringLiteral("timestamp"), event.timestamp.toString(Qt::ISODateWithMs));
    object.insert(QStringLiteral("priority_score"), event.priorityScore);
    return object;
}

AlarmEvent FromJsonConverter<AlarmEvent>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    AlarmEvent event;
    event.currentLevel = json::fromObject<AlarmLevel::Value>(object, QStringLiteral("current_level"));
    event.previousLevel = json::fromObject<AlarmLevel::Value>(object, QStringLiteral("previous_level"));
    event.timestamp = json::fromObjectWithFormat<QDateTime>(object, QStringLiteral("timestamp"), Qt::ISODateWithMs);
    event.priorityScore = json::fromObject<double>(object, QStringLiteral("priority_score"));
    return event;
}
