/*
 * Converts an operator's mark for a track to and from JSON, with the track's identity nested under
 * "track_id".
 */
#include "core/tracks/TrackConfirmation.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

using qelcore::ConfirmationMark;
using qelcore::TrackConfirmation;
using qelcore::TrackId;

QJsonValue ToJsonConverter<TrackConfirmation>::convert(const TrackConfirmation& confirmation)
{
    QJsonObject object;
    object.insert(QStringLiteral("track_id"), json::toJson(confirmation.trackId));
    object.insert(QStringLiteral("mark"), json::toJson(confirmation.mark));
    return object;
}

TrackConfirmation FromJsonConverter<TrackConfirmation>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TrackConfirmation confirmation;
    confirmation.trackId = json::fromObject<TrackId>(object, QStringLiteral("track_id"));
    // Required although the struct defaults to UNPROCESSED, so a message without a mark is not
    // taken for an UNPROCESSED one; in a Track the mark is optional.
    confirmation.mark = json::fromObject<ConfirmationMark::Value>(object, QStringLiteral("mark"));
    return confirmation;
}
