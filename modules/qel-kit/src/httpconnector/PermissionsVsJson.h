#pragma once

#include "httpconnector/Permissions.h"

#include "json/JsonConverter.h"

// {"groups": [name, ...]}; "groups" required, an array of strings.
template <>
struct ToJsonConverter<http::Permissions>
{
    static QJsonValue convert(const http::Permissions& permissions);
};

template <>
struct FromJsonConverter<http::Permissions>
{
    static http::Permissions get(const QJsonValue& value);
};
