#pragma once

#include <QDateTime>

#include <gsl/gsl>

namespace qel::archive::dao {

class DeviceSourcesTable;
class BroadcastMessagesTable;
class TelemetryTable;
class SegmentsTable;
class HlsSegmentsTable;
class PreviewTable;
class TrackIdsTable;
class TracksTable;
class AllTracksView;
class PointsTable;
class AlarmsTable;
class ClassificationsTable;
class TracksInserter;
class VersionTable;

// The tables of one database connection in its dialect. The provider owns every object it hands out;
// what a caller gets stays valid as long as the provider lives.
class TableProvider
{
public:
    virtual ~TableProvider() = default;

    virtual bool initDataTables() = 0;
    virtual bool initMetaTables() = 0;
    virtual bool initViews() = 0;
    virtual void clear() = 0;
    virtual void deleteUntil(const QDateTime& time) = 0;

    virtual gsl::not_null<DeviceSourcesTable*> deviceSourcesTable() = 0;
    virtual gsl::not_null<BroadcastMessagesTable*> broadcastMessagesTable() = 0;
    virtual gsl::not_null<TelemetryTable*> telemetryTable() = 0;
    virtual gsl::not_null<SegmentsTable*> segmentsTable() = 0;
    virtual gsl::not_null<HlsSegmentsTable*> hlsSegmentsTable() = 0;
    virtual gsl::not_null<PreviewTable*> previewTable() = 0;
    virtual gsl::not_null<TrackIdsTable*> trackIdsTable() = 0;
    virtual gsl::not_null<TracksTable*> tracksTable() = 0;
    virtual gsl::not_null<AllTracksView*> allTracksView() = 0;
    virtual gsl::not_null<PointsTable*> pointsTable() = 0;
    virtual gsl::not_null<AlarmsTable*> alarmsTable() = 0;
    virtual gsl::not_null<ClassificationsTable*> classificationsTable() = 0;
    virtual gsl::not_null<TracksInserter*> tracksInserter() = 0;
    virtual gsl::not_null<VersionTable*> versionTable() = 0;

    // The dialect's schema step; called only by initMetaTables.
    virtual bool initSchema() = 0;
};

} // namespace qel::archive::dao
