/*
 * Writes a host and port as a JSON object and reads them back under the same two keys. Reading
 * fails by exception, so no half-filled address is returned.
 */
#include "core/properties/NetworkAddressVsJson.h"

#include "core/properties/PortValue.h"

#include "json/JsonObject.h"

QJsonValue ToJsonConverter<qelcore::NetworkAddress>::convert(const qelcore::NetworkAddress& address)
{
    return QJsonObject{
        {QStringLiteral("host"), address.host},
        {QStringLiteral("port"), address.port},
    };
}

qelcore::NetworkAddress FromJsonConverter<qelcore::NetworkAddress>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    qelcore::NetworkAddress address;
    address.host = json::fromObject<QString>(object, QStringLiteral("host"));
    // readPort adds the range check: 65536 throws UnexpectedValue carrying the key "port".
    address.port = properties_detail::readPort(object, QStringLiteral("port"));
    return address;
}
