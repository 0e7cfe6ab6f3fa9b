#pragma once

#include "core/archive/PlaylistSettings.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::archive::core::PlaylistSettings>
{
    static QJsonValue convert(const qel::archive::core::PlaylistSettings& value);
};

template <>
struct FromJsonConverter<qel::archive::core::PlaylistSettings>
{
    static qel::archive::core::PlaylistSettings get(const QJsonValue& value);
};
