#include "DaoTestSupport.h"
#include "RecordingDatabase.h"

#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/base/BaseTracksInserter.h"
#include "archivecore/dao/psql/PsqlAlarmsTable.h"
#include "archivecore/dao/psql/PsqlClassificationsTable.h"
#include "archivecore/dao/psql/PsqlPointsTable.h"
#include "archivecore/dao/psql/PsqlTrackIdsTable.h"
#include "archivecore/dao/psql/PsqlTracksTable.h"
#include "archivecore/dao/sqlite/SqliteAlarmsTable.h"
#include "archivecore/dao/sqlite/SqliteClassificationsTable.h"
#include "archivecore/dao/sqlite/SqlitePointsTable.h"
#include "archivecore/dao/sqlite/SqliteTrackIdsTable.h"
#include "archivecore/dao/sqlite/SqliteTracksTable.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"

#include <gtest/gtest.h>

#include <exception>

namespace qel::archive::dao::tests {
namespace tracks_inserter_test {

using qelcore::AlarmLevel;
using qelcore::DeviceUnitType;
using qelcore::ObjectClass;
using qelcore::Track;

// The track tables of one connection; the inserter asks for nothing else.
class TrackTablesProvider : public TableProvider
{
public:
    TrackTablesProvider(Dialect dialect, gsl::not_null<qel::db::Database*> database)
    {
        if (dialect == Dialect::Sqlite) {
            trackIds = std::make_unique<sqlite::SqliteTrackIdsTable>(database);
            tracks = std::make_unique<sqlite::SqliteTracksTable>(database);
            points = std::make_unique<sqlite::SqlitePointsTable>(database);
            alarms = std::make_unique<sqlite::SqliteAlarmsTable>(database);
            classifications = std::make_unique<sqlite::SqliteClassificationsTable>(database);
        } else {
            trackIds = std::make_unique<psql::PsqlTrackIdsTable>(database);
            tracks = std::make_unique<psql::PsqlTracksTable>(database);
            points = std::make_unique<psql::PsqlPointsTable>(database);
            alarms = std::make_unique<psql::PsqlAlarmsTable>(database);
            classifications = std::make_unique<psql::PsqlClassificationsTable>(database);
        }
        inserter = std::make_unique<base::BaseTracksInserter>(database, this);
    }

    bool initDataTables() override
    {
        return trackIds->init() && tracks->init() && points->init() && alarms->init() && classifications->init();
    }
    bool initMetaTables() override { return false; }
    bool initViews() override { return false; }
    void clear() override {}
    void deleteUntil(const QDateTime&) override {}

    gsl::not_null<DeviceSourcesTable*> deviceSourcesTable() override { unused(); }
    gsl::not_null<BroadcastMessagesTable*> broadcastMessagesTable() override { unused(); }
    gsl::not_null<TelemetryTable*> telemetryTable() override { unused(); }
    gsl::not_null<SegmentsTable*> segmentsTable() override { unused(); }
    gsl::not_null<HlsSegmentsTable*> hlsSegmentsTable() override { unused(); }
    gsl::not_null<PreviewTable*> previewTable() override { unused(); }
    gsl::not_null<TrackIdsTable*> trackIdsTable() override { return trackIds.get(); }
    gsl::not_null<TracksTable*> tracksTable() override { return tracks.get(); }
    gsl::not_null<AllTracksView*> allTracksView() override { unused(); }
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
    std::unique_ptr<TracksInserter> inserter;

private:
    [[noreturn]] static void unused()
    {
        ADD_FAILURE() << "the inserter asked for a table it does not use";
        std::terminate();
    }
};

qelcore::TrackPoint pointAt(int second, double latitude = 55.5)
{
    qelcore::TrackPoint point;
    point.timestamp = T0.addSecs(second);
    point.coord = QGeoCoordinate(latitude, 37.25 + second, 150.0);
    point.geometry.range = 100.0 + second;
    return point;
}

Track makeTrack(const char* unique, const std::vector<int>& seconds)
{
    Track track;
    track.id = {1, unique, "unit-1", "radar-1"};
    for (int second : seconds) {
        track.points << pointAt(second);
    }
    track.objectClass = ObjectClass::DRONE;
    track.priorityScore = 2.5;
    track.alarmLevel = AlarmLevel::HIGH;
    track.alarmEvents << qelcore::AlarmEvent{AlarmLevel::NONE, AlarmLevel::HIGH, T0.addSecs(1), 2.5};
    track.classEvents << qelcore::ClassificationEvent{ObjectClass::DRONE, DeviceUnitType::RADAR, T0.addSecs(1)};
    return track;
}

class TracksInserterTest : public ::testing::TestWithParam<Dialect>, public DialectFixture
{
protected:
    void SetUp() override
    {
        setUpDialect(GetParam());
        if (!db || HasFatalFailure()) {
            return;
        }
        provider = std::make_unique<TrackTablesProvider>(dialect(), db.get());
        ASSERT_TRUE(provider->initDataTables());
    }
    void TearDown() override
    {
        provider.reset();
        tearDownDialect();
    }

    std::vector<int> pointIndexes()
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        const auto result = db->createStatement()->runSelect("SELECT point_index FROM " + table("points")
                                                             + " ORDER BY point_index");
        std::vector<int> indexes;
        while (result->next()) {
            indexes.push_back(result->getInt(0));
        }
        return indexes;
    }

    void expectNothingStored()
    {
        for (const char* name : {"track_ids", "tracks", "points", "alarms"}) {
            EXPECT_EQ(rowCount(name), 0) << name;
        }
    }

