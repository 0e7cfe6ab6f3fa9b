/*
 * Seeds an archive with five tracks and checks searching, counting, paging, bulk marking and
 * ageing out through the provider's view, on SQLite and PostgreSQL. Seeds become tracks in
 * seedTrack, go in through the inserter, and come back from the view as a text of one-letter
 * identities such as "edcba", so order and number are checked in one comparison. Filter cases pair
 * a function that fills a TrackFilter with the expected text, and the same cases run again on an
 * archive that also holds a copy of each track without points. setUpArchive has to finish before a
 * test uses provider.
 */
#include "DaoTestSupport.h"
#include "TrackTablesProvider.h"

#include "core/db/qtbase/SqlStatement.h"

#include <QGeoPolygon>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace qel::archive::dao::tests {
namespace track_search_test {

using appkit::logger::SeverityLevel;
using qel::archive::core::TrackFilter;
using qelcore::AlarmLevel;
using qelcore::ConfirmationMark;
using qelcore::DeviceUnitType;
using qelcore::ObjectClass;
using qelcore::Track;

// One track of the seeded archive.
struct Seed
{
    // One letter in the seeds, so the length of a joined text equals the number of tracks. The
    // pointer does not own its text, which must live until seedTrack has run.
    const char* unique;
    const char* device;
    ObjectClass::Value objectClass;
    double priority;
    // The level of the track itself, independent of its alarm events: c is CRITICAL without an
    // event, while e has three CRITICAL events and the level NONE. Alarm filters look at both.
    AlarmLevel::Value level;
    ConfirmationMark::Value mark;
    int startMinutes;                          // after T0
    std::vector<int> pointSeconds;             // after the start
    std::vector<AlarmLevel::Value> alarms;     // one per point, from the first
    std::vector<DeviceUnitType::Value> units;  // one classification per point, from the first
    // Place of the first point; each later one lies 0.001 degrees further north.
    QGeoCoordinate where;
};

// Newest first: e, d, c, b, a.
const std::vector<Seed> seeds = {
    {"a", "radar-1", ObjectClass::DRONE, 10, AlarmLevel::HIGH, ConfirmationMark::UNPROCESSED, 0, {0, 60},
     {AlarmLevel::HIGH, AlarmLevel::HIGH}, {DeviceUnitType::RADAR, DeviceUnitType::RADAR}, {55.0, 37.0}},
    {"b", "radar-1", ObjectClass::CAR, 20, AlarmLevel::NONE, ConfirmationMark::CONFIRMED, 60, {0, 10},
     {AlarmLevel::MEDIUM}, {DeviceUnitType::CAMERA}, {56.0, 38.0}},
    {"c", "radar-2", ObjectClass::DRONE, 30, AlarmLevel::CRITICAL, ConfirmationMark::REJECTED, 120, {0, 300}, {}, {},
     {55.0, 37.0}},
    {"d", "radar-2", ObjectClass::HUMAN, 5, AlarmLevel::MEDIUM, ConfirmationMark::UNPROCESSED, 180, {0, 15, 30}, {},
     {DeviceUnitType::RADAR, DeviceUnitType::CAMERA, DeviceUnitType::COMBINER}, {57.0, 39.0}},
    {"e", "radar-3", ObjectClass::TRUCK, 15, AlarmLevel::NONE, ConfirmationMark::UNPROCESSED, 24 * 60, {0, 0, 0},
     {AlarmLevel::CRITICAL, AlarmLevel::CRITICAL, AlarmLevel::CRITICAL}, {}, {55.0, 37.0}},
};

// Gives an equal track each time for the same seed, so a test can rebuild the expected track and
// compare it whole with the one read back.
Track seedTrack(const Seed& seed)
{
    Track track;
    track.id = {1, seed.unique, "unit-1", seed.device};
    track.objectClass = seed.objectClass;
    track.priorityScore = seed.priority;
    track.alarmLevel = seed.level;
    track.confirmMark = seed.mark;
    // For e the start is 24 * 60 = 1440 minutes, that is 86400 seconds or one day after T0, which
    // makes it the newest.
    const QDateTime start = T0.addSecs(60LL * seed.startMinutes);
    // The index is added as milliseconds, so e's three points lie at 0, 1 and 2 ms and b lasts
    // 10.001 s. The case with a maximum of 10 seconds still expects b.
    for (std::size_t i = 0; i < seed.pointSeconds.size(); ++i) {
        qelcore::TrackPoint point;
        // Points of one second differ by a millisecond, so that each has its own time.
        point.timestamp = start.addSecs(seed.pointSeconds[i]).addMSecs(static_cast<int>(i));
        point.coord = QGeoCoordinate(seed.where.latitude() + 0.001 * i, seed.where.longitude(), 100.0);
        track.points << point;
    }
    // Event i takes the time of point i, so a seed must not list more alarms than points. Fewer
    // are fine: b has two points and one alarm.
    for (std::size_t i = 0; i < seed.alarms.size(); ++i) {
        track.alarmEvents << qelcore::AlarmEvent{AlarmLevel::NONE, seed.alarms[i],
                                                 track.points[static_cast<int>(i)].timestamp, 1.0};
    }
    // The same bound holds here: at most one classification for each point.
    for (std::size_t i = 0; i < seed.units.size(); ++i) {
        track.classEvents << qelcore::ClassificationEvent{seed.objectClass, seed.units[i],
                                                          track.points[static_cast<int>(i)].timestamp};
    }
    return track;
}

// A square of about 2 km around a place.
qel::geo::core::BlankZone squareAround(double latitude, double longitude)
{
    // In degrees. The seeded places lie a whole degree apart and a track moves at most 0.002
    // degrees, so a square takes all points of one place and none of another.
    const double d = 0.01;
    QGeoPolygon area({{latitude - d, longitude - d},
                      {latitude - d, longitude + d},
                      {latitude + d, longitude + d},
                      {latitude + d, longitude - d}});
    return qel::geo::core::BlankZone(area, Qt::red);
}

// Two corners enclose no area. Such a zone must match nothing, even though the place of a, c and e
// lies on the line, and must not spoil a good zone beside it.
qel::geo::core::BlankZone lineZone()
{
    return qel::geo::core::BlankZone(QGeoPolygon({{55.0, 36.9}, {55.0, 37.1}}), Qt::red);
}

class SearchFixture : public DialectFixture
{
public:
    void setUpArchive(Dialect dialect)
    {
        setUpDialect(dialect);
        // A failed ASSERT in setUpDialect returns from that method alone. Stopping here leaves
        // provider null, which tearDownArchive copes with.
        if (!db || ::testing::Test::HasFatalFailure()) {
            return;
        }
        // The parameter hides the fixture's method of the same name, hence this->.
        provider = std::make_unique<TrackTablesProvider>(this->dialect(), db.get());
        ASSERT_TRUE(provider->initDataTables());
        ASSERT_TRUE(provider->initViews());
        for (const Seed& seed : seeds) {
            provider->inserter->insert(seedTrack(seed));
        }
        // The loop does not look at how each insert went, so this count is what stops a test from
        // running on a half-filled archive.
        ASSERT_EQ(rowCount("tracks"), static_cast<long long>(seeds.size()));
        // findIds answers with bare column ids, whose values depend on the database. This map
        // leads them back to the letters of the seeds.
        for (const auto& row : provider->trackIds->findTrackIdRows(allIds())) {
            uniqueOf[row.columnId] = row.trackId.unique.toStdString();
        }
    }
    void tearDownArchive()
    {
        // The provider was built on db's pointer, so it goes before the database.
        provider.reset();
        tearDownDialect();
    }

