#pragma once

#include "core/archive/PlaylistSettings.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::archive::core::PlaylistSettings>
{
    static QJsonValue convert(const qel::archive::core::PlaylistSettings& value);
};

// Host, port and the ids are checked: the ids, when present, must each be one path component
// (not empty, "." or "..", and without "/", "\" or control characters), else
// exception::json::UnexpectedValue names the key. Times are read as UTC.
template <>
struct FromJsonConverter<qel::archive::core::PlaylistSettings>
{
    static qel::archive::core::PlaylistSettings get(const QJsonValue& value);
};
