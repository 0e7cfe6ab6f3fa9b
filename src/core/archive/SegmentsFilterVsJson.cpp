/*
 * Converts a recording-interval query to and from JSON. The device id travels as "device_id",
 * while the struct member is deviceId, so both functions must keep the same spelling.
 */
#include "core/archive/SegmentsFilterVsJson.h"

#include "json/JsonObject.h"

using qel::archive::core::SegmentsFilter;

QJsonValue ToJsonConverter<SegmentsFilter>::convert(const SegmentsFilter& value)
{
    return QJsonObject{
        {QStringLiteral("device_id"), value.deviceId},
        {QStringLiteral("begin"), json::toJson(value.begin)},
        {QStringLiteral("end"), json::toJson(value.end)},
    };
}

SegmentsFilter FromJsonConverter<SegmentsFilter>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    SegmentsFilter filter;
    // The three members are read without a default value, unlike the source records, whose readers
    // supply one for each member.
    filter.deviceId = json::fromObject<QString>(object, QStringLiteral("device_id"));
    filter.begin = json::fromObject<QDateTime>(object, QStringLiteral("begin"));
    filter.end = json::fromObject<QDateTime>(object, QStringLiteral("end"));
    return filter;
}
