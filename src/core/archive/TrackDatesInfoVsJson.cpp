#include "core/archive/TrackDatesInfoVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

using qel::archive::core::TrackDatesInfo;

QJsonValue ToJsonConverter<TrackDatesInfo>::convert(const TrackDatesInfo& info)
{
    QJsonObject object;
    object.insert(QStringLiteral("dates"), json::toJson(info.dates));
    return object;
}

TrackDatesInfo FromJsonConverter<TrackDatesInfo>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TrackDatesInfo info;
    info.dates = json::fromObject<std::vector<QDate>>(object, QStringLiteral("dates"));
    return info;
}
