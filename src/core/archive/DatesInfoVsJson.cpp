#include "core/archive/DatesInfoVsJson.h"

#include "json/JsonObject.h"

#include <QJsonArray>

using qel::archive::core::DatesInfo;

QJsonValue ToJsonConverter<DatesInfo>::convert(const DatesInfo& value)
{
    // As the track dates: a day without an ISO text (the year 10000 of a zone east of UTC) is left out.
    QJsonArray dates;
    for (const auto& date : value.dates) {
        if (!date.date.toString(Qt::ISODate).isEmpty()) {
            dates.append(json::toJson(date));
        }
    }
    return QJsonObject{{QStringLiteral("dates"), dates}};
}

DatesInfo FromJsonConverter<DatesInfo>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    DatesInfo info;
    info.dates = json::fromObject<std::vector<qel::archive::core::segments::Date>>(object, QStringLiteral("dates"));
    return info;
}
