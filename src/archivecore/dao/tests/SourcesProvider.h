/*
 * Stands in for a full table provider where code under test needs nothing but the sources table.
 * deviceSourcesTable() is the one accessor that returns, and every other override ends in a
 * std::logic_error. A test that strays onto another table therefore stops with an exception
 * instead of going on with a null or half-made one.
 */
#pragma once

#include "archivecore/dao/TableProvider.h"

#include <stdexcept>

namespace qel::archive::dao::tests {

// A provider that has only a sources table, for the users of SourceIdCache.
class SourcesProvider : public TableProvider
{
public:
    // The table is borrowed, not owned: the caller keeps it alive for as long as the provider is
    // used.
    explicit SourcesProvider(gsl::not_null<DeviceSourcesTable*> sources)
        : sources(sources)
    {
    }

    bool initDataTables() override { return missing(); }
    bool initMetaTables() override { return missing(); }
    bool initViews() override { return missing(); }
    void clear() override { missing(); }
    void deleteUntil(const QDateTime&) override { missing(); }

    gsl::not_null<DeviceSourcesTable*> deviceSourcesTable() override { return sources; }
    gsl::not_null<BroadcastMessagesTable*> broadcastMessagesTable() override { missing(); }
    gsl::not_null<TelemetryTable*> telemetryTable() override { missing(); }
    gsl::not_null<SegmentsTable*> segmentsTable() override { missing(); }
    gsl::not_null<HlsSegmentsTable*> hlsSegmentsTable() override { missing(); }
    gsl::not_null<PreviewTable*> previewTable() override { missing(); }
    gsl::not_null<TrackIdsTable*> trackIdsTable() override { missing(); }
    gsl::not_null<TracksTable*> tracksTable() override { missing(); }
    gsl::not_null<AllTracksView*> allTracksView() override { missing(); }
    gsl::not_null<PointsTable*> pointsTable() override { missing(); }
    gsl::not_null<AlarmsTable*> alarmsTable() override { missing(); }
    gsl::not_null<ClassificationsTable*> classificationsTable() override { missing(); }
    gsl::not_null<TracksInserter*> tracksInserter() override { missing(); }
    gsl::not_null<VersionTable*> versionTable() override { missing(); }
    bool initSchema() override { return missing(); }

private:
    // [[noreturn]] lets the accessors, which have no table to give, end without a return
    // statement. The bool result exists so that the init overrides can write "return missing()".
    [[noreturn]] static bool missing()
    {
        throw std::logic_error("not part of this test provider");
    }

    gsl::not_null<DeviceSourcesTable*> sources;
};

} // namespace qel::archive::dao::tests
