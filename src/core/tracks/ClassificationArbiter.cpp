/*
 * Adds up how long each object class was current in a list of events and picks the one with the
 * largest total. The constructor runs the whole calculation, and the getters then read the stored
 * results. The gap between two counted events is credited to the class of the earlier one, so the
 * last event has earned nothing yet; lastObjectClassSetupTime works out when its class would catch
 * up.
 */
#include "core/tracks/ClassificationArbiter.h"

#include "core/tracks/ClassificationEventUtility.h"

namespace qelcore {

ClassificationArbiter::ClassificationArbiter(const QList<ClassificationEvent>& events, const Filter& filter)
{
    calcDurations(events, filter);
}

ObjectClass::Value ClassificationArbiter::objectClassWithMaxDuration() const
{
    return m_maxDurationClass;
}

ObjectClass::Value ClassificationArbiter::lastObjectClass() const
{
    return m_lastEvent ? m_lastEvent->objectClass : ObjectClass::UNDEFINED;
}

// CAR reported at 0 s and HUMAN at 10 s give CAR 10000 ms and HUMAN no entry, which counts as 0.
// HUMAN then catches up 10000 ms after its report, at 20 s.
std::optional<QDateTime> ClassificationArbiter::lastObjectClassSetupTime() const
{
    if (!m_lastEvent || m_maxDurationClass == m_lastEvent->objectClass)
        return std::nullopt;

    const auto longest = m_durations.find(m_maxDurationClass);
    const auto last = m_durations.find(m_lastEvent->objectClass);
    const qint64 longestTotal = longest != m_durations.end() ? longest->second : 0;
    const qint64 lastTotal = last != m_durations.end() ? last->second : 0;
    return m_lastEvent->timestamp.addMSecs(longestTotal - lastTotal);
}

bool ClassificationArbiter::isTreeInLastRadarEvent(const QList<ClassificationEvent>& events)
{
    const std::optional<ClassificationEvent> radar = lastEvent(events, DeviceUnitType::RADAR);
    return radar && radar->objectClass == ObjectClass::TREE;
}

void ClassificationArbiter::calcDurations(const QList<ClassificationEvent>& events, const Filter& filter)
{
    for (const auto& event : events) {
        // A rejected event neither ends the current span nor becomes m_lastEvent, so the time runs
        // on to the next accepted one.
        if (!filter(event))
            continue;
        // msecsTo is negative for an older event and 0 when either time is null.
        if (m_lastEvent)
            m_durations[m_lastEvent->objectClass] += m_lastEvent->timestamp.msecsTo(event.timestamp);
        // Must follow the addition above, which needs the previous event's class and time.
        m_lastEvent = event;
    }

    if (!m_durations.empty()) {
        // Equal totals go to the lower class value, so the choice does not hang on hashing order.
        auto best = m_durations.begin();
        for (auto it = m_durations.begin(); it != m_durations.end(); ++it) {
            if (it->second > best->second || (it->second == best->second && it->first < best->first))
                best = it;
        }
        m_maxDurationClass = best->first;
    } else if (m_lastEvent) {
        // A single counted event closes no span, so its class is the result without any total
        // behind it.
        m_maxDurationClass = m_lastEvent->objectClass;
    }
}

} // namespace qelcore
