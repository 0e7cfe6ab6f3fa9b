#include "core/archive/TrackDatesFilterVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>
#include <QRegularExpression>

using qel::archive::core::TrackDatesFilter;

namespace {

// IANA ids ("Europe/Berlin", "Etc/GMT+3", "UTC+03:00") are a few components of
// letters, digits and "_+-:"; checking the form first keeps a client's text from
// ever naming some other file to the zone database.
bool hasZoneIdForm(const QByteArray& id)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_+:-]{1,40}(/[A-Za-z0-9_+:-]{1,40}){0,3}$"));
    return form.match(QString::fromLatin1(id)).hasMatch();
}

QTimeZone readZone(const QJsonValue& value)
{
    const QString text = FromJsonConverter<QString>::get(value);
    const QByteArray id = QByteArray::fromBase64(text.toLatin1());
    if (hasZoneIdForm(id)) {
        const QTimeZone zone(id);
        if (zone.isValid())
            return zone;
    }
    BOOST_THROW_EXCEPTION(exception::json::UnexpectedValue() << exception::json::JsonValue(text));
}

} // namespace

QJsonValue ToJsonConverter<TrackDatesFilter>::convert(const TrackDatesFilter& filter)
{
    QJsonObject object;
    object.insert(QStringLiteral("device_id"), filter.deviceId);
    object.insert(QStringLiteral("time_zone"), QString::fromLatin1(filter.timeZone.id().toBase64()));
    return object;
}

TrackDatesFilter FromJsonConverter<TrackDatesFilter>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    TrackDatesFilter filter;
    filter.deviceId = json::fromObjectWithDefault(object, QStringLiteral("device_id"), QString());

    const QString zoneKey = QStringLiteral("time_zone");
    const QJsonValue zone = object.value(zoneKey);
    if (zone.isUndefined() || zone.isNull())
        filter.timeZone = QTimeZone::utc();
    else
        filter.timeZone = json::withKeyPath(zoneKey, [&zone]() { return readZone(zone); });
    return filter;
}
