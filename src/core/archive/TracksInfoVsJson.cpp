/*
 * Converts one page of a track search, with the total number of matches, to JSON and back.
 */
#include "core/archive/TracksInfoVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

using qel::archive::core::TracksInfo;

QJsonValue ToJsonConverter<TracksInfo>::convert(const TracksInfo& info)
{
    QJsonObject object;
    object.insert(QStringLiteral("tracks"), json::toJson(info.tracks));
    object.insert(QStringLiteral("all_tracks_count"), info.allTracksCount);
    return object;
}

TracksInfo FromJsonConverter<TracksInfo>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TracksInfo info;
    // The two keys are read independently: {"all_tracks_count": 7} gives a count of 7 with no
    // tracks, as for a page past the end.
    info.allTracksCount = json::fromObjectWithDefault(object, QStringLiteral("all_tracks_count"), 0);
    info.tracks = json::fromObjectWithDefault(object, QStringLiteral("tracks"), QList<qelcore::Track>());
    return info;
}
