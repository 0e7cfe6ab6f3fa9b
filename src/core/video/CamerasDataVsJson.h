/*
 * Declares the converter specialisations for the camera list, and brings in those for a single
 * camera, so that they are known before the list is converted.
 */
#pragma once

#include "core/video/CamerasData.h"
#include "core/video/CameraDataVsJson.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::video::backend::core::CamerasData>
{
    static QJsonValue convert(const qel::video::backend::core::CamerasData& value);
};

// Every member is optional.
template <>
struct FromJsonConverter<qel::video::backend::core::CamerasData>
{
    static qel::video::backend::core::CamerasData get(const QJsonValue& value);
};
