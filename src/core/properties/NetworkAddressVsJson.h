/*
 * Specialises the JSON converter templates for qelcore::NetworkAddress, so code converting such an
 * address needs this header included.
 */
#pragma once

#include "core/properties/NetworkAddress.h"

#include "json/JsonConverter.h"

// {"host": text, "port": number 0..65535}.
template <>
struct ToJsonConverter<qelcore::NetworkAddress>
{
    static QJsonValue convert(const qelcore::NetworkAddress& address);
};

template <>
struct FromJsonConverter<qelcore::NetworkAddress>
{
    static qelcore::NetworkAddress get(const QJsonValue& value);
};
