#include "core/archive/DatesInfoVsJson.h"

#include "json/JsonObject.h"

using qel::archive::core::DatesInfo;

QJsonValue ToJsonConverter<DatesInfo>::convert(const DatesInfo& value)
{
    return QJsonObject{{QStringLiteral("dates"), json::toJson(value.dates)}};
}

DatesInfo FromJsonConverter<DatesInfo>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    DatesInfo info;
    info.dates = json::fromObject<std::vector<qel::archive::core::segments::Date>>(object, QStringLiteral("dates"));
    return info;
}
