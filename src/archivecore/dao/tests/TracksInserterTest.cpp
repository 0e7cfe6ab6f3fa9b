#include "DaoTestSupport.h"
#include "RecordingDatabase.h"
#include "TrackTablesProvider.h"

#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"

#include <gtest/gtest.h>

#include <limits>

namespace qel::archive::dao::tests {
namespace tracks_inserter_test {

using qelcore::AlarmLevel;
using qelcore::DeviceUnitType;
using qelcore::ObjectClass;
using qelcore::Track;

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

// SQLite keeps no NaN (it binds as NULL, which the points refuse): the track fails as a whole and the log
// names it. PostgreSQL stores NaN and infinity as they are.
TEST_P(TracksInserterTest, NotANumberCoordinateFailsTheTrackOnlyWhereItCannotBeStored)
{
    Track track = makeTrack("t-nan", {0, 1});
    track.points[1].coord.setLatitude(std::numeric_limits<double>::quiet_NaN());
    track.points[1].geometry.range = std::numeric_limits<double>::infinity();
    LogCapture log;

    provider->inserter->insert(track);

    if (dialect() == Dialect::Sqlite) {
        EXPECT_EQ(log.count(appkit::logger::SeverityLevel::ERROR, "Insert track points into DB t-nan"), 1)
            << log.dump();
        expectNothingStored();
    } else {
        EXPECT_EQ(rowCount("points"), 2);
        EXPECT_EQ(queryNumber("SELECT COUNT(*) FROM " + table("points") + " WHERE latitude = 'NaN' AND range = "
                              "'Infinity'"),
                  1);
        EXPECT_TRUE(log.messages(appkit::logger::SeverityLevel::ERROR).empty()) << log.dump();
    }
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
