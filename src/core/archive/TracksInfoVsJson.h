#pragma once

#include "core/archive/TracksInfo.h"
#include "json/ConverterBase.h"

#include <QJsonValue>

// {"tracks": [...], "all_tracks_count": n}
template <>
struct ToJsonConverter<qel::archive::core::TracksInfo>
{
    static QJsonValue convert(const qel::archive::core::TracksInfo& info);
};

// Both keys optional (absent or null: no tracks, count 0). A failure is thrown
// like every other reader's: no partial page is made up.
template <>
struct FromJsonConverter<qel::archive::core::TracksInfo>
{
    static qel::archive::core::TracksInfo get(const QJsonValue& value);
};
