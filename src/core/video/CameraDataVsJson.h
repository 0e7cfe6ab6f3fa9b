/*
 * Declares the converter specialisations for a camera. Include it wherever one is converted, since
 * a specialisation must be declared before its first use.
 */
#pragma once

#include "core/video/CameraData.h"
#include "core/video/RtspStreamDataVsJson.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::video::backend::core::CameraData>
{
    static QJsonValue convert(const qel::video::backend::core::CameraData& value);
};

// Every member is optional.
template <>
struct FromJsonConverter<qel::video::backend::core::CameraData>
{
    static qel::video::backend::core::CameraData get(const QJsonValue& value);
};
