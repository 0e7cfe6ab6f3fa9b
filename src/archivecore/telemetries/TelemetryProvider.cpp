/*
 * Turns a JSON query into a filter, has the telemetry table select by it, and wraps the records
 * found as a JSON answer. getTelemetries chains the three steps; parsing and wrapping are static
 * and need no table.
 */
#include "archivecore/telemetries/TelemetryProvider.h"

#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/TelemetryFilterVsJson.h"
#include "archivecore/dao/TelemetryTable.h"
#include "archivecore/telemetries/TelemetryVsJson.h"
#include "json/JsonConverter.h"

#include <QJsonArray>

namespace qel::archive::telemetries {

TelemetryProvider::TelemetryProvider(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider)
    : m_table(tableProvider->telemetryTable())
{
}

qel::archive::dao::TelemetryFilter TelemetryProvider::parseFilter(const QJsonObject& request)
{
    // The table's reader takes a filter without tags as every tag; a query must name them, if only as [].
    const QString tagsKey = QStringLiteral("tags");
    if (!request.contains(tagsKey)) {
        // Thrown before the converter runs, so the error carries the name of the missing key.
        BOOST_THROW_EXCEPTION(exception::json::MissingNode(tagsKey));
    }
    return FromJsonConverter<qel::archive::dao::TelemetryFilter>::get(request);
}

std::vector<Telemetry> TelemetryProvider::loadTelemetries(const qel::archive::dao::TelemetryFilter& filter)
{
    return m_table->select(filter);
}

QJsonObject TelemetryProvider::toJson(const std::vector<Telemetry>& records)
{
    QJsonArray array;
    for (const auto& record : records) {
        // Appending keeps the table's order in the answer; no records give an empty array, not a
        // missing member.
        array.append(ToJsonConverter<Telemetry>::convert(record));
    }
    return QJsonObject{{QStringLiteral("telemetries"), array}};
}

QJsonObject TelemetryProvider::getTelemetries(const QJsonObject& request)
{
    // A bad request throws in parseFilter, before the table is asked.
    return toJson(loadTelemetries(parseFilter(request)));
}

} // namespace qel::archive::telemetries
