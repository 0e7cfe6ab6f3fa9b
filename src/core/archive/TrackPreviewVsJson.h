/*
 * Declares the JSON forms of one preview and of a list of previews, which is wrapped in an object
 * rather than sent as a bare array. Code that converts these types must include it before the
 * first use, so that the specializations are found.
 */
#pragma once

#include "core/archive/TrackPreview.h"
#include "json/ConverterBase.h"

#include <QJsonValue>

// {"track_id": identity, "preview": Base64 of the image}
template <>
struct ToJsonConverter<qel::archive::core::TrackPreview>
{
    static QJsonValue convert(const qel::archive::core::TrackPreview& preview);
};

// Both keys required.
template <>
struct FromJsonConverter<qel::archive::core::TrackPreview>
{
    static qel::archive::core::TrackPreview get(const QJsonValue& value);
};

// {"previews": [...]}
template <>
struct ToJsonConverter<qel::archive::core::TracksPreview>
{
    static QJsonValue convert(const qel::archive::core::TracksPreview& previews);
};

// "previews" required.
template <>
struct FromJsonConverter<qel::archive::core::TracksPreview>
{
    static qel::archive::core::TracksPreview get(const QJsonValue& value);
};
