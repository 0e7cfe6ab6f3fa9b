/*
 * Runs the SQLite and the PostgreSQL table provider through the same cases: preparing a database,
 * preparing it again, recovering from a failed step, ageing out and clearing. The fixture hands
 * out a provider whose init steps have not run; a case calls prepare() or single steps, fills rows
 * through the tables' own methods and counts what is left. The once-only steps keep their progress
 * in process-wide state of BaseTableProvider, which the fixture resets before and after a case so
 * that no case inherits the progress of another.
 */
#include "DaoTestSupport.h"

#include "archivecore/dao/AllTracksView.h"
#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/HlsSegmentsTable.h"
#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/dao/TelemetryTable.h"
#include "archivecore/dao/VersionTable.h"
#include "archivecore/dao/PreviewTable.h"
#include "archivecore/dao/TrackIdsTable.h"
#include "archivecore/dao/TracksInserter.h"
#include "archivecore/dao/base/BaseTableProvider.h"
#include "archivecore/dao/psql/PsqlTableProvider.h"
#include "archivecore/dao/sqlite/SqliteTableProvider.h"
#include "core/db/qtbase/SqlStatement.h"

#include <gtest/gtest.h>

namespace qel::archive::dao::tests {
namespace table_provider_test {

using qel::archive::core::segments::Type;

std::unique_ptr<TableProvider> makeProvider(Dialect dialect, gsl::not_null<qel::db::Database*> database)
{
    // Whatever is not SQLite is taken as PostgreSQL. Both providers get the database as a plain
    // pointer, so it has to outlive them.
    if (dialect == Dialect::Sqlite) {
        return std::make_unique<sqlite::SqliteTableProvider>(database);
    }
    return std::make_unique<psql::PsqlTableProvider>(database);
}

// One point, one alarm event and one classification event, all at the same time, so a track adds
// one row to each of those tables and the age-out counts can be read off directly.
qelcore::Track trackAt(const char* unique, const QDateTime& time)
{
    qelcore::Track track;
    track.id = {1, unique, "unit-1", "radar-1"};
    qelcore::TrackPoint point;
    point.timestamp = time;
    point.coord = QGeoCoordinate(55.0, 37.0, 10.0);
    track.points << point;
    track.alarmEvents << qelcore::AlarmEvent{qelcore::AlarmLevel::NONE, qelcore::AlarmLevel::HIGH, time, 1.0};
    track.classEvents << qelcore::ClassificationEvent{qelcore::ObjectClass::CAR, qelcore::DeviceUnitType::RADAR, time};
    return track;
}

class TableProviderTest : public DialectTest
{
protected:
    void SetUp() override
    {
        // Every case stands for a new process, whose once-only steps have not run yet.
        base::BaseTableProvider::resetProcessSteps();
        DialectTest::SetUp();
        // A fatal failure in the base SetUp() returns from that function alone, so it is checked
        // here before db is used.
        if (!db || HasFatalFailure()) {
            return;
        }
        provider = makeProvider(dialect(), db.get());
    }
    void TearDown() override
    {
        // The provider was built on db.get(), so it goes before the base class tears the database
        // down.
        provider.reset();
        DialectTest::TearDown();
        base::BaseTableProvider::resetProcessSteps();
    }

    void execute(const std::string& sql)
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(db->createStatement()->execute(sql)) << sql;
    }

    bool prepare(TableProvider& tables)
    {
        // The && stops at the first step that fails, so the views are not tried before the tables
        // they read exist.
        return tables.initMetaTables() && tables.initDataTables() && tables.initViews();
    }

    // Fills every data table with rows of one old and one new time.
    void seed(const QDateTime& old, const QDateTime& recent)
    {
        const auto source = provider->deviceSourcesTable()->ensureSourceId("radar-1");
        ASSERT_TRUE(source);
        ASSERT_TRUE(provider->broadcastMessagesTable()->insert({{"{}", old}, {"{}", recent}}, *source));
        ASSERT_TRUE(provider->telemetryTable()->insert({{old, "a", "1"}, {recent, "a", "2"}}, *source));
        // The recording rows carry just the old time. A count of 1 after ageing out therefore
        // shows that they were spared, not that a newer row survived.
        provider->segmentsTable()->openSegment(Type::TRACKS, *source, old);
        provider->segmentsTable()->closeSegment(Type::TRACKS, *source, old.addSecs(10));
        ASSERT_TRUE(provider->hlsSegmentsTable()->addSegment(*source, "main", {old, 6000, "a.ts"}));
        provider->tracksInserter()->insert(trackAt("old", old));
        provider->tracksInserter()->insert(trackAt("new", recent));
        // The preview is stored under the old track's column id, which exists once the track has
        // been inserted. Ageing out that track has to take the preview with it.
        const auto columnId = provider->trackIdsTable()->findColumnId(trackAt("old", old).id);
        ASSERT_TRUE(columnId);
        provider->previewTable()->insert({*columnId, QByteArray("png")});
    }

