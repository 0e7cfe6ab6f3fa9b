#pragma once

#include "archivecore/telemetries/Telemetry.h"
#include "json/ConverterBase.h"

#include <QJsonValue>

// {"time": "<whole seconds since the epoch>", "tag": "...", "data": "..."}, every member a JSON string.
template <>
struct ToJsonConverter<qel::archive::telemetries::Telemetry>
{
    static QJsonValue convert(const qel::archive::telemetries::Telemetry& telemetry);
};
