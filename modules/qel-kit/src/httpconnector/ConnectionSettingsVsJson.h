#pragma once

#include "httpconnector/ConnectionSettings.h"

#include "json/JsonConverter.h"

// {"host": text, "port": number}.
template <>
struct ToJsonConverter<http::ConnectionSettings>
{
    static QJsonValue convert(const http::ConnectionSettings& settings);
};

// Both members required; a port outside 0..65535 is an exception::json::UnexpectedValue.
template <>
struct FromJsonConverter<http::ConnectionSettings>
{
    static http::ConnectionSettings get(const QJsonValue& value);
};
