#pragma once

#include "core/tracks/ObjectClass.h"
#include "core/tracks/TrackId.h"
#include "json/ConverterBase.h"

#include <QDateTime>
#include <QJsonValue>

#include <optional>

namespace qelcore {

// An operator's object class for one track; no class withdraws the operator's classification.
struct TrackOperatorsClassification
{
    TrackId trackId;
    std::optional<ObjectClass::Value> objectClass;
    QDateTime timestamp;
};

} // namespace qelcore

template <>
struct ToJsonConverter<qelcore::TrackOperatorsClassification>
{
    static QJsonValue convert(const qelcore::TrackOperatorsClassification& classification);
};

// "track_id" required; "object_class" and "timestamp" optional (absent or null: none).
template <>
struct FromJsonConverter<qelcore::TrackOperatorsClassification>
{
    static qelcore::TrackOperatorsClassification get(const QJsonValue& value);
};