    static std::vector<qelcore::TrackId> allIds()
    {
        std::vector<qelcore::TrackId> ids;
        for (const Seed& seed : seeds) {
            ids.push_back(seedTrack(seed).id);
        }
        return ids;
    }

    // The tracks' identities in the order found, as one text ("edcba").
    static std::string uniques(const QList<Track>& tracks)
    {
        std::string text;
        for (const Track& track : tracks) {
            text += track.id.unique.toStdString();
        }
        return text;
    }

    // The column ids' identities, sorted: findIds promises no order.
    std::string sortedUniques(const std::vector<int>& columnIds) const
    {
        std::string text;
        for (int id : columnIds) {
            const auto found = uniqueOf.find(id);
            // An id outside the seeds adds a question mark instead of being skipped, so the
            // comparison fails and shows that something extra was found.
            text += found == uniqueOf.end() ? "?" : found->second;
        }
        std::sort(text.begin(), text.end());
        return text;
    }

    std::unique_ptr<TrackTablesProvider> provider;
    std::map<int, std::string> uniqueOf;
};

struct FilterCase
{
    const char* name;
    // Receives a default filter and sets the fields of its case; whatever it leaves alone sets no
    // condition.
    std::function<void(TrackFilter&)> set;
    // Kept apart from the PostgreSQL text so that a case can state a difference between the
    // dialects.
    std::string sqlite;   // the matching tracks, newest first
    std::string postgres; // the same
};

// Combine pairs each filter case with each dialect, and the archive is seeded anew for each pair.
class TrackSearchFilters : public ::testing::TestWithParam<std::tuple<Dialect, FilterCase>>, public SearchFixture
{
protected:
    void SetUp() override
    {
        setUpArchive(std::get<0>(GetParam()));
    }
    void TearDown() override
    {
        tearDownArchive();
    }
};

// For cases where both dialects must give the same tracks, so the expected text is written once.
FilterCase same(const char* name, std::function<void(TrackFilter&)> set, const char* expected)
{
    return {name, std::move(set), expected, expected};
}

// Hours 1, 2 and 3 fall exactly on the starts of b, c and d, which is what lets the cases test
// whether a bound is inclusive.
const QDateTime hour(int hours)
{
    return T0.addSecs(3600LL * hours);
}

// To work out an expected text, go through the seeds from e back to a. Alarm level MEDIUM gives
// "db": d by its own level, b by its event. Maximum time hour(2) gives "cba": c starts exactly
// then and is taken although its last point comes five minutes later, so the start is what counts.
// The functions run inside the test, so T0 is not read while the array is being built.
const FilterCase filterCases[] = {
    same("Empty", [](TrackFilter&) {}, "edcba"),
    same("OneDevice", [](TrackFilter& f) { f.deviceIds = {"radar-2"}; }, "dc"),
    same("TwoDevices", [](TrackFilter& f) { f.deviceIds = {"radar-1", "radar-3"}; }, "eba"),
    same("UnknownDevice", [](TrackFilter& f) { f.deviceIds = {"radar-9"}; }, ""),
    same("ObjectClasses", [](TrackFilter& f) { f.objectClasses = {ObjectClass::DRONE, ObjectClass::CAR}; }, "cba"),
    same("MinTimestampIsInclusive", [](TrackFilter& f) { f.minTimestamp = hour(1); }, "edcb"),
    same("MaxTimestampIsInclusive", [](TrackFilter& f) { f.maxTimestamp = hour(2); }, "cba"),
    same("TimeRange",
         [](TrackFilter& f) {
             // Both ends count: b starts at hour 1 and d at hour 3, while a at hour 0 and e at
             // hour 24 fall outside.
             f.minTimestamp = hour(1);
             f.maxTimestamp = hour(3);
         },
         "dcb"),
    same("MinPriority", [](TrackFilter& f) { f.minPriorityScore = 15; }, "ecb"),
    same("MaxPriority", [](TrackFilter& f) { f.maxPriorityScore = 10; }, "da"),
    same("AlarmLevelOfEventsOrOfTheTrack", [](TrackFilter& f) { f.alarmLevels = {AlarmLevel::MEDIUM}; }, "db"),
    same("AlarmLevelHigh", [](TrackFilter& f) { f.alarmLevels = {AlarmLevel::HIGH}; }, "a"),
    same("MinAlarmEvents", [](TrackFilter& f) { f.minAlarmEventsCount = 2; }, "ea"),
    same("MinAlarmEventsZeroStillAsksForOne", [](TrackFilter& f) { f.minAlarmEventsCount = 0; }, "eba"),
    same("AlarmLevelWithCount",
         [](TrackFilter& f) {
             // The count binds the events, not the track's own level: e comes in by its three
             // CRITICAL events, c by its level with no event at all.
             f.alarmLevels = {AlarmLevel::CRITICAL};
             f.minAlarmEventsCount = 3;
         },
         "ec"),
    same("MinDuration", [](TrackFilter& f) { f.minDuration = std::chrono::seconds(60); }, "ca"),
    same("MaxDuration", [](TrackFilter& f) { f.maxDuration = std::chrono::seconds(10); }, "eb"),
    same("DurationBeyond32Bits", [](TrackFilter& f) { f.maxDuration = std::chrono::seconds(1LL << 33); }, "edcba"),
    same("ConfirmationMarks",
         [](TrackFilter& f) { f.confirmationMarks = {ConfirmationMark::CONFIRMED, ConfirmationMark::REJECTED}; },
         "cb"),
    same("ClassificationSource", [](TrackFilter& f) { f.classificationSources = {DeviceUnitType::CAMERA}; }, "db"),
    same("ClassificationCount", [](TrackFilter& f) { f.classificationCount = 2; }, "da"),
    same("ClassificationCountZeroAloneSetsNoCondition", [](TrackFilter& f) { f.classificationCount = 0; },
         "edcba"),
    same("ClassificationCountZeroWithSource",
         [](TrackFilter& f) {
             // Zero does not switch the source off: a track still needs an event from it, and d
             // has the one COMBINER event.
             f.classificationCount = 0;
             f.classificationSources = {DeviceUnitType::COMBINER};
         },
         "d"),
    same("ClassificationSourceWithCount",
         [](TrackFilter& f) {
             // The count applies to events of the given source. Track a has two from RADAR; d has
             // three events but one from RADAR, so it stays out.
             f.classificationSources = {DeviceUnitType::RADAR};
             f.classificationCount = 2;
         },
         "a"),
    same("DeviceAndClass",
         [](TrackFilter& f) {
             // Different fields must all hold: radar-1 has a and b, DRONE is a and c, which leaves
             // a.
             f.deviceIds = {"radar-1"};
             f.objectClasses = {ObjectClass::DRONE};
         },
         "a"),
    same("DevicePriorityAndTime",
         [](TrackFilter& f) {
             // Of radar-2's two tracks, d fails twice, with priority 5 and a start at hour 3; c
             // passes with 30 and hour 2.
             f.deviceIds = {"radar-2"};
             f.minPriorityScore = 10;
             f.maxTimestamp = hour(2);
         },
         "c"),
    same("GeoZone", [](TrackFilter& f) { f.geoZones = {squareAround(55.0, 37.0)}; }, "eca"),
    same("TwoGeoZones", [](TrackFilter& f) { f.geoZones = {squareAround(56.0, 38.0), squareAround(57.0, 39.0)}; },
         "db"),
    same("ZoneWithoutAreaMatchesNothing", [](TrackFilter& f) { f.geoZones = {lineZone()}; }, ""),
    same("ZoneWithoutAreaBesideAGoodOne",
         [](TrackFilter& f) { f.geoZones = {lineZone(), squareAround(56.0, 38.0)}; }, "b"),
    same("GeoZoneAndDevice",
         [](TrackFilter& f) {
             // The square alone takes e, c and a, which share one place; the device then leaves e.
             f.geoZones = {squareAround(55.0, 37.0)};
             f.deviceIds = {"radar-3"};
         },
         "e"),
};

TEST_P(TrackSearchFilters, MatchingTracksInOrderWithTheirCount)
{
    TrackFilter filter;
    std::get<1>(GetParam()).set(filter);
    const std::string& expected =
        dialect() == Dialect::Sqlite ? std::get<1>(GetParam()).sqlite : std::get<1>(GetParam()).postgres;

    EXPECT_EQ(uniques(provider->view->find(filter)), expected);
    // Each identity is one letter, so the length of the text is the expected count.
    EXPECT_EQ(provider->view->count(filter), static_cast<int>(expected.size()));
    std::string sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    // The ids come in no fixed order, so both sides are compared sorted.
    EXPECT_EQ(sortedUniques(provider->view->findIds(filter)), sorted);
}

INSTANTIATE_TEST_SUITE_P(Search, TrackSearchFilters, ::testing::Combine(bothDialects(), ::testing::ValuesIn(filterCases)),
                         dialectCaseName<FilterCase>);

struct PageCase
{
    const char* name;
    // Unset and zero differ: without a count the rest of the list follows the offset, while a
    // count of 0 gives an empty page.
    std::optional<int> offset;
    std::optional<int> count;
    const char* page;
};

class TrackSearchPages : public ::testing::TestWithParam<std::tuple<Dialect, PageCase>>, public SearchFixture
{
protected:
    void SetUp() override
    {
        setUpArchive(std::get<0>(GetParam()));
    }
    void TearDown() override
    {
        tearDownArchive();
    }
};

TEST_P(TrackSearchPages, PageIsCutFromTheNewestAndTheCountIgnoresIt)
{
    const PageCase& page = std::get<1>(GetParam());
    TrackFilter filter;
    filter.offset = page.offset;
    filter.count = page.count;

    EXPECT_EQ(uniques(provider->view->find(filter)), page.page);
    // Five for each page, even an empty one: the count and the ids cover the whole match, so a
    // caller can work out the number of pages.
    EXPECT_EQ(provider->view->count(filter), 5);
    EXPECT_EQ(provider->view->findIds(filter).size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Search, TrackSearchPages,
    ::testing::Combine(bothDialects(),
                       ::testing::Values(PageCase{"FirstPage", 0, 2, "ed"}, PageCase{"SecondPage", 2, 2, "cb"},
                                         PageCase{"LastShortPage", 4, 2, "a"},
                                         PageCase{"OffsetWithoutCount", 3, std::nullopt, "ba"},
                                         PageCase{"CountWithoutOffset", std::nullopt, 3, "edc"},
                                         PageCase{"BeyondTheEnd", 5, 2, ""}, PageCase{"CountZero", 0, 0, ""},
                                         PageCase{"MoreThanStored", 0, 200, "edcba"})),
    dialectCaseName<PageCase>);

// The seeded archive and, for each of its tracks, a copy stored without points (a summary row and an identity only,
// as a feed's track message without points leaves): every filter that takes the track takes its copy too.
class TrackSearchWithoutPoints : public ::testing::TestWithParam<std::tuple<Dialect, FilterCase>>,
                                 public SearchFixture
{
protected:
    void SetUp() override
    {
        setUpArchive(std::get<0>(GetParam()));
        // setUpArchive may have stopped early and left provider null, and its failed ASSERT does
        // not end this method.
        if (!provider || ::testing::Test::HasFatalFailure()) {
            return;
        }
        for (const Seed& seed : seeds) {
            Track bare = seedTrack(seed);
            // The capital letter makes the copy an identity of its own and shows it at once if it
            // slips into a result, for example "EedcbaA" instead of "edcba".
            bare.id.unique = QString::fromLatin1(seed.unique).toUpper();
            bare.points.clear();
            bare.alarmEvents.clear();
            bare.classEvents.clear();
            // Needs the lock for itself, so it comes before the lock taken below, which each round
            // of the loop releases again.
            const auto columnId = provider->trackIds->ensureColumnIdWithTransaction(bare.id);
            ASSERT_TRUE(columnId);
            const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
            // Writes the summary row directly instead of going through the inserter, so nothing is
            // added to the point, alarm or classification tables.
            ASSERT_TRUE(provider->tracks->insert(bare, *columnId));
        }
        ASSERT_EQ(rowCount("tracks"), static_cast<long long>(2 * seeds.size()));
    }
    void TearDown() override
    {
        tearDownArchive();
    }
};

TEST_P(TrackSearchWithoutPoints, CountIsOfTheListedTracks)
{
    TrackFilter filter;
    std::get<1>(GetParam()).set(filter);
    const std::string& expected =
        dialect() == Dialect::Sqlite ? std::get<1>(GetParam()).sqlite : std::get<1>(GetParam()).postgres;

    const QList<Track> found = provider->view->find(filter);
    EXPECT_EQ(uniques(found), expected);
    // Compared with the list itself: a count taken from the summary rows alone would include the
    // copies and come to 10 for the empty filter.
    EXPECT_EQ(provider->view->count(filter), found.size());
}

INSTANTIATE_TEST_SUITE_P(Search, TrackSearchWithoutPoints,
                         ::testing::Combine(bothDialects(), ::testing::ValuesIn(filterCases)),
                         dialectCaseName<FilterCase>);

// The pointless copies are the newest tracks: a page is cut from the tracks that have points.
class TrackSearchPagesWithoutPoints : public TrackSearchWithoutPoints
{
};

TEST_P(TrackSearchPagesWithoutPoints, PagesAndCountLeaveTracksWithoutPointsOut)
{
    TrackFilter first;
    first.offset = 0;
    first.count = 2;
    TrackFilter second = first;
    second.offset = 2;

    // With ten summary rows and five tracks to list, a page cut before the copies are left out
    // would come back short or empty.
    EXPECT_EQ(uniques(provider->view->find(first)), "ed");
    EXPECT_EQ(uniques(provider->view->find(second)), "cb");
    EXPECT_EQ(provider->view->count(first), 5);
}

// The test sets its own filters and ignores the case, so one case is enough to fill the inherited
// parameter and run once per dialect.
INSTANTIATE_TEST_SUITE_P(Search, TrackSearchPagesWithoutPoints,
                         ::testing::Combine(bothDialects(), ::testing::Values(filterCases[0])),
                         dialectCaseName<FilterCase>);

class TrackSearchTest : public ::testing::TestWithParam<Dialect>, public SearchFixture
{
protected:
    void SetUp() override
    {
        setUpArchive(GetParam());
    }
    void TearDown() override
    {
        tearDownArchive();
    }

    // Makes every change of the table fail when it runs (it still prepares).
    void refuseChanges(const std::string& name, const char* change)
    {
        // Both triggers fire once per row, so a change that touches no row still succeeds. Their
        // names are fixed, so a test can call this once.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        const auto statement = db->createStatement();
        if (dialect() == Dialect::Sqlite) {
            // ABORT undoes the running statement but leaves the transaction open, so a rollback
            // has to come from the code under test.
            ASSERT_TRUE(statement->execute(std::string("CREATE TRIGGER refuse BEFORE ") + change + " ON " + name
                                           + " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
        } else {
            // PostgreSQL triggers cannot hold their body themselves, so the function has to exist
            // before the trigger that names it.
            ASSERT_TRUE(statement->execute("CREATE FUNCTION qel_archive.refuse() RETURNS trigger AS $$ BEGIN "
                                           "RAISE EXCEPTION 'refused'; END $$ LANGUAGE plpgsql"));
            ASSERT_TRUE(statement->execute(std::string("CREATE TRIGGER refuse BEFORE ") + change + " ON "
                                           + table(name) + " FOR EACH ROW EXECUTE FUNCTION qel_archive.refuse()"));
        }
    }
};

TEST_P(TrackSearchTest, ClassificationEventsComeOnlyWhenACountIsSet)
{
    TrackFilter filter;
    filter.classificationSources = {DeviceUnitType::CAMERA};
    const QList<Track> without = provider->view->find(filter);
    ASSERT_EQ(uniques(without), "db");
    // The filter matched on these events, yet they are not loaded while classificationCount is
    // unset.
    EXPECT_TRUE(without[0].classEvents.isEmpty());
    EXPECT_TRUE(without[1].classEvents.isEmpty());

    // Zero counts as set. It takes the same tracks as before but now brings their events along.
    filter.classificationCount = 0;
    const QList<Track> with = provider->view->find(filter);
    ASSERT_EQ(uniques(with), "db");
    // Index 3 is d and index 1 is b. Comparing whole tracks shows that all three events of d come
    // back, not just the CAMERA one that matched.
    EXPECT_EQ(with[0], seedTrack(seeds[3]));
    EXPECT_EQ(with[1], seedTrack(seeds[1]));
}

// A list goes to the database as one value: device ids with the characters of its forms (quotes, backslashes,
// commas, braces, blanks, the word NULL) are each matched as they are, and one holding NUL matches nothing.
TEST_P(TrackSearchTest, DeviceIdsAreMatchedAsTheyAreWhateverTheirCharacters)
{
    const std::vector<QString> devices{QStringLiteral("r\"1\\,{2} NULL"), QStringLiteral("["), QStringLiteral("")};
    for (std::size_t i = 0; i < devices.size(); ++i) {
        Seed odd = seeds[0];
        const std::string unique = "odd-" + std::to_string(i);
        // Points into the local string above, which lives to the end of this round; seedTrack has
        // copied the text by then.
        odd.unique = unique.c_str();
        Track track = seedTrack(odd);
        track.id.device = devices[i];
        provider->inserter->insert(track);
    }
    for (std::size_t i = 0; i < devices.size(); ++i) {
        TrackFilter filter;
        // The length is given because the text holds a NUL, which would otherwise end it after the
        // first character. Neither of the two extra values may match, so the count stays 1.
        filter.deviceIds = {devices[i], QString::fromUtf8("r\0\"1", 4), QStringLiteral("NULL")};
        EXPECT_EQ(uniques(provider->view->find(filter)), "odd-" + std::to_string(i)) << devices[i].toStdString();
        EXPECT_EQ(provider->view->count(filter), 1) << devices[i].toStdString();
    }
}

TEST_P(TrackSearchTest, BulkMarkChangesOnlyTheMatchingTracks)
{
    LogCapture log;
    TrackFilter radar2;
    radar2.deviceIds = {"radar-2"};

    provider->view->updateTracks(radar2, ConfirmationMark::CONFIRMED, ObjectClass::SHIP);

    TrackFilter marked;
    // Track b is CONFIRMED from the start, so the mark alone would find it too; the class SHIP,
    // which no seed has, singles out the changed tracks.
    marked.confirmationMarks = {ConfirmationMark::CONFIRMED};
    marked.objectClasses = {ObjectClass::SHIP};
    EXPECT_EQ(uniques(provider->view->find(marked)), "dc");
    TrackFilter others;
    // These are the seeded classes of a, b and e. A track changed by mistake would now be SHIP and
    // be absent here.
    others.objectClasses = {ObjectClass::DRONE, ObjectClass::CAR, ObjectClass::TRUCK};
    EXPECT_EQ(uniques(provider->view->find(others)), "eba");
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Finish update filtered tracks")) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Updated 2 tracks")) << log.dump();
}

TEST_P(TrackSearchTest, BulkMarkMatchingNothingCommitsNothing)
{
    LogCapture log;
    TrackFilter nobody;
    nobody.deviceIds = {"radar-9"};

    provider->view->updateTracks(nobody, ConfirmationMark::REJECTED, ObjectClass::TREE);

    // Matching nothing is not an error: the run reports zero tracks and still logs its normal end.
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Updated 0 tracks")) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Finish update filtered tracks")) << log.dump();
    EXPECT_EQ(provider->view->count(TrackFilter{}), 5);
}

