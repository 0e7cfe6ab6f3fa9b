#pragma once

#include "core/properties/RtspEntrySettings.h"

#include "json/JsonConverter.h"

// {"host", "port", "path", "login", "password", "protocols": names joined by "+"}.
template <>
struct ToJsonConverter<qelcore::RtspEntrySettings>
{
    static QJsonValue convert(const qelcore::RtspEntrySettings& settings);
};

template <>
struct FromJsonConverter<qelcore::RtspEntrySettings>
{
    static qelcore::RtspEntrySettings get(const QJsonValue& value);
};
