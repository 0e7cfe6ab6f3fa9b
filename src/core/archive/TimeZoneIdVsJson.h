#pragma once

#include "core/archive/TimeZoneId.h"
#include "json/ConverterBase.h"

#include <QJsonValue>

// A JSON string holding the zone's id Base64-encoded. Another type throws exception::json::UnexpectedType; an id
// that the zone database does not list throws exception::json::UnexpectedValue with the text, and is never looked
// up as a zone.
template <>
struct FromJsonConverter<qel::archive::core::TimeZoneId>
{
    static qel::archive::core::TimeZoneId get(const QJsonValue& value);
};
