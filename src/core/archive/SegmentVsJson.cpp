/*
 * Converts one recording interval to and from a JSON object with its kind and its two times. Lists
 * of intervals rely on this pair for their elements, so a changed key here changes those answers
 * too.
 */
#include "core/archive/SegmentVsJson.h"

#include "json/JsonObject.h"

using qel::archive::core::segments::Segment;
using qel::archive::core::segments::Type;

QJsonValue ToJsonConverter<Segment>::convert(const Segment& value)
{
    // The times go through json::toJson because QJsonValue has no constructor for QDateTime; the
    // kind is cast because an enum class doesn't convert to int by itself.
    return QJsonObject{
        {QStringLiteral("type"), static_cast<int>(value.type)},
        {QStringLiteral("begin"), json::toJson(value.begin)},
        {QStringLiteral("end"), json::toJson(value.end)},
    };
}

Segment FromJsonConverter<Segment>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    Segment segment;
    // The type travels as its number, never as its key text.
    segment.type = static_cast<Type>(json::fromObject<int>(object, QStringLiteral("type")));
    // Begin and end are read independently; their order is not compared here.
    segment.begin = json::fromObject<QDateTime>(object, QStringLiteral("begin"));
    segment.end = json::fromObject<QDateTime>(object, QStringLiteral("end"));
    return segment;
}
