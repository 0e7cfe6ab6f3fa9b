/*
 * Converts the answer for one track identity; having no track is expressed by the whole value
 * being null, not by an empty object.
 */
#include "core/archive/TrackInfoVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

using qel::archive::core::TrackInfo;

QJsonValue ToJsonConverter<TrackInfo>::convert(const TrackInfo& info)
{
    if (!info.track)
        return QJsonValue(QJsonValue::Null);
    QJsonObject object;
    object.insert(QStringLiteral("track"), json::toJson(*info.track));
    return object;
}

TrackInfo FromJsonConverter<TrackInfo>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TrackInfo info;
    // contains() is also true for a null value, so {"track": null} goes to the track reader and is
    // not taken as absent.
    if (object.contains(QStringLiteral("track")))
        info.track = json::fromObject<qelcore::Track>(object, QStringLiteral("track"));
    return info;
}
