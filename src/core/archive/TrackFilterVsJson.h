#pragma once

#include "core/archive/TrackFilter.h"
#include "json/ConverterBase.h"

#include <QJsonValue>

// Every key written; time bounds as ISO 8601 UTC text, absent optionals as
// null, durations as {"seconds": n} or {}.
template <>
struct ToJsonConverter<qel::archive::core::TrackFilter>
{
    static QJsonValue convert(const qel::archive::core::TrackFilter& filter);
};

// Every key optional. A time bound with an offset is that instant in UTC, one
// without an offset (or with "Z") is read as UTC.
template <>
struct FromJsonConverter<qel::archive::core::TrackFilter>
{
    static qel::archive::core::TrackFilter get(const QJsonValue& value);
};
