#pragma once

#include "httpconnector/Credentials.h"

#include "json/JsonConverter.h"

// {"login": text}; the password is not written.
template <>
struct ToJsonConverter<http::Credentials>
{
    static QJsonValue convert(const http::Credentials& credentials);
};

// Reads the required "login"; the password is left empty whatever the object holds.
template <>
struct FromJsonConverter<http::Credentials>
{
    static http::Credentials get(const QJsonValue& value);
};
