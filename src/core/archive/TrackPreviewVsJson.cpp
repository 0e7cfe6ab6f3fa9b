/*
 * Converts single track previews and lists of them to JSON objects and back. Each reader first
 * requires an object and then takes its fields by key through the json helpers, so an error in a
 * field ends the whole read and no half-filled result is returned.
 */
#include "core/archive/TrackPreviewVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

using qel::archive::core::TrackPreview;
using qel::archive::core::TracksPreview;

QJsonValue ToJsonConverter<TrackPreview>::convert(const TrackPreview& preview)
{
    QJsonObject object;
    object.insert(QStringLiteral("track_id"), json::toJson(preview.trackId));
    // The bytes go out as Base64 text, since JSON has no binary type.
    object.insert(QStringLiteral("preview"), json::toJson(preview.preview));
    return object;
}

TrackPreview FromJsonConverter<TrackPreview>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TrackPreview preview;
    preview.trackId = json::fromObject<qelcore::TrackId>(object, QStringLiteral("track_id"));
    preview.preview = json::fromObject<QByteArray>(object, QStringLiteral("preview"));
    return preview;
}

QJsonValue ToJsonConverter<TracksPreview>::convert(const TracksPreview& previews)
{
    QJsonObject object;
    object.insert(QStringLiteral("previews"), json::toJson(previews.previews));
    return object;
}

TracksPreview FromJsonConverter<TracksPreview>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TracksPreview previews;
    // Read without a default, so an object lacking "previews" is not mistaken for an empty list.
    previews.previews = json::fromObject<std::vector<TrackPreview>>(object, QStringLiteral("previews"));
    return previews;
}