TEST_P(TrackSearchTest, FailedBulkMarkIsRolledBackAndSaysSo)
{
    refuseChanges("tracks", "UPDATE");
    LogCapture log;

    // The empty filter takes all five tracks, so the refused update had work to do.
    provider->view->updateTracks(TrackFilter{}, ConfirmationMark::REJECTED, ObjectClass::TREE);

    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Error update filtered tracks"), 1) << log.dump();
    EXPECT_FALSE(log.contains(SeverityLevel::INFO, "Finish update filtered tracks")) << log.dump();
    TrackFilter rejected;
    rejected.confirmationMarks = {ConfirmationMark::REJECTED};
    // Track c is REJECTED in its seed. Any other letter would be a change that outlived the
    // rollback.
    EXPECT_EQ(uniques(provider->view->find(rejected)), "c");
}

TEST_P(TrackSearchTest, AgeOutDeletesTracksAtOrBeforeTheLimitWithAllTheirRows)
{
    LogCapture log;

    // Track b starts exactly at hour 1 and goes as well, so the limit is inclusive.
    provider->view->deleteUntil(hour(1));

    EXPECT_EQ(uniques(provider->view->find(TrackFilter{})), "edc");
    EXPECT_EQ(rowCount("track_ids"), 3);
    EXPECT_EQ(rowCount("tracks"), 3);
    // Tracks a and b take two points each out of 12, leaving 8. Of six alarms and six
    // classifications they hold three each, leaving 3 and 3.
    EXPECT_EQ(rowCount("points"), 8);
    EXPECT_EQ(rowCount("alarms"), 3);
    EXPECT_EQ(rowCount("classifications"), 3);
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Clean up tracks until: 2024-03-05T11:00:00Z")) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Deleted 2 tracks")) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Finish clean up tracks")) << log.dump();
}

