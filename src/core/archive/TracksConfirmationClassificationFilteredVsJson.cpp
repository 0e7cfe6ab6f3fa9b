/*
 * Converts a request that marks all tracks matching a filter to JSON and back. The nested filter
 * is handled by the TrackFilter converters, so their rules for times, durations and paging hold
 * here too.
 */
#include "core/archive/TracksConfirmationClassificationFilteredVsJson.h"

#include "core/archive/TrackFilterVsJson.h"
#include "json/JsonConverter.h"

#include <QJsonObject>

using qel::archive::core::TrackFilter;
using qel::archive::core::TracksConfirmationClassificationFiltered;

QJsonValue ToJsonConverter<TracksConfirmationClassificationFiltered>::convert(
    const TracksConfirmationClassificationFiltered& marks)
{
    QJsonObject object;
    object.insert(QStringLiteral("filters"), json::toJson(marks.filter));
    object.insert(QStringLiteral("mark"), json::toJson(marks.mark));
    object.insert(QStringLiteral("object_class"), json::toJsonOrNull(marks.objectClass));
    return object;
}

TracksConfirmationClassificationFiltered FromJsonConverter<TracksConfirmationClassificationFiltered>::get(
    const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TracksConfirmationClassificationFiltered marks;
    // A "filters" object with neither offset nor count comes back with offset 0 and count 200, set
    // by the TrackFilter reader.
    marks.filter = json::fromObject<TrackFilter>(object, QStringLiteral("filters"));
    marks.mark = json::fromObject<qelcore::ConfirmationMark::Value>(object, QStringLiteral("mark"));
    // An absent key leaves the class unset, which means the tracks keep theirs.
    marks.objectClass =
        json::fromObject<std::optional<qelcore::ObjectClass::Value>>(object, QStringLiteral("object_class"));
    return marks;
}
