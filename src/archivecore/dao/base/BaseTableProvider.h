/*
 * Declares a provider that is both owner and directory of one connection's table objects. A
 * dialect can hand finished objects to the public constructor, or derive, start empty and call
 * adoptFamily, which builds the set from a family of types and passes it to adopt. Owning pointers
 * hold the objects, while separate lists of plain pointers decide which of them each init step
 * visits and in what order. The accessors return borrowed pointers that are valid no longer than
 * the provider.
 */
#pragma once

#include "archivecore/dao/TableProvider.h"

#include "archivecore/dao/base/BaseTracksInserter.h"

#include <memory>
#include <vector>

namespace qel::db {
// A declaration is enough here, since the template below only passes the pointer on to the
// constructors.
class Database;
}

namespace qel::archive::dao {
class DatabaseTable;
class DatabaseView;
} // namespace qel::archive::dao

namespace qel::archive::dao::base {

// Owns the tables, the view and the inserter of one connection and runs the schema steps over them.
class BaseTableProvider : public TableProvider
{
public:
    // Ownership of each argument passes to the provider; the inserter is expected ready-made,
    // unlike in adoptFamily.
    BaseTableProvider(std::unique_ptr<DeviceSourcesTable> sources,
                      std::unique_ptr<BroadcastMessagesTable> broadcastMessages,
                      std::unique_ptr<TelemetryTable> telemetry, std::unique_ptr<SegmentsTable> segments,
                      std::unique_ptr<HlsSegmentsTable> hlsSegments, std::unique_ptr<PreviewTable> preview,
                      std::unique_ptr<TrackIdsTable> trackIds, std::unique_ptr<TracksTable> tracks,
                      std::unique_ptr<AllTracksView> allTracks, std::unique_ptr<PointsTable> points,
                      std::unique_ptr<AlarmsTable> alarms, std::unique_ptr<ClassificationsTable> classifications,
                      std::unique_ptr<TracksInserter> inserter, std::unique_ptr<VersionTable> versions);
    ~BaseTableProvider() override;

    // Once per process, whichever provider runs them; a failed run may be tried again.
    bool initMetaTables() override;
    bool initViews() override;
    // Not bound to the once-per-process rule: it runs in full on each call, and on a failure it
    // returns false with the remaining tables not initialised.
    bool initDataTables() override;
    void clear() override;
    // Reaches the broadcast messages, the telemetry and the tracks view; the other tables get no
    // call of their own.
    void deleteUntil(const QDateTime& time) override;

    // The returned pointers are never null and must not be deleted by the caller.
    gsl::not_null<DeviceSourcesTable*> deviceSourcesTable() override;
    gsl::not_null<BroadcastMessagesTable*> broadcastMessagesTable() override;
    gsl::not_null<TelemetryTable*> telemetryTable() override;
    gsl::not_null<SegmentsTable*> segmentsTable() override;
    gsl::not_null<HlsSegmentsTable*> hlsSegmentsTable() override;
    gsl::not_null<PreviewTable*> previewTable() override;
    gsl::not_null<TrackIdsTable*> trackIdsTable() override;
    gsl::not_null<TracksTable*> tracksTable() override;
    gsl::not_null<AllTracksView*> allTracksView() override;
    gsl::not_null<PointsTable*> pointsTable() override;
    gsl::not_null<AlarmsTable*> alarmsTable() override;
    gsl::not_null<ClassificationsTable*> classificationsTable() override;
    gsl::not_null<TracksInserter*> tracksInserter() override;
    gsl::not_null<VersionTable*> versionTable() override;

    // Runs as the first part of initMetaTables, before the version table; returning false there
    // stops the step and leaves it open for a retry.
    bool initSchema() override;

    // For tests that stand for a new process: the once-per-process steps run again.
    static void resetProcessSteps();

protected:
    // For the dialects, which build the inserter with the provider itself.
    BaseTableProvider();
    // Not virtual, so a derived constructor can call it directly. It stores the objects first and
    // builds the lists from them afterwards.
    void adopt(std::unique_ptr<DeviceSourcesTable> sources, std::unique_ptr<BroadcastMessagesTable> broadcastMessages,
               std::unique_ptr<TelemetryTable> telemetry, std::unique_ptr<SegmentsTable> segments,
               std::unique_ptr<HlsSegmentsTable> hlsSegments, std::unique_ptr<PreviewTable> preview,
               std::unique_ptr<TrackIdsTable> trackIds, std::unique_ptr<TracksTable> tracks,
               std::unique_ptr<AllTracksView> allTracks, std::unique_ptr<PointsTable> points,
               std::unique_ptr<AlarmsTable> alarms, std::unique_ptr<ClassificationsTable> classifications,
               std::unique_ptr<TracksInserter> inserter, std::unique_ptr<VersionTable> versions);

    // Builds every object of a dialect's table family on the connection, the inserter with this provider.
    template <class Family>
    void adoptFamily(gsl::not_null<qel::db::Database*> database)
    {
        // The arguments are built before adopt stores anything and in no fixed order. No
        // constructor in a family may therefore count on another object being there, and the
        // inserter must not ask the provider for a table while it is being constructed: the
        // accessors would still meet null pointers.
        adopt(std::make_unique<typename Family::Sources>(database),
              std::make_unique<typename Family::BroadcastMessages>(database),
              std::make_unique<typename Family::Telemetry>(database),
              std::make_unique<typename Family::Segments>(database),
              std::make_unique<typename Family::HlsSegments>(database),
              std::make_unique<typename Family::Preview>(database), std::make_unique<typename Family::TrackIds>(database),
              std::make_unique<typename Family::Tracks>(database), std::make_unique<typename Family::AllTracks>(database),
              std::make_unique<typename Family::Points>(database), std::make_unique<typename Family::Alarms>(database),
              std::make_unique<typename Family::Classifications>(database),
              std::make_unique<BaseTracksInserter>(database, this), std::make_unique<typename Family::Versions>(database));
    }

private:
    // Declaration order sets the order of destruction, which is the reverse: versions and inserter
    // go first, sources last. The inserter is thus gone before the tables it can reach through the
    // provider.
    std::unique_ptr<DeviceSourcesTable> sources;
    std::unique_ptr<BroadcastMessagesTable> broadcastMessages;
    std::unique_ptr<TelemetryTable> telemetry;
    std::unique_ptr<SegmentsTable> segments;
    std::unique_ptr<HlsSegmentsTable> hlsSegments;
    std::unique_ptr<PreviewTable> preview;
    std::unique_ptr<TrackIdsTable> trackIds;
    std::unique_ptr<TracksTable> tracks;
    std::unique_ptr<AllTracksView> allTracks;
    std::unique_ptr<PointsTable> points;
    std::unique_ptr<AlarmsTable> alarms;
    std::unique_ptr<ClassificationsTable> classifications;
    std::unique_ptr<TracksInserter> inserter;
    std::unique_ptr<VersionTable> versions;

    // Borrowed pointers into the members above, valid until adopt replaces those objects.
    std::vector<DatabaseTable*> metaTables;
    // The order is the order of init and clear, so a new table belongs behind the tables it
    // references.
    std::vector<DatabaseTable*> dataTables;
    std::vector<DatabaseView*> views;
};

} // namespace qel::archive::dao::base
