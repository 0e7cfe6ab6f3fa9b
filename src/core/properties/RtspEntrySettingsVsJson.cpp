/*
 * Maps camera stream settings to a flat JSON object and back, with the protocol flags stored as
 * one text. On reading, host and protocols may be missing or null, but port, path, login and
 * password must be present or the read fails.
 */
#include "core/properties/RtspEntrySettingsVsJson.h"

#include "core/properties/PortValue.h"

#include "json/JsonObject.h"

using zef::gst::RtspProtocols;

QJsonValue ToJsonConverter<qelcore::RtspEntrySettings>::convert(const qelcore::RtspEntrySettings& settings)
{
    return QJsonObject{
        {QStringLiteral("host"), settings.host},
        {QStringLiteral("port"), settings.port},
        {QStringLiteral("path"), settings.path},
        {QStringLiteral("login"), settings.login},
        {QStringLiteral("password"), settings.password},
        {QStringLiteral("protocols"), RtspProtocols::protocolsToString(settings.protocols)},
    };
}

qelcore::RtspEntrySettings FromJsonConverter<qelcore::RtspEntrySettings>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    qelcore::RtspEntrySettings settings;
    settings.host = json::fromObjectWithDefault<QString>(object, QStringLiteral("host"), QString());
    settings.port = properties_detail::readPort(object, QStringLiteral("port"));
    settings.path = json::fromObject<QString>(object, QStringLiteral("path"));
    settings.login = json::fromObject<QString>(object, QStringLiteral("login"));
    settings.password = json::fromObject<QString>(object, QStringLiteral("password"));
    // A missing key becomes an empty text, which parseToProtocols turns into tcp plus udp-mcast (4
    // + 2 = 6), the same pair as the struct's own default.
    settings.protocols = RtspProtocols::parseToProtocols(
        json::fromObjectWithDefault<QString>(object, QStringLiteral("protocols"), QString()));
    return settings;
}
