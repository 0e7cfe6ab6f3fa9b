/*
 * Converts an operator's classification of a track to a JSON object and back under the same three
 * member names. The writer puts a missing class as null instead of leaving the member out, and the
 * reader takes null as no class.
 */
#include "core/tracks/TrackOperatorsClassification.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

using qelcore::ObjectClass;
using qelcore::TrackId;
using qelcore::TrackOperatorsClassification;

QJsonValue ToJsonConverter<TrackOperatorsClassification>::convert(const TrackOperatorsClassification& classification)
{
    QJsonObject object;
    object.insert(QStringLiteral("track_id"), json::toJson(classification.trackId));
    object.insert(QStringLiteral("object_class"), json::toJsonOrNull(classification.objectClass));
    // Milliseconds are written so that reports within the same second keep their order.
    object.insert(QStringLiteral("timestamp"), classification.timestamp.toString(Qt::ISODateWithMs));
    return object;
}

TrackOperatorsClassification FromJsonConverter<TrackOperatorsClassification>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TrackOperatorsClassification classification;
    classification.trackId = json::fromObject<TrackId>(object, QStringLiteral("track_id"));
    classification.objectClass =
        json::fromObject<std::optional<ObjectClass::Value>>(object, QStringLiteral("object_class"));
    // ISODate also takes the milliseconds the writer puts.
    classification.timestamp =
        json::fromObject<std::optional<QDateTime>>(object, QStringLiteral("timestamp")).value_or(QDateTime());
    return classification;
}
