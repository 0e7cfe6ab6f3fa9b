/*
 * Checks how tracks are written, on SQLite and PostgreSQL alike: numbering of points, appending to
 * a stored track, rollback on failure, statement cost and batching. Each fixture prepares the
 * tables through its own provider. Tests that count transactions or statements, or refuse a lock
 * or commit, wrap the same database in a RecordingDatabase and build a second provider on it, so
 * the recording sees just the insert under test. The results are then read back from the tables
 * and compared with the log.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"
#include "TrackTablesProvider.h"

#include "archivecore/dao/TrackArchiveImpl.h"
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

// Each field follows from the second, so points differ and can be compared after a round trip:
// second 2 gives T0 + 2 s, longitude 39.25 and range 102. Seconds above 142 would push the
// longitude past 180, which QGeoCoordinate does not accept; the largest used here is 119, giving
// 156.25.
qelcore::TrackPoint pointAt(int second, double latitude = 55.5)
{
    qelcore::TrackPoint point;
    point.timestamp = T0.addSecs(second);
    point.coord = QGeoCoordinate(latitude, 37.25 + second, 150.0);
    point.geometry.range = 100.0 + second;
    return point;
}

// Apart from unique, the identity is fixed, so two calls with the same unique describe the same
// track. Each call also adds one alarm event and one classification event, which the expected row
// counts of the tests build on.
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

// The track tables and their inserter on one connection of the case's dialect.
template <class Fixture>
class WithInserter : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so the state has to
        // be checked here before the connection is used.
        if (!this->db || ::testing::Test::HasFatalFailure()) {
            return;
        }
        provider = std::make_unique<TrackTablesProvider>(this->dialect(), this->db.get());
        ASSERT_TRUE(provider->initDataTables());
    }
    void TearDown() override
    {
        // The provider was built on the connection held by the base fixture, so it goes before the
        // base tears down. After an early return from SetUp it is null and the reset does nothing.
        provider.reset();
        Fixture::TearDown();
    }

    // Gives the indexes of all tracks mixed together in ascending order, duplicates kept: tracks
    // with two points and one point yield 0, 0, 1.
    std::vector<int> pointIndexes()
    {
        const auto lock = this->db->lockConnection(QEL_SOURCE_LOCATION());
        const auto result = this->db->createStatement()->runSelect("SELECT point_index FROM " + this->table("points")
                                                                   + " ORDER BY point_index");
        std::vector<int> indexes;
        while (result->next()) {
            indexes.push_back(result->getInt(0));
        }
        return indexes;
    }

    void expectNothingStored()
    {
        // The classifications table is left out because one of the callers has dropped it, and
        // counting its rows would fail.
        for (const char* name : {"track_ids", "tracks", "points", "alarms"}) {
            EXPECT_EQ(this->rowCount(name), 0) << name;
        }
    }

    std::unique_ptr<TrackTablesProvider> provider;
};

using TracksInserterTest = WithInserter<DialectTest>;

TEST_P(TracksInserterTest, NewTrackLandsWholeWithItsPointsNumberedFromZero)
{
    const Track track = makeTrack("t-1", {0, 1, 2});
    provider->inserter->insert(track);

    EXPECT_EQ(rowCount("track_ids"), 1);
    EXPECT_EQ(rowCount("tracks"), 1);
    EXPECT_EQ(pointIndexes(), (std::vector<int>{0, 1, 2}));
    // The row's columnId is the key under which points, alarms and classifications are read.
    // Comparing whole lists checks the stored values and their order, which the row counts above
    // cannot.
    const auto rows = provider->trackIds->findTrackIdRows({track.id});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(provider->points->select(rows[0].columnId), track.points);
    EXPECT_EQ(provider->alarms->select(rows[0].columnId), track.alarmEvents);
    EXPECT_EQ(provider->classifications->select(rows[0].columnId), track.classEvents);
}

// The same identity handed over again: its points are appended after the stored ones, whatever their count.
struct GrownTrackCase
{
    // The name labels the case, later holds the seconds of the second insert, and indexes holds
    // every point_index expected after both.
    const char* name;
    std::vector<int> later;
    std::vector<int> indexes;
};

using TracksInserterGrown = WithInserter<DialectCaseTest<GrownTrackCase>>;

TEST_P(TracksInserterGrown, PointsAndEventsAreAppendedAndTheSummaryRefreshed)
{
    provider->inserter->insert(makeTrack("t-1", {0, 1, 2}));
    Track grown = makeTrack("t-1", testCase().later);
    grown.objectClass = ObjectClass::CAR;
    // With its alarm events cleared, the second insert must leave the one stored alarm alone. Its
    // classification event is kept and equals the first one, yet is appended, so two rows are
    // expected there.
    grown.alarmEvents.clear();
    provider->inserter->insert(grown);

    EXPECT_EQ(rowCount("track_ids"), 1);
    EXPECT_EQ(rowCount("tracks"), 1);
    EXPECT_EQ(rowCount("alarms"), 1);
    EXPECT_EQ(rowCount("classifications"), 2);
    // Held to the end of the test, so it covers both queries below.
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
    // The duration stays 2 in all three cases, matching the first insert's points at seconds 0 to
    // 2. The single point at second 6 and the empty list must not reset it, although the object
    // class is replaced.
    EXPECT_EQ(summary->getInt(1), 2);
}

// Three points are stored before each case. In FewerThanStored the one new point gets index 3,
// which shows that numbering goes on from the stored count and not from the length of the new
// list; NoPoints must keep the old rows.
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
        // The inner block releases the lock before the insert, which needs the lock itself.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(db->createStatement()->execute("DROP TABLE " + table("classifications")));
    }
    LogCapture log;

    provider->inserter->insert(makeTrack("t-9", {0, 1}));

    EXPECT_EQ(log.count(appkit::logger::SeverityLevel::ERROR, "Insert classifications events into DB t-9"), 1)
        << log.dump();
    // The earlier steps had already written to the other tables when classifications failed, so
    // empty tables prove that the whole track was rolled back.
    expectNothingStored();
}

// A stored track's points are counted before its new ones are numbered; a new track has none to count.
TEST_P(TracksInserterTest, UnreadablePointCountRollsTheGrownTrackBack)
{
    const Track stored = makeTrack("t-8", {0, 1});
    ASSERT_TRUE(provider->inserter->insert(stored));
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        // Renaming the table breaks both the counting and the inserting of points, while track_ids
        // and tracks stay usable.
        ASSERT_TRUE(db->createStatement()->execute("ALTER TABLE " + table("points") + " RENAME TO points_gone"));
    }
    LogCapture log;

    Track grown = makeTrack("t-8", {2});
    grown.objectClass = ObjectClass::CAR;
    EXPECT_FALSE(provider->inserter->insert(grown));
    // A new track skips the count and gets as far as inserting its points. That is why the count
    // error is expected once for two failed inserts, and the points error is the one naming t-7.
    EXPECT_FALSE(provider->inserter->insert(makeTrack("t-7", {0})));

    EXPECT_EQ(log.count(appkit::logger::SeverityLevel::ERROR, "Retrieve points count from DB"), 1) << log.dump();
    EXPECT_EQ(log.count(appkit::logger::SeverityLevel::ERROR, "Insert track points into DB t-7"), 1);
    // One identity is left, so that of t-7 was undone. The class is still drone and not car, so
    // the summary of t-8 was not changed either.
    EXPECT_EQ(rowCount("track_ids"), 1);
    EXPECT_EQ(queryNumber("SELECT COUNT(*) FROM " + table("tracks") + " WHERE object_class = 'drone'"), 1);
}

// SQLite keeps no NaN (it binds as NULL, which the points refuse): that point is dropped, named in one ERROR,
// and the rest of the track stored. PostgreSQL stores NaN and infinity as they are.
TEST_P(TracksInserterTest, NotANumberCoordinateDropsThePointOnlyWhereItCannotBeStored)
{
    Track track = makeTrack("t-nan", {0, 1});
    track.points[1].coord.setLatitude(std::numeric_limits<double>::quiet_NaN());
    track.points[1].geometry.range = std::numeric_limits<double>::infinity();
    LogCapture log;

    // True means that the track was stored, even if one of its points was dropped on the way.
    EXPECT_TRUE(provider->inserter->insert(track));

    EXPECT_EQ(rowCount("tracks"), 1);
    if (dialect() == Dialect::Sqlite) {
        const auto errors = log.messages(appkit::logger::SeverityLevel::ERROR);
        ASSERT_EQ(errors.size(), 1u) << log.dump();
        EXPECT_NE(errors[0].find("Dropped one of the points the database refused: point 1 of track "),
                  std::string::npos)
            << errors[0];
        EXPECT_EQ(pointIndexes(), std::vector<int>{0});
    } else {
        EXPECT_EQ(rowCount("points"), 2);
        // PostgreSQL treats NaN as equal to itself, so a plain comparison finds the row.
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
    // The tables already exist through the fixture's provider, so this one needs no
    // initDataTables.
    TrackTablesProvider recorded(dialect(), &recording);
    recording.refuseLock(true);
    LogCapture log;

    recorded.inserter->insert(makeTrack("t-3", {0}));
    recording.refuseLock(false);

    EXPECT_TRUE(recording.preparedSql().empty());
    EXPECT_TRUE(log.messages(appkit::logger::SeverityLevel::ERROR).empty()) << log.dump();
    expectNothingStored();
}

// The 120 tracks make transactions of 50, 50 and 20, hence three begins and three commits. When a
// commit is refused, each track of that transaction must be reported as false, even though its own
// statements went through.
TEST_P(TracksInserterTest, BatchCommitsOncePerFiftyTracksAndAFailedCommitWritesNone)
{
    QList<Track> batch;
    for (int i = 0; i < 120; ++i) {
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid while makeTrack runs.
        batch << makeTrack(QString("t-%1").arg(i).toUtf8().constData(), {i});
    }
    RecordingDatabase recording(*db);
    TrackTablesProvider recorded(dialect(), &recording);
    TrackArchiveImpl archive(&recorded);

    EXPECT_EQ(archive.insert(batch), std::vector<bool>(120, true));
    EXPECT_EQ(recording.begins(), 3);
    EXPECT_EQ(recording.commits(), 3);
    EXPECT_EQ(rowCount("tracks"), 120);

    recording.refuseCommit(true);
    const QList<Track> refused{makeTrack("r-1", {0}), makeTrack("r-2", {1})};
    EXPECT_EQ(archive.insert(refused), (std::vector<bool>{false, false}));
    recording.refuseCommit(false);
    EXPECT_EQ(rowCount("tracks"), 120);
}

INSTANTIATE_TEST_SUITE_P(Dialects, TracksInserterTest, bothDialects(), [](const auto& info) {
    return std::string(dialectName(info));
});

// What one track costs in statements: a new track is looked up once and its identity insert tells the new column
// id, so neither a second lookup nor a count of points that cannot be there yet; a stored one is counted instead.
struct StatementsCase
{
    // The flag storedBefore says whether the track is inserted once before recording starts; kinds
    // lists the expected statements in the order they are prepared.
    const char* name;
    bool storedBefore;
    std::vector<std::string> kinds;
};

class TracksInserterStatements : public WithInserter<DialectCaseTest<StatementsCase>>
{
protected:
    // What each prepared text does.
    std::string kindOf(const std::string& sql) const
    {
        // The texts are matched by how they begin. Identity has two entries because one of its
        // forms is INSERT OR REPLACE.
        const std::pair<std::string, const char*> starts[] = {
            {"SELECT track_id, source", "lookup"},
            {"SELECT COUNT(*)", "count"},
            {"INSERT OR REPLACE INTO track_ids", "identity"},
            {"INSERT INTO " + table("track_ids"), "identity"},
            {"INSERT INTO " + table("tracks"), "summary"},
            {"INSERT INTO " + table("points"), "points"},
            {"INSERT INTO " + table("alarms"), "alarms"},
            {"INSERT INTO " + table("classifications"), "classifications"},
        };
        for (const auto& [start, kind] : starts) {
            if (sql.rfind(start, 0) == 0) {
                return kind;
            }
        }
        // Unknown SQL is returned whole, so an unexpected statement makes the comparison fail and
        // shows up in the message.
        return sql;
    }
};

TEST_P(TracksInserterStatements, NewTrackSkipsTheSecondLookupAndTheCount)
{
    if (testCase().storedBefore) {
        // Goes through the fixture's own provider, so these statements do not appear in the
        // recording.
        ASSERT_TRUE(provider->inserter->insert(makeTrack("t-1", {0, 1})));
    }
    RecordingDatabase recording(*db);
    TrackTablesProvider recorded(dialect(), &recording);

    ASSERT_TRUE(recorded.inserter->insert(makeTrack("t-1", {2, 3, 4})));

    std::vector<std::string> kinds;
    for (const auto& sql : recording.preparedSql()) {
        kinds.push_back(kindOf(sql));
    }
    // Texts are compared here, so points appears once even on SQLite, where that statement runs
    // three times; the executions are checked separately below.
    EXPECT_EQ(kinds, testCase().kinds);
    // 1 lookup, 1 identity insert or count, 1 summary, 3 points (one statement of arrays on PostgreSQL), 1 alarm,
    // 1 classification.
    EXPECT_EQ(recording.preparedExecutions(), dialect() == Dialect::Postgres ? 6 : 8);
    // The last index is the highest: two stored points and three new ones end at 4, three new ones
    // alone at 2.
    EXPECT_EQ(pointIndexes().back(), testCase().storedBefore ? 4 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, TracksInserterStatements,
    ::testing::Combine(bothDialects(),
                       ::testing::Values(StatementsCase{"New",
                                                        false,
                                                        {"lookup", "identity", "summary", "points", "alarms",
                                                         "classifications"}},
                                         StatementsCase{"Stored",
                                                        true,
                                                        {"lookup", "count", "summary", "points", "alarms",
                                                         "classifications"}})),
    dialectCaseName<StatementsCase>);

// A batch is written in transactions of up to 50 tracks, each track under a savepoint: a track that fails, by a
// statement or by an exception of a table, is lost alone and the others are committed.
struct BadTrackCase
{
    // The spoil function turns a good track into the bad one, and logged is the text that must
    // appear in exactly one ERROR.
    const char* name;
    std::function<void(Track&)> spoil;
    const char* logged;
};

using TracksInserterBatch = WithInserter<DialectCaseTest<BadTrackCase>>;

TEST_P(TracksInserterBatch, BadTrackIsLostAloneAndTheOthersAreCommittedTogether)
{
    // The view is created in the tests that read tracks back with archive.find; those that look at
    // the tables alone do without it.
    ASSERT_TRUE(provider->initViews());
    // The third track was stored before: its points are counted and numbered on in the same transaction.
    ASSERT_TRUE(provider->inserter->insert(makeTrack("t-3", {0})));
    Track bad = makeTrack("t-bad", {0, 1});
    testCase().spoil(bad);
    const QList<Track> batch{makeTrack("t-1", {0, 1}), bad, makeTrack("t-3", {5, 6}), makeTrack("t-2", {2})};
    RecordingDatabase recording(*db);
    TrackTablesProvider recorded(dialect(), &recording);
    TrackArchiveImpl archive(&recorded);
    LogCapture log;

    const std::vector<bool> written = archive.insert(batch);

    EXPECT_EQ(written, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(recording.begins(), 1);
    EXPECT_EQ(recording.commits(), 1);
    EXPECT_EQ(log.count(appkit::logger::SeverityLevel::ERROR, testCase().logged), 1) << log.dump();
    EXPECT_FALSE(archive.find(bad.id).track);
    EXPECT_EQ(rowCount("track_ids"), 3);
    EXPECT_EQ(rowCount("tracks"), 3);
    // Two points of t-1, one old and two new ones of t-3 and one of t-2 make six; the two of the
    // bad track are gone.
    EXPECT_EQ(rowCount("points"), 6);
    // The track t-3 is left out because the batch holds just its new points, while the database
    // also has the earlier one.
    for (const Track& stored : {batch[0], batch[3]}) {
        const auto found = archive.find(stored.id).track;
        ASSERT_TRUE(found) << stored.id.unique.toStdString();
        EXPECT_EQ(found->points, stored.points);
    }
    // This is 0, 1 from t-1, then 0, 1, 2 from t-3, whose new points follow the stored one, and 0
    // from t-2, all sorted together.
    EXPECT_EQ(pointIndexes(), (std::vector<int>{0, 0, 0, 1, 1, 2}));
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, TracksInserterBatch,
    ::testing::Combine(
        bothDialects(),
        ::testing::Values(
            // No database text: the summary's bind throws.
            BadTrackCase{"ClassWithoutText",
                         [](Track& track) { track.objectClass = static_cast<ObjectClass::Value>(9999); },
                         "Insert track into DB t-bad failed: "})),
    dialectCaseName<BadTrackCase>);

// Points the database refuses (no time) are dropped, each named once; the rest of their track is stored,
// numbered on without a gap, in the batch's one commit with the other tracks.
struct RefusedPointsCase
{
    // The places in refused are ascending, since the test expects the errors in that same order.
    const char* name;
    // Places of the bad track's points without a time; the first point's time is the track's own, which its row
    // needs.
    std::vector<int> refused;
    std::vector<int> indexes; // every stored point_index, ascending
};

using TracksInserterRefusals = WithInserter<DialectCaseTest<RefusedPointsCase>>;

TEST_P(TracksInserterRefusals, RefusedPointsAreDroppedAndTheTrackStored)
{
    ASSERT_TRUE(provider->initViews());
    Track bad = makeTrack("t-bad", {0, 1, 2, 3});
    for (const int place : testCase().refused) {
        bad.points[place].timestamp = QDateTime();
    }
    const QList<Track> batch{makeTrack("t-1", {0, 1}), bad, makeTrack("t-2", {2})};
    RecordingDatabase recording(*db);
    TrackTablesProvider recorded(dialect(), &recording);
    TrackArchiveImpl archive(&recorded);
    LogCapture log;

    EXPECT_EQ(archive.insert(batch), (std::vector<bool>{true, true, true}));

    EXPECT_EQ(recording.commits(), 1);
    EXPECT_EQ(rowCount("tracks"), 3);
    // With place 1 refused, the bad track keeps three points numbered 0, 1, 2. Together with 0, 1
    // of t-1 and 0 of t-2 that gives 0, 0, 0, 1, 1, 2.
    EXPECT_EQ(pointIndexes(), testCase().indexes);
    const auto errors = log.messages(appkit::logger::SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), testCase().refused.size()) << log.dump();
    for (std::size_t i = 0; i < errors.size(); ++i) {
        // The message names the place in the list handed over, not the stored index: SecondAndLast
        // reports points 1 and 3, although the stored indexes end at 1.
        EXPECT_NE(errors[i].find("Dropped one of the points the database refused: point "
                                 + std::to_string(testCase().refused[i]) + " of track "),
                  std::string::npos)
            << errors[i];
    }
    const auto found = archive.find(bad.id).track;
    ASSERT_TRUE(found);
    EXPECT_EQ(found->points.size(), 4 - static_cast<int>(testCase().refused.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, TracksInserterRefusals,
    ::testing::Combine(bothDialects(),
                       ::testing::Values(RefusedPointsCase{"Second", {1}, {0, 0, 0, 1, 1, 2}},
                                         RefusedPointsCase{"SecondAndLast", {1, 3}, {0, 0, 0, 1, 1}},
                                         RefusedPointsCase{"AllButTheFirst", {1, 2, 3}, {0, 0, 0, 1}})),
    dialectCaseName<RefusedPointsCase>);

} // namespace tracks_inserter_test
} // namespace qel::archive::dao::tests
