/*
 * Declares the JSON converters for a source request and includes those for the credentials nested
 * in it.
 */
#pragma once

#include "core/archive/SourceSpec.h"
#include "core/archive/SourceCredentialsVsJson.h"

#include "json/JsonConverter.h"

template <>
struct ToJsonConverter<qel::archive::core::SourceSpec>
{
    static QJsonValue convert(const qel::archive::core::SourceSpec& value);
};

template <>
struct FromJsonConverter<qel::archive::core::SourceSpec>
{
    static qel::archive::core::SourceSpec get(const QJsonValue& value);
};
