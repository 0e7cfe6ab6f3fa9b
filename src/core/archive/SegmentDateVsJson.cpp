/*
 * Converts a recorded day to and from a JSON object with the members "type" and "date". Both
 * directions must use the same keys, or a written day can't be read back.
 */
#include "core/archive/SegmentDateVsJson.h"

#include "json/JsonObject.h"

using qel::archive::core::segments::Date;
using qel::archive::core::segments::Type;

QJsonValue ToJsonConverter<Date>::convert(const Date& value)
{
    return QJsonObject{
        {QStringLiteral("type"), static_cast<int>(value.type)},
        {QStringLiteral("date"), json::toJson(value.date)},
    };
}

Date FromJsonConverter<Date>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    Date date;
    // The enum is stored as int, so the cast keeps the number as it is: 1 becomes VIDEO.
    // Renumbering Type would change the meaning of JSON already written.
    date.type = static_cast<Type>(json::fromObject<int>(object, QStringLiteral("type")));
    date.date = json::fromObject<QDate>(object, QStringLiteral("date"));
    return date;
}
