#pragma once

#include "core/alarm/AlarmLevel.h"
#include "core/geo/BlankZone.h"
#include "core/tracks/ConfirmationMark.h"
#include "core/tracks/DeviceUnitType.h"
#include "core/tracks/ObjectClass.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

namespace qel::archive::core {

// A track search. An empty list or an absent value sets no condition; how the
// conditions combine is the track archive's business. Built in code it has no
// paging; the JSON reader gives offset 0 and count 200 when neither is given.
struct TrackFilter
{
    std::vector<QString> deviceIds;  // the identity's device
    std::vector<qelcore::ObjectClass::Value> objectClasses;
    std::optional<QDateTime> minTimestamp;  // UTC
    std::optional<QDateTime> maxTimestamp;  // UTC
    std::optional<int> minPriorityScore;
    std::optional<int> maxPriorityScore;
    std::vector<qelcore::AlarmLevel::Value> alarmLevels;
    std::optional<int> minAlarmEventsCount;  // events at those levels
    std::vector<qel::geo::core::BlankZone> geoZones;  // a point inside one of them
    std::optional<int> offset;
    std::optional<int> count;
    std::optional<std::chrono::seconds> minDuration;
    std::optional<std::chrono::seconds> maxDuration;
    std::vector<qelcore::DeviceUnitType::Value> classificationSources;
    std::optional<int> classificationCount;  // events from those sources
    std::vector<qelcore::ConfirmationMark::Value> confirmationMarks;
};

} // namespace qel::archive::core
