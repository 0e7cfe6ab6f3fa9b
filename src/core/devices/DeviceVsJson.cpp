/*
 * Plugs Device and the connection settings into the JSON converters; the functions only forward,
 * so the form of a record stays defined in Device.
 */
#include "core/devices/DeviceVsJson.h"

#include "httpconnector/ConnectionSettingsVsJson.h"
#include "json/JsonObject.h"

namespace qelcore {

http::ConnectionSettings connectionFromJson(const QJsonObject& object, const char* key)
{
    // The key is decoded as Latin-1, so a UTF-8 key beyond ASCII would not match.
    return json::fromObject<http::ConnectionSettings>(object, QString::fromLatin1(key));
}

} // namespace qelcore

QJsonValue ToJsonConverter<qelcore::Device>::convert(const qelcore::Device& device)
{
    return device.toJson();
}

qelcore::Device FromJsonConverter<qelcore::Device>::get(const QJsonValue& value)
{
    return qelcore::Device::fromJson(value);
}
