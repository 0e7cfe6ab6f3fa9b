#pragma once

#include "core/tracks/ClassificationEvent.h"

#include <QDateTime>
#include <QList>

#include <functional>
#include <optional>

namespace qelcore {

// The class of a track with these events as of time: the class that lasted
// longest until the latest one has overtaken it, and TREE whenever the last
// radar event says so. UNDEFINED without events.
ObjectClass::Value getObjectClassWithMaxDuration(const QList<ClassificationEvent>& events, const QDateTime& time);

// The last event (searched from the end) that satisfies the predicate.
std::optional<ClassificationEvent> lastEvent(const QList<ClassificationEvent>& events,
                                             const std::function<bool(const ClassificationEvent&)>& predicate);
std::optional<ClassificationEvent> lastEvent(const QList<ClassificationEvent>& events, DeviceUnitType::Value unitType);

// Index of the first event from that unit type.
std::optional<int> findEventWithUnitType(const QList<ClassificationEvent>& events, DeviceUnitType::Value unitType);

// Rank of a classification source: OPERATOR 4, CAMERA and COMBINER 3,
// REMOTE_CLASSIFIER 2, RADAR 1, anything else 0.
int priorityRank(const DeviceUnitType::Value& unitType);

} // namespace qelcore
