#include "httpconnector/HttpUtils.h"

#include "qttypes/Strings.h"

#include <QJsonArray>
#include <QJsonValue>

namespace http {

QString errorToString(int error)
{
    // By number rather than by the library's enumerators, so the table does not move with the library.
    switch (error)
    {
    case 0:
        return QStringLiteral("No error");
    case 2:
        return QStringLiteral("Connection error");
    case 3:
        return QStringLiteral("Bind IP address error");
    case 4:
        return QStringLiteral("Read error");
    case 5:
        return QStringLiteral("Write error");
    case 6:
        return QStringLiteral("Redirect count exceeded");
    case 7:
        return QStringLiteral("Call cancelled");
    case 8:
        return QStringLiteral("SSL connection error");
    case 9:
        return QStringLiteral("SSL certificate loading error");
    case 10:
        return QStringLiteral("SSL server verification error");
    case 11:
        return QStringLiteral("Unsupported multipart boundary chars error");
    case 12:
        return QStringLiteral("Compression error");
    case 13:
        return QStringLiteral("Connection timeout error");
    default:
        return QStringLiteral("Unknown error");
    }
}

namespace httputils_impl {

bool isSecretName(const QString& name)
{
    const QString lower = name.toLower();
    return lower.contains(QLatin1String("password")) || lower.contains(QLatin1String("secret"))
        || lower.contains(QLatin1String("token"));
}

QJsonValue maskedValue(const QJsonValue& value)
{
    if (value.isObject()) {
        return maskedForLog(value.toObject());
    }
    if (value.isArray()) {
        QJsonArray masked;
        for (const QJsonValue& element : value.toArray()) {
            masked.append(maskedValue(element));
        }
        return masked;
    }
    return value;
}

} // namespace httputils_impl

QJsonObject maskedForLog(const QJsonObject& object)
{
    QJsonObject masked;
    for (auto it = object.begin(); it != object.end(); ++it) {
        masked.insert(it.key(), httputils_impl::isSecretName(it.key()) ? QJsonValue(QStringLiteral("***"))
                                                                       : httputils_impl::maskedValue(it.value()));
    }
    return masked;
}

std::string peerText(const std::string& text)
{
    return strings::escapedForLog(text, maxPeerTextBytes);
}

} // namespace http
