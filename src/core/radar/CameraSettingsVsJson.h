#pragma once

#include "core/radar/CameraSettings.h"

#include "json/JsonConverter.h"

// {"name", "full_size_url", "preview_url"}, each optional.
template <>
struct ToJsonConverter<qelcore::CameraSettings::Stream>
{
    static QJsonValue convert(const qelcore::CameraSettings::Stream& stream);
};

template <>
struct FromJsonConverter<qelcore::CameraSettings::Stream>
{
    static qelcore::CameraSettings::Stream get(const QJsonValue& value);
};

// {"streams", "address", "connection_on", "position", "model", "id"}; "streams" and
// "position" are optional.
template <>
struct ToJsonConverter<qelcore::CameraSettings>
{
    static QJsonValue convert(const qelcore::CameraSettings& settings);
};

template <>
struct FromJsonConverter<qelcore::CameraSettings>
{
    static qelcore::CameraSettings get(const QJsonValue& value);
};
