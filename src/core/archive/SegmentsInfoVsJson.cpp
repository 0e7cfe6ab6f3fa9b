/*
 * Wraps the list of recording intervals in a JSON object under "segments" and unwraps it again.
 * The elements are handled by the converters for a single interval.
 */
#include "core/archive/SegmentsInfoVsJson.h"

#include "json/JsonObject.h"

using qel::archive::core::SegmentsInfo;

QJsonValue ToJsonConverter<SegmentsInfo>::convert(const SegmentsInfo& value)
{
    return QJsonObject{{QStringLiteral("segments"), json::toJson(value.segments)}};
}

SegmentsInfo FromJsonConverter<SegmentsInfo>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    SegmentsInfo info;
    info.segments = json::fromObject<std::vector<qel::archive::core::segments::Segment>>(object, QStringLiteral("segments"));
    return info;
}
