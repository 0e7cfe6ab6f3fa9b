/*
 * Decides a track's class from its events and offers searches over the event list. A TREE from the
 * latest radar event settles the class before any durations are measured; otherwise a
 * ClassificationArbiter built over the full list supplies the longest class, the last class and
 * the time at which the last overtakes the longest. Searches go by list position, not by
 * timestamp.
 */
#include "core/tracks/ClassificationEventUtility.h"

#include "core/tracks/ClassificationArbiter.h"

namespace qelcore {

namespace {

bool passAllEvents(const ClassificationEvent&)
{
    return true;
}

} // namespace

ObjectClass::Value getObjectClassWithMaxDuration(const QList<ClassificationEvent>& events, const QDateTime& time)
{
    if (events.isEmpty())
        return ObjectClass::UNDEFINED;
    if (ClassificationArbiter::isTreeInLastRadarEvent(events))
        return ObjectClass::TREE;

    const ClassificationArbiter arbiter(events, passAllEvents);
    const std::optional<QDateTime> overtaking = arbiter.lastObjectClassSetupTime();
    // With CAR at 0 s and HUMAN at 10 s the overtaking time is 20 s: a time of 15 s gives CAR, and
    // exactly 20 s already gives HUMAN.
    if (overtaking && time < *overtaking)
        return arbiter.objectClassWithMaxDuration();
    if (overtaking)
        return arbiter.lastObjectClass();
    return arbiter.objectClassWithMaxDuration();
}

std::optional<ClassificationEvent> lastEvent(const QList<ClassificationEvent>& events,
                                             const std::function<bool(const ClassificationEvent&)>& predicate)
{
    for (auto it = events.crbegin(); it != events.crend(); ++it) {
        if (predicate(*it))
            return *it;
    }
    return std::nullopt;
}

std::optional<ClassificationEvent> lastEvent(const QList<ClassificationEvent>& events, DeviceUnitType::Value unitType)
{
    // The lambda selects the predicate overload, so this does not call itself.
    return lastEvent(events, [unitType](const ClassificationEvent& event) { return event.unitType == unitType; });
}

// Index 0 is a valid hit, so test the optional itself, not the number in it.
std::optional<int> findEventWithUnitType(const QList<ClassificationEvent>& events, DeviceUnitType::Value unitType)
{
    for (int i = 0; i < events.size(); ++i) {
        if (events.at(i).unitType == unitType)
            return i;
    }
    return std::nullopt;
}

// Rank does not follow the enum value: CAMERA is 1 and ranks 3, REMOTE_CLASSIFIER is 3 and ranks
// 2.
int priorityRank(const DeviceUnitType::Value& unitType)
{
    switch (unitType) {
    case DeviceUnitType::RADAR:
        return 1;
    case DeviceUnitType::REMOTE_CLASSIFIER:
        return 2;
    case DeviceUnitType::CAMERA:
    case DeviceUnitType::COMBINER:
        return 3;
    case DeviceUnitType::OPERATOR:
        return 4;
    case DeviceUnitType::UNDEFINED:
        break;
    }
    return 0;
}

} // namespace qelcore
