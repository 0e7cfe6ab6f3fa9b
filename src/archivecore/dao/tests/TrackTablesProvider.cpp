/*
 * Assembles the track tables, the previews, the all-tracks view and the inserter for one
 * connection, in the SQLite or PostgreSQL form the caller picks. The constructor builds the
 * objects, while initDataTables and initViews run their init steps, so a second provider over an
 * already prepared database can go without them. A request for a table outside this set ends the
 * test process.
 */
#include "TrackTablesProvider.h"

#include "archivecore/dao/base/BaseTracksInserter.h"
#include "archivecore/dao/psql/PsqlAlarmsTable.h"
#include "archivecore/dao/psql/PsqlAllTracksView.h"
#include "archivecore/dao/psql/PsqlClassificationsTable.h"
#include "archivecore/dao/psql/PsqlPointsTable.h"
#include "archivecore/dao/psql/PsqlPreviewTable.h"
#include "archivecore/dao/psql/PsqlTrackIdsTable.h"
#include "archivecore/dao/psql/PsqlTracksTable.h"
#include "archivecore/dao/sqlite/SqliteAlarmsTable.h"
#include "archivecore/dao/sqlite/SqliteAllTracksView.h"
#include "archivecore/dao/sqlite/SqliteClassificationsTable.h"
#include "archivecore/dao/sqlite/SqlitePointsTable.h"
#include "archivecore/dao/sqlite/SqlitePreviewTable.h"
#include "archivecore/dao/sqlite/SqliteTrackIdsTable.h"
#include "archivecore/dao/sqlite/SqliteTracksTable.h"

#include <exception>

namespace qel::archive::dao::tests {

TrackTablesProvider::TrackTablesProvider(Dialect dialect, gsl::not_null<qel::db::Database*> database)
{
    // Any dialect other than Sqlite gets the PostgreSQL classes, so a third one would land there
    // without an error.
    if (dialect == Dialect::Sqlite) {
        trackIds = std::make_unique<sqlite::SqliteTrackIdsTable>(database);
        tracks = std::make_unique<sqlite::SqliteTracksTable>(database);
        points = std::make_unique<sqlite::SqlitePointsTable>(database);
        alarms = std::make_unique<sqlite::SqliteAlarmsTable>(database);
        classifications = std::make_unique<sqlite::SqliteClassificationsTable>(database);
        view = std::make_unique<sqlite::SqliteAllTracksView>(database);
        previews = std::make_unique<sqlite::SqlitePreviewTable>(database);
    } else {
        trackIds = std::make_unique<psql::PsqlTrackIdsTable>(database);
        tracks = std::make_unique<psql::PsqlTracksTable>(database);
        points = std::make_unique<psql::PsqlPointsTable>(database);
        alarms = std::make_unique<psql::PsqlAlarmsTable>(database);
        classifications = std::make_unique<psql::PsqlClassificationsTable>(database);
        view = std::make_unique<psql::PsqlAllTracksView>(database);
        previews = std::make_unique<psql::PsqlPreviewTable>(database);
    }
    // Comes last because it is given this provider: a table it asks for, even while being
    // constructed, already exists.
    inserter = std::make_unique<base::BaseTracksInserter>(database, this);
}

bool TrackTablesProvider::initDataTables()
{
    // The chain stops at the first init that fails; the tables after it are not initialised and
    // the caller gets false.
    return trackIds->init() && previews->init() && tracks->init() && points->init() && alarms->init()
        && classifications->init();
}

bool TrackTablesProvider::initViews()
{
    return view->init();
}

void TrackTablesProvider::unused()
{
    // ADD_FAILURE records the message but lets control go on, so terminate must follow: the
    // callers have no table to return.
    ADD_FAILURE() << "the code under test asked for a table outside the track tables";
    std::terminate();
}

} // namespace qel::archive::dao::tests
