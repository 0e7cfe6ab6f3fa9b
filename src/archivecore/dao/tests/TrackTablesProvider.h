/*
 * Gives tests a TableProvider cut down to what storing and reading tracks needs. The accessors
 * hand out plain pointers to objects the provider owns, and the inserter is built with the
 * provider itself, so both work on the same tables. The members are public, which lets a test
 * query a table directly.
 */
#pragma once

#include "DaoTestSupport.h"

#include "archivecore/dao/AlarmsTable.h"
#include "archivecore/dao/AllTracksView.h"
#include "archivecore/dao/ClassificationsTable.h"
#include "archivecore/dao/PointsTable.h"
#include "archivecore/dao/PreviewTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/TrackIdsTable.h"
#include "archivecore/dao/TracksInserter.h"
#include "archivecore/dao/TracksTable.h"

#include <memory>

namespace qel::archive::dao::tests {

// The track tables, the previews, the all-tracks view and the inserter of one connection; nothing else of a provider.
class TrackTablesProvider : public TableProvider
{
public:
    TrackTablesProvider(Dialect dialect, gsl::not_null<qel::db::Database*> database);

    bool initDataTables() override;
    // Returns false without doing anything, as initSchema does, so code that requires these steps
    // to succeed cannot run on this provider.
    bool initMetaTables() override { return false; }
    bool initViews() override;
    // Neither clear nor deleteUntil removes rows, so a test cannot rely on them to empty the
    // tables.
    void clear() override {}
    void deleteUntil(const QDateTime&) override {}

    // The accessors that call unused need no return statement because it is declared noreturn.
    gsl::not_null<DeviceSourcesTable*> deviceSourcesTable() override { unused(); }
    gsl::not_null<BroadcastMessagesTable*> broadcastMessagesTable() override { unused(); }
    gsl::not_null<TelemetryTable*> telemetryTable() override { unused(); }
    gsl::not_null<SegmentsTable*> segmentsTable() override { unused(); }
    gsl::not_null<HlsSegmentsTable*> hlsSegmentsTable() override { unused(); }
    gsl::not_null<PreviewTable*> previewTable() override { return previews.get(); }
    gsl::not_null<TrackIdsTable*> trackIdsTable() override { return trackIds.get(); }
    gsl::not_null<TracksTable*> tracksTable() override { return tracks.get(); }
    gsl::not_null<AllTracksView*> allTracksView() override { return view.get(); }
    gsl::not_null<PointsTable*> pointsTable() override { return points.get(); }
    gsl::not_null<AlarmsTable*> alarmsTable() override { return alarms.get(); }
    gsl::not_null<ClassificationsTable*> classificationsTable() override { return classifications.get(); }
    gsl::not_null<TracksInserter*> tracksInserter() override { return inserter.get(); }
    gsl::not_null<VersionTable*> versionTable() override { unused(); }
    bool initSchema() override { return false; }

    std::unique_ptr<TrackIdsTable> trackIds;
    std::unique_ptr<TracksTable> tracks;
    std::unique_ptr<PointsTable> points;
    std::unique_ptr<AlarmsTable> alarms;
    std::unique_ptr<ClassificationsTable> classifications;
    std::unique_ptr<AllTracksView> view;
    std::unique_ptr<PreviewTable> previews;
    // Declared last so that it is destroyed first, while the tables it can reach through the
    // provider are still alive.
    std::unique_ptr<TracksInserter> inserter;

private:
    [[noreturn]] static void unused();
};

} // namespace qel::archive::dao::tests
