/*
 * Binds the PostgreSQL table classes and the track view together as one set for the base provider.
 * The constructor hands over the set, and initSchema prepares the schema that holds them.
 */
#include "archivecore/dao/psql/PsqlTableProvider.h"

#include "archivecore/dao/psql/PsqlAlarmsTable.h"
#include "archivecore/dao/psql/PsqlAllTracksView.h"
#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/dao/psql/PsqlBroadcastMessagesTable.h"
#include "archivecore/dao/psql/PsqlClassificationsTable.h"
#include "archivecore/dao/psql/PsqlDeviceSourcesTable.h"
#include "archivecore/dao/psql/PsqlHlsSegmentsTable.h"
#include "archivecore/dao/psql/PsqlPointsTable.h"
#include "archivecore/dao/psql/PsqlPreviewTable.h"
#include "archivecore/dao/psql/PsqlSegmentsTable.h"
#include "archivecore/dao/psql/PsqlTelemetryTable.h"
#include "archivecore/dao/psql/PsqlTrackIdsTable.h"
#include "archivecore/dao/psql/PsqlTracksTable.h"
#include "archivecore/dao/psql/PsqlVersionTable.h"

namespace qel::archive::dao::psql {

namespace {

// Maps general role names to PostgreSQL classes. The struct has no data and serves as a template
// argument, so the alias names are its whole interface to adoptFamily.
struct PsqlFamily
{
    using Sources = PsqlDeviceSourcesTable;
    using BroadcastMessages = PsqlBroadcastMessagesTable;
    using Telemetry = PsqlTelemetryTable;
    using Segments = PsqlSegmentsTable;
    using HlsSegments = PsqlHlsSegmentsTable;
    using Preview = PsqlPreviewTable;
    using TrackIds = PsqlTrackIdsTable;
    using Tracks = PsqlTracksTable;
    using AllTracks = PsqlAllTracksView;
    using Points = PsqlPointsTable;
    using Alarms = PsqlAlarmsTable;
    using Classifications = PsqlClassificationsTable;
    using Versions = PsqlVersionTable;
};

} // namespace

PsqlTableProvider::PsqlTableProvider(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
    // Inside the body, database means the constructor parameter, which hides the member of the
    // same name.
    adoptFamily<PsqlFamily>(database);
}

// Must succeed before the tables are initialized, because PostgreSQL cannot create a table in a
// schema that does not exist.
bool PsqlTableProvider::initSchema()
{
    return PsqlArchiveSchema::init(*database);
}

} // namespace qel::archive::dao::psql
