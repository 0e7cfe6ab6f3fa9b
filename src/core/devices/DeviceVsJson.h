#pragma once

#include "core/devices/Device.h"

#include "httpconnector/ConnectionSettings.h"
#include "json/JsonConverter.h"

#include <QJsonObject>

namespace qelcore {

// The required endpoint member key; its errors carry the key at the front of their key path.
http::ConnectionSettings connectionFromJson(const QJsonObject& object, const char* key);

} // namespace qelcore

// The record's own form (Device::toJson), so that lists of records convert like any sequence.
template <>
struct ToJsonConverter<qelcore::Device>
{
    static QJsonValue convert(const qelcore::Device& device);
};

// Device::fromJson: an object of the record's members; anything else is refused before a part is built.
template <>
struct FromJsonConverter<qelcore::Device>
{
    static qelcore::Device get(const QJsonValue& value);
};
