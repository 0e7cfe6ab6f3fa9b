#pragma once

#include "tav.meta.core/MethodCall.h"

#include "json/ConverterBase.h"

#include <QJsonValue>

// {"object", "method", "arguments"}; each defaults (empty texts, no arguments) when absent or null.
template <>
struct ToJsonConverter<tav::meta::core::MethodCall>
{
    static QJsonValue convert(const tav::meta::core::MethodCall& call);
};

template <>
struct FromJsonConverter<tav::meta::core::MethodCall>
{
    static tav::meta::core::MethodCall get(const QJsonValue& value);
};
