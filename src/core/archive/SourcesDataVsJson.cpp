/*
 * Wraps the list of reported sources in a JSON object under "sources" and unwraps it again, with
 * each element handled by the single-source converters.
 */
#include "core/archive/SourcesDataVsJson.h"

#include "json/JsonObject.h"

using qel::archive::core::SourceData;
using qel::archive::core::SourcesData;

QJsonValue ToJsonConverter<SourcesData>::convert(const SourcesData& value)
{
    return QJsonObject{{QStringLiteral("sources"), json::toJson(value.sources)}};
}

SourcesData FromJsonConverter<SourcesData>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    SourcesData data;
    // An absent "sources" member reads as an empty list, so the caller can't tell it from a list
    // with no entries.
    data.sources = json::fromObjectWithDefault<std::vector<SourceData>>(object, QStringLiteral("sources"), {});
    return data;
}
