#pragma once

#include "core/alarm/AlarmLevel.h"
#include "json/ConverterBase.h"

#include <QDateTime>
#include <QJsonValue>

namespace qelcore {

// One change of a track's alarm level.
struct AlarmEvent
{
    AlarmLevel::Value previousLevel = AlarmLevel::NONE;
    AlarmLevel::Value currentLevel = AlarmLevel::NONE;
    QDateTime timestamp;
    double priorityScore = 0;
};

bool operator==(const AlarmEvent& a, const AlarmEvent& b);
bool operator!=(const AlarmEvent& a, const AlarmEvent& b);

} // namespace qelcore

template <>
struct ToJsonConverter<qelcore::AlarmEvent>
{
    static QJsonValue convert(const qelcore::AlarmEvent& event);
};

// Every member required; "timestamp" is ISO 8601 with milliseconds.
template <>
struct FromJsonConverter<qelcore::AlarmEvent>
{
    static qelcore::AlarmEvent get(const QJsonValue& value);
};
