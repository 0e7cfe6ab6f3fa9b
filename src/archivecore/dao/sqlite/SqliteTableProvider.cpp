/*
 * Ties the SQLite classes together into one set of tables and hands that set to the base provider.
 * The choice is made at compile time: a struct of type aliases is passed as a template argument,
 * and the constructor gives the same connection to the whole family. initSchema() is a separate
 * step that prepares the connection and does not create tables.
 */
#include "archivecore/dao/sqlite/SqliteTableProvider.h"

#include "archivecore/dao/sqlite/SqliteAlarmsTable.h"
#include "archivecore/dao/sqlite/SqliteAllTracksView.h"
#include "archivecore/dao/sqlite/SqliteBroadcastMessagesTable.h"
#include "archivecore/dao/sqlite/SqliteClassificationsTable.h"
#include "archivecore/dao/sqlite/SqliteDeviceSourcesTable.h"
#include "archivecore/dao/sqlite/SqliteHlsSegmentsTable.h"
#include "archivecore/dao/sqlite/SqlitePointsTable.h"
#include "archivecore/dao/sqlite/SqlitePreviewTable.h"
#include "archivecore/dao/sqlite/SqliteSegmentsTable.h"
#include "archivecore/dao/sqlite/SqliteTelemetryTable.h"
#include "archivecore/dao/sqlite/SqliteTrackIdsTable.h"
#include "archivecore/dao/sqlite/SqliteTracksTable.h"
#include "archivecore/dao/sqlite/SqliteVersionTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::sqlite {

namespace {

// Holds types and no data. The alias names are what a template can look up, so renaming one here
// breaks the build wherever the template uses it.
struct SqliteFamily
{
    using Sources = SqliteDeviceSourcesTable;
    using BroadcastMessages = SqliteBroadcastMessagesTable;
    using Telemetry = SqliteTelemetryTable;
    using Segments = SqliteSegmentsTable;
    using HlsSegments = SqliteHlsSegmentsTable;
    using Preview = SqlitePreviewTable;
    using TrackIds = SqliteTrackIdsTable;
    using Tracks = SqliteTracksTable;
    using AllTracks = SqliteAllTracksView;
    using Points = SqlitePointsTable;
    using Alarms = SqliteAlarmsTable;
    using Classifications = SqliteClassificationsTable;
    using Versions = SqliteVersionTable;
};

} // namespace

SqliteTableProvider::SqliteTableProvider(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
    // The connection itself switches enforcement on whenever it opens, before any table is used.
    adoptFamily<SqliteFamily>(database);
}

bool SqliteTableProvider::initSchema()
{
    return database->createStatement()->execute("PRAGMA foreign_keys = ON");
}

} // namespace qel::archive::dao::sqlite
