#include "core/archive/SourceCredentialsVsJson.h"

#include "httpconnector/CredentialsVsJson.h"
#include "json/JsonObject.h"

using qel::archive::core::SourceCredentials;

// {"device": {"login"}}: the password is never written, so no file or answer carries it.
QJsonValue ToJsonConverter<SourceCredentials>::convert(const SourceCredentials& value)
{
    return QJsonObject{{QStringLiteral("device"), json::toJson(value.device)}};
}

// The device login object may also carry a "password": without it a source whose device
// needs a real password could not be added.
SourceCredentials FromJsonConverter<SourceCredentials>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    SourceCredentials credentials;
    credentials.device = json::fromObject<http::Credentials>(object, QStringLiteral("device"));
    credentials.device.password = json::withKeyPath(QStringLiteral("device"), [&object]() {
        return json::fromObjectWithDefault<QString>(object.value(QStringLiteral("device")).toObject(),
                                                    QStringLiteral("password"), QString());
    });
    return credentials;
}
