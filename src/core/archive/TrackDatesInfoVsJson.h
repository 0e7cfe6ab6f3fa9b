/*
 * Converts the list of track days to and from JSON; the writer skips days without ISO text, so the
 * array can be shorter than the list.
 */
#pragma once

#include "core/archive/TrackDatesInfo.h"
#include "json/ConverterBase.h"

#include <QJsonValue>

// {"dates": ["yyyy-MM-dd", ...]}
template <>
struct ToJsonConverter<qel::archive::core::TrackDatesInfo>
{
    static QJsonValue convert(const qel::archive::core::TrackDatesInfo& info);
};

// "dates" required.
template <>
struct FromJsonConverter<qel::archive::core::TrackDatesInfo>
{
    static qel::archive::core::TrackDatesInfo get(const QJsonValue& value);
};