TEST_P(TrackSearchTest, AgeOutAlsoRemovesIdentitiesWithoutASummary)
{
    ASSERT_TRUE(provider->trackIds->ensureColumnIdWithTransaction({1, "lonely", "unit-1", "radar-1"}));
    ASSERT_EQ(rowCount("track_ids"), 6);

    // One second before T0 is older than every seeded track, so the one row that disappears is the
    // identity without a summary.
    provider->view->deleteUntil(T0.addSecs(-1));

    EXPECT_EQ(rowCount("track_ids"), 5);
    EXPECT_EQ(provider->view->count(TrackFilter{}), 5);
}

TEST_P(TrackSearchTest, AgeOutBeforeEveryTrackDeletesNothing)
{
    LogCapture log;

    provider->view->deleteUntil(T0.addSecs(-1));

    EXPECT_EQ(provider->view->count(TrackFilter{}), 5);
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Deleted 0 tracks")) << log.dump();
}

TEST_P(TrackSearchTest, FailedAgeOutKeepsEveryTrackAndSaysSo)
{
    // The refusal sits on the identities, so rows deleted from other tables before it must come
    // back with the rollback; the 12 points below check that.
    refuseChanges("track_ids", "DELETE");
    LogCapture log;

    // Later than the start of e at hour 24, so without the refusal every track would be deleted.
    provider->view->deleteUntil(hour(48));

    EXPECT_EQ(provider->view->count(TrackFilter{}), 5);
    EXPECT_EQ(rowCount("points"), 12);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Error clean up tracks"), 1) << log.dump();
    EXPECT_FALSE(log.contains(SeverityLevel::INFO, "Finish clean up tracks")) << log.dump();
}

TEST_P(TrackSearchTest, DroppedViewGivesEmptyAnswers)
{
    {
        // Released with the block, before the searches below use the same connection.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(db->createStatement()->execute("DROP VIEW " + table("v_all_tracks")));
    }
    EXPECT_TRUE(provider->view->find(TrackFilter{}).isEmpty());
    // The search for one identity depends on the view too: a has its rows in the tables and is
    // still not found.
    EXPECT_FALSE(provider->view->find(seedTrack(seeds[0]).id));
}

INSTANTIATE_TEST_SUITE_P(Dialects, TrackSearchTest, bothDialects(), [](const auto& info) {
    return std::string(dialectName(info));
});

} // namespace track_search_test
} // namespace qel::archive::dao::tests
