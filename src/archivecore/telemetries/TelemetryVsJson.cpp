/*
 * Writes one telemetry record as a JSON object whose three members all go through json::toJson.
 */
#include "archivecore/telemetries/TelemetryVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

// A time of 1709632800.9 seconds is written as "1709632800"; empty texts stay as empty strings.
QJsonValue ToJsonConverter<qel::archive::telemetries::Telemetry>::convert(
    const qel::archive::telemetries::Telemetry& telemetry)
{
    QJsonObject object;
    // 64-bit integers travel as decimal text; milliseconds are dropped.
    object.insert(QStringLiteral("time"), json::toJson<long long>(telemetry.time.toSecsSinceEpoch()));
    object.insert(QStringLiteral("tag"), json::toJson(telemetry.tag));
    object.insert(QStringLiteral("data"), json::toJson(telemetry.data));
    return object;
}
