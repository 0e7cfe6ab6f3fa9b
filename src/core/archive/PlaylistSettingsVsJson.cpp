#include "core/archive/PlaylistSettingsVsJson.h"

#include "json/JsonObject.h"

#include <QHostAddress>
#include <QRegularExpression>

#include <algorithm>

using qel::archive::core::PlaylistSettings;

namespace {

// A present string member replaces the value; an absent or null one leaves it unchanged.
void fromObject(const QJsonObject& object, const char* key, QString& value)
{
    const QJsonValue member = object.value(QLatin1String(key));
    if (member.isUndefined() || member.isNull())
        return;
    value = json::withKeyPath(QLatin1String(key), [&member]() { return FromJsonConverter<QString>::get(member); });
}

// A present member must be a date-time with milliseconds; an absent one leaves the value null.
void fromObjectWithMs(const QJsonObject& object, const char* key, QDateTime& value)
{
    if (!object.contains(QLatin1String(key)))
        return;
    value = json::fromObjectWithFormat<QDateTime>(object, QLatin1String(key), Qt::ISODateWithMs);
}

[[noreturn]] void throwUnexpectedValue(const QString& key, const QString& text)
{
    BOOST_THROW_EXCEPTION(exception::json::UnexpectedValue()
                          << exception::json::JsonValue(text) << exception::json::JsonKey(key));
}

// The host goes into playlist lines and URLs: only a host name, an IPv4 address or an IPv6
// literal in brackets.
bool isHostText(const QString& host)
{
    // Anchored at the very end: "$" alone would let a trailing line feed through.
    static const QRegularExpression name(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9.-]+")));
    static const QRegularExpression bracketed(
        QRegularExpression::anchoredPattern(QStringLiteral("\\[([0-9A-Fa-f:.]+)\\]")));
    if (name.match(host).hasMatch())
        return true;
    const auto match = bracketed.match(host);
    return match.hasMatch() && QHostAddress(match.captured(1)).protocol() == QAbstractSocket::IPv6Protocol;
}

// The ids become folder names under the HLS folder and parts of segment URLs: one path
// component each, which can neither climb out of its folder nor split a playlist line.
bool isPathComponent(const QString& text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String(".."))
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control;
    });
}

// A present id must be one path component; an absent or null one leaves the value unchanged.
void readPathComponent(const QJsonObject& object, const char* key, QString& value)
{
    fromObject(object, key, value);
    const QJsonValue member = object.value(QLatin1String(key));
    if (!member.isUndefined() && !member.isNull() && !isPathComponent(value))
        throwUnexpectedValue(QLatin1String(key), value);
}

} // namespace

QJsonValue ToJsonConverter<PlaylistSettings>::convert(const PlaylistSettings& value)
{
    return QJsonObject{
        {QStringLiteral("host"), value.host},
        {QStringLiteral("port"), value.port},
        {QStringLiteral("deviceId"), value.deviceId},
        {QStringLiteral("streamId"), value.streamId},
        {QStringLiteral("begin"), value.begin.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("end"), value.end.toUTC().toString(Qt::ISODateWithMs)},
    };
}

PlaylistSettings FromJsonConverter<PlaylistSettings>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    PlaylistSettings settings;

    const QString hostKey = QStringLiteral("host");
    settings.host = json::fromObject<QString>(object, hostKey);
    if (!isHostText(settings.host))
        throwUnexpectedValue(hostKey, settings.host);

    const QString portKey = QStringLiteral("port");
    settings.port = json::fromObject<int>(object, portKey);
    if (settings.port < 1 || settings.port > 65535)
        throwUnexpectedValue(portKey, QString::number(settings.port));

    readPathComponent(object, "deviceId", settings.deviceId);
    readPathComponent(object, "streamId", settings.streamId);
    fromObjectWithMs(object, "begin", settings.begin);
    fromObjectWithMs(object, "end", settings.end);
    return settings;
}
