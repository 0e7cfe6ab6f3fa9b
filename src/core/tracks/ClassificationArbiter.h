#pragma once

#include "core/tracks/ClassificationEvent.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <optional>
#include <unordered_map>

namespace qelcore {

// Measures for how long each class was a track's current one, from the
// track's classification events (walked in list order, not sorted by time).
class ClassificationArbiter
{
public:
    using Filter = std::function<bool(const ClassificationEvent&)>;

    ClassificationArbiter(const QList<ClassificationEvent>& events, const Filter& filter);

    ObjectClass::Value objectClassWithMaxDuration() const;
    // UNDEFINED when no event was counted.
    ObjectClass::Value lastObjectClass() const;
    // When the last class, continued from its last report, has lasted as long
    // as the longest one; none when there is no event or the two are the same class.
    std::optional<QDateTime> lastObjectClassSetupTime() const;

    // Trees seen by the radar win whatever the other units say.
    static bool isTreeInLastRadarEvent(const QList<ClassificationEvent>& events);

    void calcDurations(const QList<ClassificationEvent>& events, const Filter& filter);

private:
    std::optional<ClassificationEvent> m_lastEvent;
    std::unordered_map<ObjectClass::Value, qint64> m_durations;  // milliseconds per class
    ObjectClass::Value m_maxDurationClass = ObjectClass::UNDEFINED;
};

} // namespace qelcore
