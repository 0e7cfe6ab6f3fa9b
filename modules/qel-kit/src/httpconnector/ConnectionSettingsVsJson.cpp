/*
 * Turns an endpoint into a JSON object and back, reading the port as an int so that its range is
 * checked before the settings are returned.
 */
#include "httpconnector/ConnectionSettingsVsJson.h"

#include "json/JsonObject.h"

QJsonValue ToJsonConverter<http::ConnectionSettings>::convert(const http::ConnectionSettings& settings)
{
    return QJsonObject{
        {QStringLiteral("host"), settings.host},
        {QStringLiteral("port"), settings.port},
    };
}

http::ConnectionSettings FromJsonConverter<http::ConnectionSettings>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    http::ConnectionSettings settings;
    settings.host = json::fromObject<QString>(object, QStringLiteral("host"));
    settings.port = json::fromObject<int>(object, QStringLiteral("port"));
    // Never wrapped into range: a wrapped port silently reaches another service.
    if (settings.port < 0 || settings.port > 65535)
    {
        // The exception carries the number and its key for whoever catches it. 65536 ends here,
        // while 0 passes and is left for testConnectionSettings to turn down.
        BOOST_THROW_EXCEPTION(exception::json::UnexpectedValue()
                              << exception::json::JsonValue(QString::number(settings.port))
                              << exception::json::JsonKey(QStringLiteral("port")));
    }
    return settings;
}
