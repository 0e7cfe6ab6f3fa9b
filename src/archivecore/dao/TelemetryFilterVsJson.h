#pragma once

#include "archivecore/dao/TelemetryFilter.h"
#include "json/ConverterBase.h"

#include <QJsonObject>
#include <QJsonValue>

// {"from": "<seconds since the epoch>", "to": "<seconds>", "tags": ["..."]}, every member optional:
// an absent "from"/"to" leaves that bound open, an absent or empty "tags" accepts every tag.
// Errors carry the member's key in front of their key path.
template <>
struct FromJsonConverter<qel::archive::dao::TelemetryFilter>
{
    static qel::archive::dao::TelemetryFilter get(const QJsonObject& object);
    // Requires an object (else exception::json::UnexpectedType).
    static qel::archive::dao::TelemetryFilter get(const QJsonValue& value);
};
