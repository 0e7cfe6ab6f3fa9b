/*
 * Decodes a zone id from JSON text and checks it against the list before handing it on.
 */
#include "core/archive/TimeZoneIdVsJson.h"

#include "json/JsonConverter.h"
#include "qttypes/Exceptions.h"

using qel::archive::core::TimeZoneId;

TimeZoneId FromJsonConverter<TimeZoneId>::get(const QJsonValue& value)
{
    const QString text = FromJsonConverter<QString>::get(value);
    // fromBase64 skips characters outside its alphabet by default, so the list check below does
    // the rejecting.
    TimeZoneId zone{QByteArray::fromBase64(text.toLatin1())};
    if (!qel::archive::core::isListedTimeZoneId(zone.id)) {
        BOOST_THROW_EXCEPTION(exception::json::UnexpectedValue() << exception::json::JsonValue(text));
    }
    return zone;
}
