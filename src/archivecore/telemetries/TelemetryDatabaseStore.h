#pragma once

#include "archivecore/store/DatabaseMessageStore.h"
#include "archivecore/store/WriteFailureLog.h"
#include "archivecore/telemetries/TelemetryStore.h"

#include <gsl/pointers>

#include <cstddef>
#include <vector>

namespace qel::archive::dao {
class TableProvider;
class TelemetryTable;
} // namespace qel::archive::dao

namespace qel::archive::telemetries {

// The telemetry collector's batched store on the store thread. Invariants: a batch the table did not commit
// stays cached, ahead of newer records, for the next flush (the table commits a batch whole or not at all,
// so nothing is written twice); at most cacheBound records are kept, the oldest dropped beyond. Writes that keep
// failing cost one ERROR when they start, one a minute with their count, and one INFO when one succeeds again.
class TelemetryDatabaseStore : public qel::archive::store::DatabaseMessageStore, public TelemetryStore
{
public:
    static constexpr std::size_t cacheBound = 100000;

    TelemetryDatabaseStore(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider, int sourceId,
                           QObject* parent);
    // Writes nothing: cached records are lost, with one ERROR.
    ~TelemetryDatabaseStore() override;

    void storeTelemetryMessage(const Telemetry& telemetry) override;
    void start() override;
    void stop() override;

    int currentCacheSize() const override;
    void flushStorage() override;

private:
    void storeTelemetryMessagePriv(const Telemetry& telemetry);
    void reserveCache();

    qel::archive::dao::TelemetryTable* m_table;
    std::vector<Telemetry> m_cache;
    qel::archive::store::WriteFailureLog m_failures;
};

} // namespace qel::archive::telemetries
