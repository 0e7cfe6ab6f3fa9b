#include "core/archive/TrackDatesInfoVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonArray>
#include <QJsonObject>

using qel::archive::core::TrackDatesInfo;

QJsonValue ToJsonConverter<TrackDatesInfo>::convert(const TrackDatesInfo& info)
{
    // A day that has no ISO text (a time stored near the year 9999 falls in the year 10000 in zones east of UTC,
    // or the database could not name the day) is left out: an empty text would be no date at all.
    QJsonArray dates;
    for (const QDate& date : info.dates) {
        const QString text = date.toString(Qt::ISODate);
        if (!text.isEmpty()) {
            dates.append(text);
        }
    }
    QJsonObject object;
    object.insert(QStringLiteral("dates"), dates);
    return object;
}

TrackDatesInfo FromJsonConverter<TrackDatesInfo>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TrackDatesInfo info;
    info.dates = json::fromObject<std::vector<QDate>>(object, QStringLiteral("dates"));
    return info;
}