    std::unique_ptr<TrackTablesProvider> provider;
};

TEST_P(TracksInserterTest, NewTrackLandsWholeWithItsPointsNumberedFromZero)
{
    const Track track = makeTrack("t-1", {0, 1, 2});
    provider->inserter->insert(track);

    EXPECT_EQ(rowCount("track_ids"), 1);
    EXPECT_EQ(rowCount("tracks"), 1);
    EXPECT_EQ(pointIndexes(), (std::vector<int>{0, 1, 2}));
    const auto rows = provider->trackIds->findTrackIdRows({track.id});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(provider->points->select(rows[0].columnId), track.points);
    EXPECT_EQ(provider->alarms->select(rows[0].columnId), track.alarmEvents);
    EXPECT_EQ(provider->classifications->select(rows[0].columnId), track.classEvents);
}

// The same identity handed over again: its points are appended after the stored ones, whatever their count.
struct GrownTrackCase
{
    const char* name;
    std::vector<int> later;
    std::vector<int> indexes;
};

class TracksInserterGrown : public DialectCaseTest<GrownTrackCase>
{
protected:
    void SetUp() override
    {
        DialectCaseTest<GrownTrackCase>::SetUp();
        if (!db || HasFatalFailure()) {
            return;
        }
        provider = std::make_unique<TrackTablesProvider>(dialect(), db.get());
        ASSERT_TRUE(provider->initDataTables());
    }
    void TearDown() override
    {
        provider.reset();
        DialectCaseTest<GrownTrackCase>::TearDown();
    }
    std::unique_ptr<TrackTablesProvider> provider;
};

TEST_P(TracksInserterGrown, PointsAndEventsAreAppendedAndTheSummaryRefreshed)
{
    provider->inserter->insert(makeTrack("t-1", {0, 1, 2}));
    Track grown = makeTrack("t-1", testCase().later);
    grown.objectClass = ObjectClass::CAR;
    grown.alarmEvents.clear();
    provider->inserter->insert(grown);

    EXPECT_EQ(rowCount("track_ids"), 1);
    EXPECT_EQ(rowCount("tracks"), 1);
    EXPECT_EQ(rowCount("alarms"), 1);
    EXPECT_EQ(rowCount("classifications"), 2);
    const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
    const auto result = db->createStatement()->runSelect("SELECT point_index FROM " + table("points")
                                                         + " ORDER BY point_index");
    std::vector<int> indexes;
    while (result->next()) {
        indexes.push_back(result->getInt(0));
    }
    EXPECT_EQ(indexes, testCase().indexes);
    const auto summary = db->createStatement()->runSelect("SELECT object_class, track_duration FROM "
                                                          + table("tracks"));
    ASSERT_TRUE(summary->next());
    EXPECT_EQ(summary->getQString(0), "car");
    EXPECT_EQ(summary->getInt(1), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, TracksInserterGrown,
    ::testing::Combine(bothDialects(),
                       ::testing::Values(GrownTrackCase{"ThreeMore", {3, 4, 5}, {0, 1, 2, 3, 4, 5}},
                                         GrownTrackCase{"FewerThanStored", {6}, {0, 1, 2, 3}},
                                         GrownTrackCase{"NoPoints", {}, {0, 1, 2}})),
    dialectCaseName<GrownTrackCase>);

TEST_P(TracksInserterTest, FailureInTheLastStepLeavesNoTraceOfTheTrack)
{
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(db->createStatement()->execute("DROP TABLE " + table("classifications")));
    }
    LogCapture log;

    provider->inserter->insert(makeTrack("t-9", {0, 1}));

    EXPECT_EQ(log.count(appkit::logger::SeverityLevel::ERROR, "Insert classifications events into DB t-9"), 1)
        << log.dump();
    expectNothingStored();
}

TEST_P(TracksInserterTest, UnreadablePointCountRollsTheNewIdentityBack)
{
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(db->createStatement()->execute("ALTER TABLE " + table("points") + " RENAME TO points_gone"));
    }
    LogCapture log;

    provider->inserter->insert(makeTrack("t-8", {0, 1}));

    EXPECT_EQ(log.count(appkit::logger::SeverityLevel::ERROR, "Retrieve points count from DB"), 1) << log.dump();
    EXPECT_EQ(rowCount("track_ids"), 0);
    EXPECT_EQ(rowCount("tracks"), 0);
}

TEST_P(TracksInserterTest, TrackWithoutEventsIsStored)
{
    Track track = makeTrack("t-2", {0});
    track.alarmEvents.clear();
    track.classEvents.clear();
    provider->inserter->insert(track);
    EXPECT_EQ(rowCount("tracks"), 1);
    EXPECT_EQ(pointIndexes(), (std::vector<int>{0}));
}

TEST_P(TracksInserterTest, WithoutTheLockNothingIsWrittenAndNothingLogged)
{
    RecordingDatabase recording(*db);
    TrackTablesProvider recorded(dialect(), &recording);
    recording.refuseLock(true);
    LogCapture log;

    recorded.inserter->insert(makeTrack("t-3", {0}));
    recording.refuseLock(false);

    EXPECT_TRUE(recording.preparedSql().empty());
    EXPECT_TRUE(log.messages(appkit::logger::SeverityLevel::ERROR).empty()) << log.dump();
    expectNothingStored();
}

INSTANTIATE_TEST_SUITE_P(Dialects, TracksInserterTest, bothDialects(), [](const auto& info) {
    return std::string(dialectName(info));
});

} // namespace tracks_inserter_test
} // namespace qel::archive::dao::tests
