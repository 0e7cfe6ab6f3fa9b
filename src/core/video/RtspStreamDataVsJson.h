/*
 * Declares the converter specialisations for an RTSP stream, and includes the header for plain
 * streams, on whose helpers the conversion builds.
 */
#pragma once

#include "core/video/RtspStreamData.h"
#include "core/video/StreamDataVsJson.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::video::backend::core::RtspStreamData>
{
    static QJsonValue convert(const qel::video::backend::core::RtspStreamData& value);
};

// Every member is optional.
template <>
struct FromJsonConverter<qel::video::backend::core::RtspStreamData>
{
    static qel::video::backend::core::RtspStreamData get(const QJsonValue& value);
};
