#pragma once

#include "archivecore/dao/TelemetryFilter.h"
#include "archivecore/telemetries/Telemetry.h"

#include <gsl/pointers>

#include <QJsonObject>

#include <vector>

namespace qel::archive::dao {
class TableProvider;
class TelemetryTable;
} // namespace qel::archive::dao

namespace qel::archive::telemetries {

// Answers telemetry queries; keeps no state, so any number of threads may ask at once.
class TelemetryProvider
{
public:
    explicit TelemetryProvider(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider);

    // Optional "from" and "to", required "tags"; the reader's JSON errors reach the caller.
    static qel::archive::dao::TelemetryFilter parseFilter(const QJsonObject& request);
    std::vector<Telemetry> loadTelemetries(const qel::archive::dao::TelemetryFilter& filter);
    // {"telemetries": [...]} in the given order.
    static QJsonObject toJson(const std::vector<Telemetry>& records);
    QJsonObject getTelemetries(const QJsonObject& request);

private:
    qel::archive::dao::TelemetryTable* m_table;
};

} // namespace qel::archive::telemetries
