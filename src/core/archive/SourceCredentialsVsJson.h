/*
 * Declares the JSON converters for a source's device login; the two are not symmetric, since the
 * password is read but not written.
 */
#pragma once

#include "core/archive/SourceCredentials.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::archive::core::SourceCredentials>
{
    static QJsonValue convert(const qel::archive::core::SourceCredentials& value);
};

template <>
struct FromJsonConverter<qel::archive::core::SourceCredentials>
{
    static qel::archive::core::SourceCredentials get(const QJsonValue& value);
};
