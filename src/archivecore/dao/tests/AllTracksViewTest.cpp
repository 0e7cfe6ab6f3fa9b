/*
 * Checks how the view over the track tables turns stored rows back into whole tracks, in both SQL
 * dialects. ViewFixture creates the tables and the view on one connection, and cases write either
 * through the inserter or table by table with storeRows(). Results are compared with tracks built
 * in memory, with the older ranking select, or with what a recording database saw. Events belong
 * to a point by having its exact time, which most of the expected counts rest on.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"
#include "TrackTablesProvider.h"

#include "archivecore/dao/psql/PsqlAllTracksView.h"
#include "archivecore/dao/sqlite/SqliteAllTracksView.h"

#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"

#include <gtest/gtest.h>

#include <functional>

namespace qel::archive::dao::tests {
namespace all_tracks_view_test {

using appkit::logger::SeverityLevel;
using qelcore::AlarmEvent;
using qelcore::AlarmLevel;
using qelcore::ClassificationEvent;
using qelcore::ConfirmationMark;
using qelcore::DeviceUnitType;
using qelcore::ObjectClass;
using qelcore::Track;
using qelcore::TrackId;

qelcore::TrackPoint viewPoint(int second)
{
    qelcore::TrackPoint point;
    point.timestamp = T0.addSecs(second).addMSecs(250);
    point.coord = QGeoCoordinate(55.5 + second / 100.0, 37.25 + second / 100.0, 150.0 + second);
    point.geometry = {1.0 + second, 2.0, 3.0, 4.0, 5.0 + second, 6.0, 7.0};
    point.velocity = {8.0, 9.0, 10.0, 11.0, 12.0 + second};
    point.meter = {13.0, 14.0 + second};
    return point;
}

// Only the unique part of the identity varies, so two calls with the same text describe the same
// track. Points keep the order of the given seconds, and the event lists stay empty for the case
// to fill.
Track viewTrack(const char* unique, const std::vector<int>& seconds)
{
    Track track;
    track.id = {3, unique, "unit-2", "radar-7"};
    for (int second : seconds) {
        track.points << viewPoint(second);
    }
    track.objectClass = ObjectClass::BOAT;
    track.priorityScore = 4.5;
    track.alarmLevel = AlarmLevel::MEDIUM;
    track.confirmMark = ConfirmationMark::UNPROCESSED;
    return track;
}

// Copies the time of the point, which is what makes the view attach the alarm to it. The score
// follows the index, so point 1 gives 2.5. The index has to lie within the track's points.
AlarmEvent alarmAt(const Track& track, int pointIndex, AlarmLevel::Value level)
{
    return {AlarmLevel::NONE, level, track.points[pointIndex].timestamp, 1.5 + pointIndex};
}

// The class is fixed to DRONE, so the unit and the time tell two classifications apart.
ClassificationEvent classificationAt(const Track& track, int pointIndex, DeviceUnitType::Value unit)
{
    return {ObjectClass::DRONE, unit, track.points[pointIndex].timestamp};
}

// The view with its tables on one connection, and the writes that lay out the cases' rows.
class ViewFixture : public DialectFixture
{
public:
    void setUpView(Dialect dialect)
    {
        setUpDialect(dialect);
        // An ASSERT inside setUpDialect() leaves just that helper, so the failure is checked again
        // before the provider is built on db.
        if (!db || ::testing::Test::HasFatalFailure()) {
            return;
        }
        provider = std::make_unique<TrackTablesProvider>(this->dialect(), db.get());
        // The view selects from the tables, so they are created first.
        ASSERT_TRUE(provider->initDataTables());
        ASSERT_TRUE(provider->initViews());
    }
    void tearDownView()
    {
        // The provider uses the connection and is released before it closes.
        provider.reset();
        tearDownDialect();
    }

    // Writes the rows of a track table by table, as they may stand after any history of writes.
    int storeRows(const Track& track, const QList<AlarmEvent>& alarms, const QList<ClassificationEvent>& classes)
    {
        // One lock covers the whole set of inserts, which therefore use the calls that expect it
        // to be held, such as ensureColumnId() without its own transaction.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        const auto columnId = provider->trackIds->ensureColumnId(track.id);
        EXPECT_TRUE(columnId);
        // EXPECT records the failure but goes on, and ASSERT cannot leave a function that returns
        // a value, so the check keeps an empty id from being read.
        if (!columnId) {
            return -1;
        }
        EXPECT_TRUE(provider->tracks->insert(track, *columnId));
        if (!track.points.isEmpty()) {
            EXPECT_TRUE(provider->points->insert(track.points, *columnId, 0));
        }
        if (!alarms.isEmpty()) {
            EXPECT_TRUE(provider->alarms->insert(alarms, *columnId));
        }
        if (!classes.isEmpty()) {
            EXPECT_TRUE(provider->classifications->insert(classes, *columnId));
        }
        return *columnId;
    }

    // Runs raw SQL to create states that the table classes would not write. ASSERT ends this
    // helper but not the calling case.
    void execute(const std::string& sql)
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(db->createStatement()->execute(sql)) << sql;
    }

    // Every stored track with its classification events (a classification count of 0 asks for them).
    QList<Track> findAllWithClassifications() const
    {
        qel::archive::core::TrackFilter filter;
        filter.classificationCount = 0;
        return provider->view->find(filter);
    }

    std::unique_ptr<TrackTablesProvider> provider;
};

class AllTracksViewTest : public ::testing::TestWithParam<Dialect>, public ViewFixture
{
protected:
    void SetUp() override
    {
        setUpView(GetParam());
    }
    void TearDown() override
    {
        tearDownView();
    }
};

TEST_P(AllTracksViewTest, NewAndGrownTracksComeBackWholeThroughTheInserter)
{
    Track first = viewTrack("t-1", {0, 1, 2});
    first.alarmEvents << alarmAt(first, 1, AlarmLevel::HIGH);
    first.classEvents << classificationAt(first, 0, DeviceUnitType::RADAR)
                      << classificationAt(first, 2, DeviceUnitType::CAMERA);
    provider->inserter->insert(first);
    // The same identity with two more points makes the inserter extend the stored track instead of
    // starting another.
    Track later = viewTrack("t-1", {3, 4});
    later.alarmEvents << alarmAt(later, 1, AlarmLevel::CRITICAL);
    later.classEvents << classificationAt(later, 0, DeviceUnitType::COMBINER);
    provider->inserter->insert(later);

    // The expected track starts as a copy of the first part and gains the five points and two
    // alarms in order. Classifications are cleared for the lookup by identity and put back for the
    // search that asks for them.
    Track whole = first;
    whole.points << later.points;
    whole.alarmEvents << later.alarmEvents;
    whole.classEvents.clear();

    const auto found = provider->view->find(first.id);
    ASSERT_TRUE(found);
    // Looked up by identity, a track comes without its classification events.
    EXPECT_EQ(*found, whole);

    whole.classEvents << first.classEvents << later.classEvents;
    const QList<Track> all = findAllWithClassifications();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first(), whole);
}

TEST_P(AllTracksViewTest, UnknownIdentityFindsNoTrack)
{
    storeRows(viewTrack("t-1", {0}), {}, {});
    // Each identity differs from the stored one in exactly one part: source, unique text, unit or
    // device. A lookup that ignored any of them would find the track here.
    for (const TrackId& other : {TrackId{4, "t-1", "unit-2", "radar-7"}, TrackId{3, "t-2", "unit-2", "radar-7"},
                                 TrackId{3, "t-1", "unit-3", "radar-7"}, TrackId{3, "t-1", "unit-2", "radar-8"}}) {
        EXPECT_FALSE(provider->view->find(other)) << other.unique.toStdString() << " " << other.unit.toStdString()
                                                  << " " << other.device.toStdString();
    }
    // The full match succeeds, so the misses above are not due to a track that was never stored.
    EXPECT_TRUE(provider->view->find(TrackId{3, "t-1", "unit-2", "radar-7"}));
}

// How the flat rows of the view fold into tracks.
struct FoldCase
{
    const char* name;
    // Stores the rows and gives the tracks expected back, newest first, with classification events.
    std::function<QList<Track>(ViewFixture&)> store;
};

// Runs one body over every pairing of dialect and fold case. The case receives the fixture itself
// and writes its rows through it.
class AllTracksViewFolding : public ::testing::TestWithParam<std::tuple<Dialect, FoldCase>>, public ViewFixture
{
protected:
    void SetUp() override
    {
        setUpView(std::get<0>(GetParam()));
    }
    void TearDown() override
    {
        tearDownView();
    }
};

const FoldCase foldCases[] = {
    {"PointsWithoutEvents",
     [](ViewFixture& test) {
         const Track track = viewTrack("t-1", {0, 1});
         test.storeRows(track, {}, {});
         return QList<Track>{track};
     }},
    {"SummaryWithoutPointsIsNotATrack",
     [](ViewFixture& test) {
         // This track has an identity and a summary but no points, so it has no row to fold and
         // must not appear beside the second one.
         test.storeRows(viewTrack("t-0", {}), {}, {});
         const Track track = viewTrack("t-1", {5});
         test.storeRows(track, {}, {});
         return QList<Track>{track};
     }},
    {"TwoClassificationsAtOnePointGiveOnePoint",
     [](ViewFixture& test) {
         // Both classifications hang on point 1, so the joined rows are three for two points.
         // Folding has to notice the repeated point and still keep both events.
         Track track = viewTrack("t-1", {0, 1});
         track.classEvents << classificationAt(track, 1, DeviceUnitType::RADAR)
                           << classificationAt(track, 1, DeviceUnitType::CAMERA);
         test.storeRows(track, {}, track.classEvents);
         return QList<Track>{track};
     }},
    {"TwoAlarmsAtOnePointGiveTheFirstRowsAlarmAndTheClassificationTwice",
     [](ViewFixture& test) {
         Track track = viewTrack("t-1", {0});
         const AlarmEvent high = alarmAt(track, 0, AlarmLevel::HIGH);
         const AlarmEvent low = alarmAt(track, 0, AlarmLevel::MEDIUM);
         const ClassificationEvent radar = classificationAt(track, 0, DeviceUnitType::RADAR);
         // Two alarms and one classification at one point join into two rows. Each row brings the
         // classification, so it is expected twice, while the point takes the alarm of its first
         // row alone.
         test.storeRows(track, {high, low}, {radar});
         Track expected = track;
         expected.classEvents << radar << radar;
         // Both alarms share the point's time: one of the two rows is first, the other is dropped.
         const auto found = test.findAllWithClassifications();
         // The expectation adopts whichever alarm was found. If none or several came back it stays
         // without one, and the comparison in the test body fails as it should.
         if (!found.isEmpty() && found.first().alarmEvents.size() == 1) {
             expected.alarmEvents << found.first().alarmEvents.first();
             EXPECT_TRUE(expected.alarmEvents.first() == high || expected.alarmEvents.first() == low);
         }
         return QList<Track>{expected};
     }},
    {"EventsAtTimesWithoutAPointAreNotRead",
     [](ViewFixture& test) {
         Track track = viewTrack("t-1", {0, 2});
         // Points lie at 0.250 s and 2.250 s after T0. The alarm falls at 1.250 s and the
         // classification at 2.251 s, so even one millisecond off a point leaves an event out.
         AlarmEvent between = alarmAt(track, 0, AlarmLevel::HIGH);
         between.timestamp = between.timestamp.addSecs(1);
         ClassificationEvent after = classificationAt(track, 1, DeviceUnitType::RADAR);
         after.timestamp = after.timestamp.addMSecs(1);
         test.storeRows(track, {between}, {after});
         return QList<Track>{track};
     }},
    {"TracksNewestFirstThenByColumnId",
     [](ViewFixture& test) {
         const Track older = viewTrack("t-old", {0, 1});
         const Track newer = viewTrack("t-new", {10});
         const Track sameTimeLater = viewTrack("t-same", {10});
         // The oldest track is stored first and expected last. The two tracks that end at second
         // 10 tie on time, so their column ids decide, and those grow in the order of storing.
         test.storeRows(older, {}, {});
         test.storeRows(newer, {}, {});
         test.storeRows(sameTimeLater, {}, {});
         return QList<Track>{newer, sameTimeLater, older};
     }},
    {"PointsInIndexOrderWhateverTheirTimes",
     [](ViewFixture& test) {
         // Points arrive as the radar sends them; the stored index, not the time, keeps their order.
         const Track track = viewTrack("t-1", {3, 1, 2});
         test.storeRows(track, {}, {});
         return QList<Track>{track};
     }},
};

TEST_P(AllTracksViewFolding, RowsFoldIntoTracks)
{
    // The case has to run first, since calling store both writes the rows and yields the tracks to
    // expect.
    const QList<Track> expected = std::get<1>(GetParam()).store(*this);
    EXPECT_EQ(findAllWithClassifications(), expected);
}

// Combine pairs the dialects with the cases, and the name joins both parts so that a failure tells
// which pair it was.
INSTANTIATE_TEST_SUITE_P(View, AllTracksViewFolding, ::testing::Combine(bothDialects(), ::testing::ValuesIn(foldCases)),
                         [](const auto& info) {
                             return std::string(testsupport::toString(std::get<0>(info.param))) + "_"
                                 + std::get<1>(info.param).name;
                         });

TEST_P(AllTracksViewTest, UnreadableSummaryIsLoggedAndTheTrackStaysWhole)
{
    const Track track = viewTrack("t-1", {0, 1, 2});
    storeRows(track, {}, {});
    // The text is written past the table class, as no level of the enum would produce it.
    execute("UPDATE " + table("tracks") + " SET level = 'no-such-level'");
    LogCapture log;

    const auto found = provider->view->find(track.id);

    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, track.id);
    EXPECT_EQ(found->objectClass, track.objectClass);
    EXPECT_EQ(found->points, track.points);
    // An unreadable level leaves the alarm level at NONE while the object class and points still
    // load. The track has three points but the error is logged once, so it is reported per track
    // and not per row.
    EXPECT_EQ(found->alarmLevel, AlarmLevel::NONE);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Error load track: "), 1) << log.dump();
}

TEST_P(AllTracksViewTest, UnreadableAlarmIsSkippedAndTheRestLoaded)
{
    Track track = viewTrack("t-1", {0, 1});
    const AlarmEvent good = alarmAt(track, 1, AlarmLevel::HIGH);
    storeRows(track, {alarmAt(track, 0, AlarmLevel::MEDIUM), good}, {});
    // Only the alarm at point 0 has the level medium, so the one at point 1 stays readable.
    execute("UPDATE " + table("alarms") + " SET alarm_current_level = 'bad' WHERE alarm_current_level = 'medium'");
    LogCapture log;

    const auto found = provider->view->find(track.id);

    ASSERT_TRUE(found);
    track.alarmEvents << good;
    // The comparison covers the whole track: the bad alarm disappears, but the point it belonged
    // to has to remain.
    EXPECT_EQ(*found, track);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Error load alarm: "), 1) << log.dump();
}

TEST_P(AllTracksViewTest, DuplicateIdentityRowsGiveTheNewestTrack)
{
    if (dialect() == Dialect::Postgres) {
        GTEST_SKIP() << "a unique index keeps one row per identity here";
    }
    const Track older = viewTrack("t-1", {0});
    const Track newer = viewTrack("t-1", {7, 8});
    storeRows(older, {}, {});
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        // insert() adds a row without looking the identity up, which is how two rows for one
        // identity arise on SQLite, where the index is not unique.
        ASSERT_TRUE(provider->trackIds->insert(newer.id));
    }
    const auto ids = provider->trackIds->findTrackIdRows({newer.id});
    ASSERT_EQ(ids.size(), 2u);
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        // Ids grow with each insert, so the larger one belongs to the row just added; the smaller
        // already carries the older track.
        const int second = std::max(ids[0].columnId, ids[1].columnId);
        ASSERT_TRUE(provider->tracks->insert(newer, second));
        ASSERT_TRUE(provider->points->insert(newer.points, second, 0));
    }

    const auto found = provider->view->find(newer.id);

    ASSERT_TRUE(found);
    // The older track has its point at second 0 and the newer at 7 and 8. Getting exactly the
    // latter shows that the lookup picks one row and does not merge both.
    EXPECT_EQ(found->points, newer.points);
}

TEST_P(AllTracksViewTest, InitRebuildsTheViewFromTheCurrentTables)
{
    const Track track = viewTrack("t-1", {0});
    storeRows(track, {}, {});
    execute(dialect() == Dialect::Sqlite ? "DROP VIEW v_all_tracks" : "DROP VIEW qel_archive.v_all_tracks");
    // With the view gone the lookup gives no track although the tables still hold it, so the later
    // success is due to init() alone.
    EXPECT_FALSE(provider->view->find(track.id));

    // The first call creates the missing view and the second meets an existing one; both have to
    // succeed.
    ASSERT_TRUE(provider->view->init());
    ASSERT_TRUE(provider->view->init());
    EXPECT_TRUE(provider->view->find(track.id));
}

// A row's point time is read once, whatever the row adds: on SQLite every read parses the stored text again.
TEST_P(AllTracksViewTest, EachRowsPointTimeIsReadOnce)
{
    const Track track = viewTrack("t-1", {0, 1, 2});
    // Joined, these give four rows for three points, because point 2 has two classifications.
    // Reading the time per joined row would therefore count four.
    storeRows(track, {alarmAt(track, 1, AlarmLevel::HIGH)},
              {classificationAt(track, 2, DeviceUnitType::RADAR), classificationAt(track, 2, DeviceUnitType::CAMERA)});
    RecordingDatabase recording(*db);
    // A second provider works on the existing tables through the recorder, so it needs no creation
    // step, and the writes above are not counted.
    TrackTablesProvider recorded(dialect(), &recording);
    qel::archive::core::TrackFilter filter;
    filter.classificationCount = 0;

    const auto found = recorded.view->find(filter);

    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found.first().points, track.points);
    EXPECT_EQ(found.first().alarmEvents.size(), 1);
    EXPECT_EQ(found.first().classEvents.size(), 2);
    // Once per point: the events take their point's time, and the page reads a point's row once, not once per
    // event at its time as the view's rows came.
    EXPECT_EQ(recording.dateTimeReads(), 3);
    // Nor does it number the view's rows per point.
    for (const std::string& sql : recording.preparedSql()) {
        EXPECT_EQ(sql.find("DENSE_RANK"), std::string::npos) << sql;
    }
}

// The view's ranking select folded by loadTracks: how a page was read before, the reference of the page's own
// statements.
template <class View>
class RankingSelect : public View
{
public:
    using View::View;

    // The bind names are made on the statement first, since the SQL text and bindValues() both use
    // them and have to agree. The lock is held until loadTracks() has read the last row. Members
    // are reached through this-> because the base is a template parameter.
    QList<Track> read(const qel::archive::core::TrackFilter& filter) const
    {
        const auto lock = this->getDb()->lockConnection(QEL_SOURCE_LOCATION());
        const auto statement = this->getDb()->createStatement();
        const auto names = View::makeBindNames(*statement, filter);
        const std::string sql = this->prepareSelectQuery(
            this->makeSearchFilter(names, filter), this->makeClassificationColumns(filter.classificationCount),
            this->makeOrderSqlStatement(), this->makeFilterPosition(names, filter));
        EXPECT_TRUE(statement->prepare(sql)) << sql;
        this->bindValues(*statement, names, filter);
        const auto result = statement->runSelect();
        return View::loadTracks(*result);
    }
};

// Gives the reference result for a dialect, so the cases can compare without naming the view
// class.
QList<Track> rankingSelect(Dialect dialect, qel::db::Database* db, const qel::archive::core::TrackFilter& filter)
{
    if (dialect == Dialect::Sqlite) {
        return RankingSelect<sqlite::SqliteAllTracksView>(db).read(filter);
    }
    return RankingSelect<psql::PsqlAllTracksView>(db).read(filter);
}

// A long track with events at some of its points' times (one point time repeated at once and one later, two
// classifications with an alarm at one time, events at times without a point) beside two short ones: every page
// holds what the view's ranking select gave, points in order, events, tracks and paging.
TEST_P(AllTracksViewTest, LongTrackAndPagesComeBackAsTheRankingSelectGave)
{
    constexpr int longPoints = 3000;
    std::vector<int> seconds;
    for (int i = 0; i < longPoints; ++i) {
        // The long track starts at second 100, later than any point of the two short tracks, which
        // makes it the newest and places it first.
        seconds.push_back(100 + i);
    }
    // Point 11 takes the time of point 10, its direct neighbour, and point 2000 that of point 20,
    // far earlier in the track. The first pair tests a repeat in adjacent rows, the second a time
    // that returns later.
    seconds[11] = seconds[10];
    seconds[2000] = seconds[20];
    Track longTrack = viewTrack("t-long", seconds);
    QList<AlarmEvent> alarms;
    QList<ClassificationEvent> classes;
    // The steps of 97 and 61 spread events over the track without touching points 10, 11, 20 or
    // 2000, whose events are added by hand below. They give 31 alarms and 50 classifications.
    for (int i = 0; i < longPoints; i += 97) {
        alarms << alarmAt(longTrack, i, i % 2 == 0 ? AlarmLevel::HIGH : AlarmLevel::MEDIUM);
    }
    for (int i = 5; i < longPoints; i += 61) {
        classes << classificationAt(longTrack, i, DeviceUnitType::RADAR);
    }
    alarms << alarmAt(longTrack, 10, AlarmLevel::HIGH) << alarmAt(longTrack, 20, AlarmLevel::MEDIUM);
    classes << classificationAt(longTrack, 10, DeviceUnitType::CAMERA) << classificationAt(longTrack, 20, DeviceUnitType::RADAR)
            << classificationAt(longTrack, 20, DeviceUnitType::CAMERA);
    // This alarm lies 1 ms after point 30 and the classification 3 ms after point 31. No point has
    // those times, so neither may appear in a result.
    AlarmEvent between = alarmAt(longTrack, 30, AlarmLevel::HIGH);
    between.timestamp = between.timestamp.addMSecs(1);
    ClassificationEvent after = classificationAt(longTrack, 31, DeviceUnitType::CAMERA);
    after.timestamp = after.timestamp.addMSecs(3);
    alarms << between;
    classes << after;
    storeRows(longTrack, alarms, classes);
    Track older = viewTrack("t-older", {1, 2, 3});
    storeRows(older, {alarmAt(older, 1, AlarmLevel::MEDIUM)}, {classificationAt(older, 2, DeviceUnitType::RADAR)});
    storeRows(viewTrack("t-oldest", {0}), {}, {});

    // The filters cover the defaults, all tracks with classifications, a single track from the
    // middle, the first two with classifications, an offset without a count, and an offset equal
    // to the number of tracks, which has to give an empty page.
    std::vector<qel::archive::core::TrackFilter> filters(6);
    filters[1].classificationCount = 0;
    filters[2].offset = 1;
    filters[2].count = 1;
    filters[3].count = 2;
    filters[3].classificationCount = 0;
    filters[4].offset = 2;
    filters[5].offset = 3;
    // Every page is compared with the ranking select on the same rows. In the message -1 stands
    // for a value that is not set.
    for (const auto& filter : filters) {
        const QList<Track> reference = rankingSelect(dialect(), db.get(), filter);
        const QList<Track> found = provider->view->find(filter);
        EXPECT_EQ(found, reference) << "offset " << filter.offset.value_or(-1) << " count "
                                    << filter.count.value_or(-1);
    }
    const QList<Track> all = provider->view->find(filters[1]);
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0].id.unique, "t-long");
    EXPECT_EQ(all[1].id.unique, "t-older");
    EXPECT_EQ(all[2].id.unique, "t-oldest");
    // The point right after its twin is taken once; the later one with its time again.
    EXPECT_EQ(all[0].points.size(), longPoints - 1);
    // An alarm once per taken point at its time (the one at the later twin twice, the one between points never);
    // a classification once per point at its time (the twins' twice), none between points.
    EXPECT_EQ(all[0].alarmEvents.size(), alarms.size() - 1 + 1);
    // 54 classifications were stored. One is lost between points, the one at point 10 counts again
    // through point 11, and the two at point 20 come again at point 2000, which gives 56.
    EXPECT_EQ(all[0].classEvents.size(), classes.size() - 1 + 1 + 2);
    EXPECT_TRUE(provider->view->find(filters[5]).isEmpty());
}

// Each way of reading has its own empty answer when the lock is refused: no track, an empty list,
// a count of 0 and no ids.
TEST_P(AllTracksViewTest, WithoutTheLockNothingIsRead)
{
    const Track track = viewTrack("t-1", {0});
    storeRows(track, {}, {});
    // The rows are written through the real connection beforehand, so an empty answer cannot come
    // from empty tables.
    RecordingDatabase recording(*db);
    TrackTablesProvider recorded(dialect(), &recording);
    recording.refuseLock(true);

    EXPECT_FALSE(recorded.view->find(track.id));
    EXPECT_TRUE(recorded.view->find(qel::archive::core::TrackFilter()).isEmpty());
    EXPECT_EQ(recorded.view->count(qel::archive::core::TrackFilter()), 0);
    EXPECT_TRUE(recorded.view->findIds(qel::archive::core::TrackFilter()).empty());
    if (dialect() == Dialect::Sqlite) {
        EXPECT_FALSE(recorded.view->init());
    }
    recording.refuseLock(false);
    // The results alone could also come from failed queries; the empty record shows that no
    // statement was even prepared.
    EXPECT_TRUE(recording.preparedSql().empty());
}

INSTANTIATE_TEST_SUITE_P(Dialects, AllTracksViewTest, bothDialects(), [](const auto& info) {
    return std::string(dialectName(info));
});

} // namespace all_tracks_view_test
} // namespace qel::archive::dao::tests