    std::unique_ptr<TableProvider> provider;
};

// The second provider has its own connection and reset process steps, so its init steps really run
// against existing tables. They must succeed and leave version 3 and both tracks in place.
TEST_P(TableProviderTest, PreparesAnEmptyDatabaseAndAgainAPreparedOne)
{
    ASSERT_TRUE(prepare(*provider));
    seed(T0, T0.addDays(10));
    ASSERT_TRUE(provider->versionTable()->insertSchemaVersion(3));

    // Another process on the same database.
    base::BaseTableProvider::resetProcessSteps();
    const auto connection = openConnection("second");
    const auto again = makeProvider(dialect(), connection.get());
    ASSERT_TRUE(prepare(*again));

    EXPECT_EQ(again->versionTable()->currentSchemaVersion(), 3);
    EXPECT_EQ(rowCount("tracks"), 2);
    EXPECT_EQ(again->allTracksView()->count({}), 2);
}

TEST_P(TableProviderTest, OnceOnlyStepsRunOncePerProcessOnWhicheverConnection)
{
    ASSERT_TRUE(prepare(*provider));
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(db->createStatement()->execute("DROP VIEW " + table("v_all_tracks")));
        ASSERT_TRUE(db->createStatement()->execute("DROP TABLE " + table("versions")));
    }
    const auto connection = openConnection("second");
    const auto other = makeProvider(dialect(), connection.get());

    // These calls report success although the objects are gone, because a finished step is
    // remembered for the process and not per provider or connection.
    EXPECT_TRUE(other->initMetaTables());
    EXPECT_TRUE(other->initViews());
    EXPECT_TRUE(provider->initViews());

    // Nothing ran again: what was dropped stays dropped.
    const std::string objects = dialect() == Dialect::Sqlite
        ? "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('versions', 'v_all_tracks')"
        : "SELECT COUNT(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = "
          "'qel_archive' AND c.relname IN ('versions', 'v_all_tracks')";
    EXPECT_EQ(queryNumber(objects), 0);
}

// A table where the view belongs makes the view step fail, a view where the versions table belongs the meta
// step; both are tried again once the obstacle is gone.
TEST_P(TableProviderTest, FailedViewStepIsTriedAgainAndNeverReportedAsDone)
{
    ASSERT_TRUE(provider->initMetaTables());
    ASSERT_TRUE(provider->initDataTables());
    execute("CREATE TABLE " + table("v_all_tracks") + " ( x INTEGER )");
    EXPECT_FALSE(provider->initViews());
    // Called twice on purpose: if the first failure were remembered as done, this call would
    // return true.
    EXPECT_FALSE(provider->initViews());

    execute("DROP TABLE " + table("v_all_tracks"));
    EXPECT_TRUE(provider->initViews());
    EXPECT_EQ(provider->allTracksView()->count({}), 0);
}

TEST_P(TableProviderTest, FailedMetaStepIsTriedAgain)
{
    if (dialect() == Dialect::Postgres) {
        // On PostgreSQL the tables live in a schema, which must exist before the obstructing view
        // can be created in it; the meta step has not run yet at this point.
        ASSERT_TRUE(provider->initSchema());
    }
    execute("CREATE VIEW " + table("versions") + " AS SELECT 1 AS version_name");
    EXPECT_FALSE(provider->initMetaTables());
    EXPECT_FALSE(provider->initMetaTables());

    execute("DROP VIEW " + table("versions"));
    EXPECT_TRUE(provider->initMetaTables());
    // A versions table without rows reads as nullopt and not as version 0, so a new database can
    // be told from one with a stored version.
    EXPECT_EQ(provider->versionTable()->currentSchemaVersion(), std::nullopt);
    EXPECT_TRUE(provider->versionTable()->insertSchemaVersion(1));
    EXPECT_EQ(provider->versionTable()->currentSchemaVersion(), 1);
}

TEST_P(TableProviderTest, AgeOutRemovesOldMessagesTelemetryAndTracksButNoRecordingRows)
{
    ASSERT_TRUE(prepare(*provider));
    seed(T0, T0.addDays(10));

    // The limit of T0 plus one day lies between the two seeded times, T0 and T0 plus ten days, so
    // a table that ages out goes from two rows to one. The single preview goes with the old track.
    provider->deleteUntil(T0.addDays(1));

    EXPECT_EQ(rowCount("broadcast_message"), 1);
    EXPECT_EQ(rowCount("radar_telemetry"), 1);
    EXPECT_EQ(rowCount("tracks"), 1);
    EXPECT_EQ(rowCount("points"), 1);
    EXPECT_EQ(rowCount("alarms"), 1);
    EXPECT_EQ(rowCount("classifications"), 1);
    EXPECT_EQ(rowCount("preview"), 0);
    EXPECT_EQ(rowCount("segments"), 1);
    EXPECT_EQ(rowCount("hls_segments"), 1);
}

TEST_P(TableProviderTest, ClearEmptiesTheDataTablesAndKeepsTheVersion)
{
    ASSERT_TRUE(prepare(*provider));
    seed(T0, T0.addDays(10));
    ASSERT_TRUE(provider->versionTable()->insertSchemaVersion(2));

    provider->clear();

    // The list includes sources and track_ids, so ids obtained before clear() have no row behind
    // them afterwards.
    for (const char* name : {"track_ids", "sources", "broadcast_message", "radar_telemetry", "segments",
                             "hls_segments", "preview", "tracks", "points", "alarms", "classifications"}) {
        EXPECT_EQ(rowCount(name), 0) << name;
    }
    EXPECT_EQ(provider->versionTable()->currentSchemaVersion(), 2);
}

INSTANTIATE_TEST_SUITE_P(Dialects, TableProviderTest, bothDialects(), [](const auto& info) {
    return std::string(dialectName(info));
});

} // namespace table_provider_test
} // namespace qel::archive::dao::tests
