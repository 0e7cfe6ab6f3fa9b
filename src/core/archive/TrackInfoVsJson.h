#pragma once

#include "core/archive/TrackInfo.h"
#include "json/ConverterBase.h"

#include <QJsonValue>

// {"track": {...}} with a track, the JSON null itself without one.
template <>
struct ToJsonConverter<qel::archive::core::TrackInfo>
{
    static QJsonValue convert(const qel::archive::core::TrackInfo& info);
};

// An object; a present "track" is read as a track, an absent one gives none.
template <>
struct FromJsonConverter<qel::archive::core::TrackInfo>
{
    static qel::archive::core::TrackInfo get(const QJsonValue& value);
};
