/*
 * Exercises TrackCollector through a connection to a fake device service, with a store that only
 * notes what it is handed. The helpers turn tracks into feed texts; deliver() sends them with a
 * closing marker message and waits until that marker is handled, after which the store's notes,
 * the live counts and the captured log can be checked. Derived fixtures change the live bounds or
 * the connection's timings through virtual methods that SetUp calls. The hasher's test at the end
 * needs no connection.
 */
#include "FakeDeviceService.h"

#include "archivecore/tracks/TrackCollector.h"
#include "core/tracks/ClassificationEventUtility.h"
#include "httpconnector/WebSocketClient.h"
#include "testsupport/LogCapture.h"
#include "testsupport/DocText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace track_collector_test {

using appkit::logger::SeverityLevel;
using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using qelcore::DeviceConnection;
using qelcore::DeviceConnectionState;
using qelcore::ObjectClass;
using qelcore::Track;
using qelcore::TrackId;
using namespace std::chrono_literals;

// A time-out, not a speed: a message of the live-track bound's 10,000 tracks takes seconds under the sanitizers on a loaded machine.
constexpr int waitMs = 60000;
// A fixed UTC base, so that a point or event is named by its offset in seconds and compares equal
// in whatever time zone the tests run.
const QDateTime trackTime0(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

// The store's side as the collector sees it: what it was handed, in order.
struct HandedOver
{
    // Copies, so they can be checked after the collector has let go of its live track.
    std::vector<Track> tracks;
    // Holds "start" and "stop" only; where a handed track fell between them is not recorded.
    std::vector<std::string> calls;
};

// The collector owns its store, so the test keeps no pointer to it and reads the notes through the
// HandedOver it refers to, which must outlive the collector.
class NotingTrackStore : public qel::archive::tracks::TrackStore
{
public:
    explicit NotingTrackStore(HandedOver& handed)
        : handed(handed)
    {
    }
    void storeTrackMessage(const Track& track) override { handed.tracks.push_back(track); }
    void start() override { handed.calls.push_back("start"); }
    void stop() override { handed.calls.push_back("stop"); }

private:
    HandedOver& handed;
};

// Only the unique part of the id varies: two calls with the same text give updates of one live
// track, different texts give separate tracks. An empty list of seconds gives a track without
// points.
Track feedTrack(const QString& unique, std::vector<int> seconds, ObjectClass::Value objectClass = ObjectClass::DRONE)
{
    Track track;
    track.id = {3, unique, "unit-1", "radar-1"};
    for (int second : seconds) {
        qelcore::TrackPoint point;
        point.timestamp = trackTime0.addSecs(second);
        point.coord = QGeoCoordinate(55.0, 37.0, 10.0);
        track.points << point;
    }
    track.objectClass = objectClass;
    return track;
}

// An empty list still gives a well-formed message with an empty "tracks" array, which the
// collector must accept without effect.
QString tracksMessage(const QList<Track>& tracks)
{
    QJsonArray array;
    for (const auto& track : tracks) {
        array.append(ToJsonConverter<Track>::convert(track));
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "tracks"}, {"tracks", array}}).toJson());
}

// Only the ids are sent, so any track with the right id can stand for the one to remove; its
// points and class play no part.
QString removeMessage(const QList<Track>& tracks)
{
    QJsonArray array;
    for (const auto& track : tracks) {
        array.append(ToJsonConverter<TrackId>::convert(track.id));
    }
    return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "removetracks"}, {"tracks", array}}).toJson());
}

std::vector<QString> uniques(const std::vector<Track>& tracks)
{
    std::vector<QString> found;
    for (const auto& track : tracks) {
        found.push_back(track.id.unique);
    }
    return found;
}

// SetUp brings the whole link up before a test body runs, and a failed wait there keeps the body
// from running. The virtual methods are called from SetUp and not from a constructor, since a base
// constructor would not reach a derived fixture's overrides.
class TrackCollectorTest : public ::testing::Test
{
protected:
    virtual qel::archive::tracks::LiveTrackBounds liveBounds() const { return {}; }
    virtual zef::rest::ConnectionTimings feedTimings() const
    {
        zef::rest::ConnectionTimings timings;
        // Short, so that the reconnection test does not spend its time waiting for the link to
        // come back.
        timings.restartDelay = 100ms;
        return timings;
    }

    void SetUp() override
    {
        connection = std::make_unique<DeviceConnection>(fake.httpEndpoint(), fake.feedEndpoint(),
                                                        QStringLiteral("ArchiveClient"), nullptr, feedTimings());
        // Registered before the connection starts, so that no marker can arrive without a handler.
        // The count is what deliver() waits on.
        connection->webSocketClient()->registerHandler(QStringLiteral("sync"), [this](const QJsonObject&) { ++syncs; });
        // Built before the connection starts, so that it is there for the first connect: tests
        // expect exactly one "start" from it.
        collector = std::make_unique<qel::archive::tracks::TrackCollector>(
            connection.get(), std::make_unique<NotingTrackStore>(handed), nullptr, liveBounds());
        connection->start(false);
        ASSERT_TRUE(waitUntil([this]() { return connection->state() == DeviceConnectionState::CONNECTED; }, waitMs));
    }
    void TearDown() override
    {
        // The collector works over the connection it was given by plain pointer, so it goes first.
        collector.reset();
        connection.reset();
    }

    // Sends the texts, then waits until the link has handled them all.
    bool deliver(const std::vector<QString>& texts)
    {
        for (const auto& text : texts) {
            fake.sendText(text);
        }
        // Taken before the marker is sent: with two markers handled so far it waits for the third,
        // so an earlier delivery's marker cannot end this wait. It relies on the link handling
        // messages in the order they were sent.
        const int wanted = syncs + 1;
        fake.sendText(R"({"type": "sync"})");
        return waitUntil([this, wanted]() { return syncs >= wanted; }, waitMs);
    }

    FakeDeviceService fake;
    std::unique_ptr<DeviceConnection> connection;
    HandedOver handed;
    std::unique_ptr<qel::archive::tracks::TrackCollector> collector;
    int syncs = 0;
};

// A's updates of two points and one point must end as a single track of three. The removal names A
// twice, and the second mention must find nothing left to hand over; B, never removed, stays live.
TEST_F(TrackCollectorTest, UpdatesMergeIntoTheLiveTrackAndARemovalHandsItOverOnce)
{
    const Track a1 = feedTrack("A", {0, 1});
    const Track b = feedTrack("B", {0});
    const Track a2 = feedTrack("A", {2});

    ASSERT_TRUE(deliver({tracksMessage({a1, b}), tracksMessage({a2}), removeMessage({a1, a1})}));

    ASSERT_EQ(handed.tracks.size(), 1u);
    const Track& stored = handed.tracks.front();
    EXPECT_EQ(stored.id, a1.id);
    ASSERT_EQ(stored.points.size(), 3);
    EXPECT_EQ(stored.points.last().timestamp, trackTime0.addSecs(2));
    EXPECT_EQ(collector->liveTrackCount(), 1u);
    EXPECT_EQ(handed.calls, std::vector<std::string>{"start"});
}

// The removal lists B before A, the reverse of the update, so the expected order can only come
// from the removal's own list. The unknown id and the empty update between them must disturb
// neither track.
TEST_F(TrackCollectorTest, RemovalsGoInTheirListOrderAndUnknownIdsStoreNothing)
{
    const Track a = feedTrack("A", {0});
    const Track b = feedTrack("B", {1});

    ASSERT_TRUE(deliver({tracksMessage({a, b}), removeMessage({feedTrack("never", {})}), tracksMessage({}),
                         removeMessage({b, a})}));

    EXPECT_EQ(uniques(handed.tracks), (std::vector<QString>{"B", "A"}));
    EXPECT_EQ(collector->liveTrackCount(), 0u);
}

// The updates' own classes are DRONE and CAR, while the one classification event says TREE. A
// stored TREE can therefore come neither from the first update nor from the last, only from the
// rule applied to the events up to the last point, at second 2.
TEST_F(TrackCollectorTest, StoredClassIsSettledByTheClassRuleNotByTheLastUpdate)
{
    Track first = feedTrack("A", {0, 1}, ObjectClass::DRONE);
    first.classEvents << qelcore::ClassificationEvent{ObjectClass::TREE, qelcore::DeviceUnitType::RADAR,
                                                      trackTime0.addSecs(1)};
    const Track last = feedTrack("A", {2}, ObjectClass::CAR);

    ASSERT_TRUE(deliver({tracksMessage({first}), tracksMessage({last}), removeMessage({first})}));

    ASSERT_EQ(handed.tracks.size(), 1u);
    const Track& stored = handed.tracks.front();
    const auto expected = qelcore::getObjectClassWithMaxDuration(stored.classEvents, stored.points.last().timestamp);
    EXPECT_EQ(expected, ObjectClass::TREE);
    EXPECT_EQ(stored.objectClass, expected);
}

// Without points there is no last timestamp to measure class durations up to. CAR differs from
// feedTrack's default DRONE, so the check shows that the update's own class was kept.
TEST_F(TrackCollectorTest, TrackWithoutPointsKeepsTheClassItsMergesLeft)
{
    const Track empty = feedTrack("A", {}, ObjectClass::CAR);
    ASSERT_TRUE(deliver({tracksMessage({empty}), removeMessage({empty})}));
    ASSERT_EQ(handed.tracks.size(), 1u);
    EXPECT_EQ(handed.tracks.front().objectClass, ObjectClass::CAR);
}

TEST_F(TrackCollectorTest, BadMessagesChangeNothingAndAreLogged)
{
    testsupport::LogCapture log;
    const Track a = feedTrack("A", {0});
    // Each bad list starts with a valid entry: B before the number 5, and A's id before "x". A
    // message must be refused whole, so B may not become live and A may not be finished by the
    // entries read before the bad one.
    QJsonObject badList{{"type", "tracks"},
                        {"tracks", QJsonArray{ToJsonConverter<Track>::convert(feedTrack("B", {0})), 5}}};
    QJsonObject badIds{{"type", "removetracks"}, {"tracks", QJsonArray{ToJsonConverter<TrackId>::convert(a.id), "x"}}};

    ASSERT_TRUE(deliver({tracksMessage({a}), R"({"type": "tracks"})",
                         QString::fromUtf8(QJsonDocument(badList).toJson()),
                         QString::fromUtf8(QJsonDocument(badIds).toJson()), R"({"type": "removetracks"})"}));

    EXPECT_TRUE(handed.tracks.empty());
    EXPECT_EQ(collector->liveTrackCount(), 1u);
    // One error for each of the four bad messages: an update without a list, one with a bad entry,
    // a removal with a bad id and one without a list.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "WebSocket message handling failed: "), 4) << log.dump();
}

// The device protocol page's example of each kind, as a device sends it.
QJsonObject documentedExample(const char* type)
{
    // Gives the first example of the type. If there is none, the failure is recorded here and the
    // empty object lets the caller's assertion stop the test.
    for (const QJsonObject& example : testsupport::docFeedExamples("docs/device-protocol.md")) {
        if (example.value(QStringLiteral("type")).toString() == QLatin1String(type)) {
            return example;
        }
    }
    ADD_FAILURE() << "the device protocol page has no example of " << type;
    return {};
}

QString textOf(const QJsonObject& message)
{
    return QString::fromUtf8(QJsonDocument(message).toJson());
}

// The device protocol page's track is read whole, every member of its point, and stored once its removal names it; the same
// point without "velocity" is refused with the key path the page gives.
TEST_F(TrackCollectorTest, DocumentedExamplesAreReadAsThePageSays)
{
    testsupport::LogCapture log;
    const QJsonObject tracks = documentedExample("tracks");
    const QJsonObject removal = documentedExample("removetracks");
    ASSERT_FALSE(tracks.isEmpty());
    ASSERT_FALSE(removal.isEmpty());

    // The update and its removal are delivered apart, so that the live count can be seen between
    // them.
    ASSERT_TRUE(deliver({textOf(tracks)}));
    EXPECT_EQ(collector->liveTrackCount(), 1u);
    ASSERT_TRUE(deliver({textOf(removal)}));
    EXPECT_EQ(collector->liveTrackCount(), 0u);
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    ASSERT_EQ(handed.tracks.size(), 1u);
    const QJsonObject sent = tracks.value(QStringLiteral("tracks")).toArray().at(0).toObject();
    // The stored track is written back to JSON and compared with the page's object, so a member
    // lost or altered in reading shows up. The class settled at the removal has to agree with the
    // example's as well.
    EXPECT_EQ(ToJsonConverter<Track>::convert(handed.tracks.front()).toObject(), sent);

    QJsonObject point = sent.value(QStringLiteral("points")).toArray().at(0).toObject();
    point.remove(QStringLiteral("velocity"));
    QJsonObject incomplete = sent;
    incomplete.insert(QStringLiteral("points"), QJsonArray{point});
    ASSERT_TRUE(deliver({textOf({{"type", "tracks"}, {"tracks", QJsonArray{incomplete}}})}));
    // The refused message must not leave a live track behind, not even one without points.
    EXPECT_EQ(collector->liveTrackCount(), 0u);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "tracks > 0 > points > 0 > velocity"), 1) << log.dump();
}

// A gets one point before the break and one after it. Two points in the one stored track show that
// the stop and start in between neither finished nor dropped the live track.
TEST_F(TrackCollectorTest, LiveTracksOutlastAReconnection)
{
    const Track a1 = feedTrack("A", {0});
    ASSERT_TRUE(deliver({tracksMessage({a1})}));
    fake.closeFeedClients();
    // The third call is the "start" after the reconnection; the first two are the initial "start"
    // and the "stop" at the break.
    ASSERT_TRUE(waitUntil([this]() { return handed.calls.size() == 3; }, waitMs));
    // The service must see its client again before the next texts are sent, or there would be no
    // one to receive them.
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));

    ASSERT_TRUE(deliver({tracksMessage({feedTrack("A", {1})}), removeMessage({a1})}));

    EXPECT_EQ(handed.calls, (std::vector<std::string>{"start", "stop", "start"}));
    ASSERT_EQ(handed.tracks.size(), 1u);
    EXPECT_EQ(handed.tracks.front().points.size(), 2);
}

// The live tracks are filled to exactly the bound, which must finish none; one more track then
// pushes out a single old one, and the count stays at the bound.
TEST_F(TrackCollectorTest, BeyondTheBoundTheTrackUpdatedLongestAgoIsFinished)
{
    testsupport::LogCapture log;
    QList<Track> many;
    for (std::size_t i = 0; i < qel::archive::tracks::TrackCollector::liveTracksBound; ++i) {
        many << feedTrack(QString("t-%1").arg(i), {0});
    }
    // t-0 is updated again, so t-1 is the one updated longest ago.
    ASSERT_TRUE(deliver({tracksMessage(many), tracksMessage({feedTrack("t-0", {1})})})) << log.dump();
    EXPECT_TRUE(handed.tracks.empty());
    EXPECT_EQ(collector->liveTrackCount(), qel::archive::tracks::TrackCollector::liveTracksBound);

    ASSERT_TRUE(deliver({tracksMessage({feedTrack("new", {2})})}));

    EXPECT_EQ(uniques(handed.tracks), std::vector<QString>{"t-1"});
    EXPECT_EQ(collector->liveTrackCount(), qel::archive::tracks::TrackCollector::liveTracksBound);
    // The first finish at a bound is logged at once, and its warning names the track by all four
    // parts of its id.
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "unique t-1 unit unit-1 device radar-1 source 3"), 1) << log.dump();
}

// The feed's bytes come at most 64 KiB every 20 ms, as over a slow link, with pings and their deadlines well
// within the time a message of megabytes takes.
class TrackCollectorSlowFeedTest : public TrackCollectorTest
{
protected:
    zef::rest::ConnectionTimings feedTimings() const override
    {
        zef::rest::ConnectionTimings timings;
        // Longer than the deadline, so that the deadline of a ping can pass before the next ping restarts it.
        timings.pingInterval = 1000ms;
        // The message takes over 4 s, so several pings and their 800 ms deadlines fall within it.
        // A link that took a slow message for a dead peer would close here.
        timings.pongTimeout = 800ms;
        timings.restartDelay = 100ms;
        return timings;
    }
};

// One message of the live-track bound's 10,000 tracks, about 14 MB (under the feed's 16 MiB bound), takes at
// least 4 s in coming: it reaches the collector whole on the feed it came by, and no deadline cuts it.
TEST_F(TrackCollectorSlowFeedTest, OneMessageOfTheLiveTrackBoundReachesTheCollectorWhole)
{
    testsupport::LogCapture log;
    QList<Track> many;
    for (std::size_t i = 0; i < qel::archive::tracks::TrackCollector::liveTracksBound; ++i) {
        many << feedTrack(QString("t-%1").arg(i), {0});
    }
    const QString text = tracksMessage(many);
    // These limits keep the test meaningful: 13 MiB in pieces of 64 KiB is 208 pieces, at 20 ms
    // each about 4.16 s, while a message above 16 MiB would pass the feed's own bound.
    ASSERT_GT(text.toUtf8().size(), 13 * 1024 * 1024);
    ASSERT_LT(text.toUtf8().size(), 16 * 1024 * 1024);

    // Slowed only now, after SetUp has connected at full speed.
    fake.paceFeed(64 * 1024, 20ms);
    ASSERT_TRUE(deliver({text})) << log.dump();

    EXPECT_EQ(collector->liveTrackCount(), qel::archive::tracks::TrackCollector::liveTracksBound);
    EXPECT_TRUE(handed.tracks.empty());
    EXPECT_EQ(handed.calls, std::vector<std::string>{"start"});
    // A cut link would reconnect and could still pass the checks on the tracks, so the single
    // connection is checked on its own.
    EXPECT_EQ(fake.feedConnectionsSeen(), 1);
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
}

// A feed message of the case table: a track update of points at these seconds and that many alarm events, or a
// removal.
struct FeedStep
{
    const char* unique;
    std::vector<int> seconds;
    int alarms = 0;
    // Last and defaulted, so an update can be written as {"A", {0, 1}} while a removal spells out
    // {"A", {}, 0, true}.
    bool remove = false;
};

// What the store was handed: the track's unique id and its points.
struct Handed
{
    const char* unique;
    int points;
    int alarms;
};

struct LiveBoundCase
{
    const char* name;
    std::vector<FeedStep> steps;
    std::vector<Handed> handed;
    // What is still live after the last step: tracks that were neither removed nor finished at a
    // bound.
    std::size_t livePoints;
    // Text of the one WARNING, or none.
    const char* warning;
};

class TrackCollectorBoundsTest : public TrackCollectorTest, public ::testing::WithParamInterface<LiveBoundCase>
{
protected:
    // Small enough to trace by hand, and chosen so that the source's bounds can be passed while
    // each track keeps its own: three tracks of 5 points exceed 12, and two tracks of 3 events
    // exceed 5.
    qel::archive::tracks::LiveTrackBounds liveBounds() const override
    {
        qel::archive::tracks::LiveTrackBounds bounds;
        bounds.pointsPerTrack = 5;
        bounds.eventsPerTrack = 3;
        bounds.pointsPerSource = 12;
        bounds.eventsPerSource = 5;
        return bounds;
    }
};

// Adds the step's alarm events, one second apart from the base time, so the newest of them is the
// last in the list.
Track boundTrack(const FeedStep& step)
{
    Track track = feedTrack(step.unique, step.seconds);
    for (int i = 0; i < step.alarms; ++i) {
        track.alarmEvents << qelcore::AlarmEvent{qelcore::AlarmLevel::NONE, qelcore::AlarmLevel::HIGH,
                                                 trackTime0.addSecs(i), 1.0};
    }
    return track;
}

TEST_P(TrackCollectorBoundsTest, LiveTracksStayWithinTheirBoundsAndWhatPassesOneIsStoredAsEnded)
{
    testsupport::LogCapture log;
    std::vector<QString> texts;
    for (const FeedStep& step : GetParam().steps) {
        // One message per step, so that the order of updates, which decides the track updated
        // longest ago, is the order of the table.
        texts.push_back(step.remove ? removeMessage({boundTrack(step)}) : tracksMessage({boundTrack(step)}));
    }
    ASSERT_TRUE(deliver(texts));

    ASSERT_EQ(handed.tracks.size(), GetParam().handed.size()) << log.dump();
    for (std::size_t i = 0; i < handed.tracks.size(); ++i) {
        EXPECT_EQ(handed.tracks[i].id.unique, QString(GetParam().handed[i].unique)) << i;
        EXPECT_EQ(handed.tracks[i].points.size(), GetParam().handed[i].points) << i;
        EXPECT_EQ(handed.tracks[i].alarmEvents.size(), GetParam().handed[i].alarms) << i;
    }
    EXPECT_EQ(collector->livePointCount(), GetParam().livePoints);
    EXPECT_LE(collector->livePointCount(), liveBounds().pointsPerSource);
    EXPECT_LE(collector->liveEventCount(), liveBounds().eventsPerSource);
    const auto warnings = log.messages(SeverityLevel::WARNING);
    if (GetParam().warning == nullptr) {
        EXPECT_EQ(log.count(SeverityLevel::WARNING, "TrackCollector: "), 0) << log.dump();
    } else {
        // Exactly one warning from the collector, and the case's text must be in it, so a finish
        // counted under the wrong bound fails the case.
        EXPECT_EQ(log.count(SeverityLevel::WARNING, "TrackCollector: "), 1) << log.dump();
        EXPECT_EQ(log.count(SeverityLevel::WARNING, GetParam().warning), 1) << log.dump();
    }
}

// In PointsOfATrack 3 + 3 points would pass 5, so A is stored with 3 and restarts with the new 3;
// one more makes 4, stored by the removal, which the warning does not count. In the source's
// points case A, B and C reach 12, exactly the bound; A's fifth point makes 13, and B, now updated
// longest ago, goes, leaving 9, then 10 after C's. In the last case 8 points and 4 events are cut
// to 5 and 3, so 3 and 1 are dropped.
INSTANTIATE_TEST_SUITE_P(
    Bounds, TrackCollectorBoundsTest,
    ::testing::Values(
        LiveBoundCase{"WithinEveryBound",
                      {{"A", {0, 1, 2}}, {"A", {3, 4}}, {"B", {0, 1, 2, 3, 4}}, {"A", {}, 0, true}},
                      {{"A", 5, 0}},
                      5,
                      nullptr},
        LiveBoundCase{"PointsOfATrack",
                      {{"A", {0, 1, 2}}, {"A", {3, 4, 5}}, {"A", {6}}, {"A", {}, 0, true}},
                      {{"A", 3, 0}, {"A", 4, 0}},
                      0,
                      "TrackCollector: live tracks stored as ended at a bound: 1 at 5 points or 3 events of a track, "
                      "0 at 12 points or 5 events of the source's live tracks; oldest of updates larger than a "
                      "track dropped: 0 points, 0 events"},
        LiveBoundCase{"EventsOfATrack",
                      {{"A", {0}, 2}, {"A", {1}, 2}},
                      {{"A", 1, 2}},
                      1,
                      "1 at 5 points or 3 events of a track, 0 at"},
        LiveBoundCase{"PointsOfTheSourceFinishTheTrackUpdatedLongestAgo",
                      {{"A", {0, 1, 2, 3}}, {"B", {0, 1, 2, 3}}, {"C", {0, 1, 2, 3}}, {"A", {4}}, {"C", {4}}},
                      {{"B", 4, 0}},
                      10,
                      "0 at 5 points or 3 events of a track, 1 at 12 points or 5 events of the source's"},
        LiveBoundCase{"EventsOfTheSource",
                      {{"A", {0}, 3}, {"B", {0}, 3}},
                      {{"A", 1, 3}},
                      1,
                      "0 at 5 points or 3 events of a track, 1 at 12 points"},
        LiveBoundCase{"AnUpdateLargerThanATrackKeepsItsNewest",
                      {{"A", {0, 1, 2, 3, 4, 5, 6, 7}, 4}, {"A", {}, 0, true}},
                      {{"A", 5, 3}},
                      0,
                      "track dropped: 3 points, 1 events"}),
    [](const ::testing::TestParamInfo<LiveBoundCase>& info) { return std::string(info.param.name); });

// A collector whose live tracks hold at most the given points each.
template <std::size_t Points>
class TrackCollectorPointsTest : public TrackCollectorTest
{
protected:
    // Only the points of a track are narrowed; the other bounds keep their defaults, far above
    // what these tests send.
    qel::archive::tracks::LiveTrackBounds liveBounds() const override
    {
        qel::archive::tracks::LiveTrackBounds bounds;
        bounds.pointsPerTrack = Points;
        return bounds;
    }
};

using TrackCollectorTwoPointsTest = TrackCollectorPointsTest<2>;

// Many finishes at the bounds within a minute are one WARNING, and the collector's end tells the rest.
TEST_F(TrackCollectorTwoPointsTest, BoundFinishesAreToldOnceAMinuteAndAtTheEnd)
{
    testsupport::LogCapture log;
    std::vector<QString> texts;
    // Every update fills the track to its bound of 2 points, so each one after the first finishes
    // the track before it: ten updates give nine finishes, and the tenth stays live.
    for (int i = 0; i < 10; ++i) {
        texts.push_back(tracksMessage({feedTrack("A", {2 * i, 2 * i + 1})}));
    }
    ASSERT_TRUE(deliver(texts));
    EXPECT_EQ(handed.tracks.size(), 9u);
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "TrackCollector: "), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "stored as ended at a bound: 1 at 2 points"), 1);
    // The first finish was told at once and the other eight fell within the same minute;
    // destroying the collector must report them without waiting for the minute to pass.
    collector.reset();
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "stored as ended at a bound: 8 at 2 points"), 1) << log.dump();
}

using TrackCollectorThousandPointsTest = TrackCollectorPointsTest<1000>;

// A device that keeps one track alive with large updates never makes the service hold more than the bound, and
// loses no point: what the live track cannot take is stored.
TEST_F(TrackCollectorThousandPointsTest, OneTrackFedWithoutEndHoldsAtMostItsBound)
{
    std::vector<int> seconds(300);
    for (int i = 0; i < 300; ++i) {
        seconds[static_cast<std::size_t>(i)] = i;
    }
    const QString text = tracksMessage({feedTrack("A", seconds)});
    // The track grows to 300, 600 and 900; the fourth update would make 1,200, so 900 are stored
    // and it restarts at 300. The seventh does the same, and the eighth leaves 600 live: 900 + 900
    // + 600 is all 2,400 points sent. The text repeats the same timestamps, so merging must add
    // points without dropping equal ones.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(deliver({text}));
        EXPECT_LE(collector->livePointCount(), 1000u);
    }
    ASSERT_EQ(handed.tracks.size(), 2u);
    EXPECT_EQ(handed.tracks[0].points.size(), 900);
    EXPECT_EQ(handed.tracks[1].points.size(), 900);
    EXPECT_EQ(collector->livePointCount(), 600u);
}

// The expected value is computed here and not written as a number, because std::hash promises
// equal results only within one run of the program. The steps fix the order source, unique, unit,
// device, starting with 17 * 31 + 4 = 531; later overflow wraps, as it does for unsigned types.
TEST(TrackIdHasher, FollowsItsFormulaOverAllFourFields)
{
    const qel::archive::tracks::TrackCollector::TrackIdHasher hasher;
    const TrackId id{4, "u", "unit", "dev"};
    const std::hash<std::string> text;
    std::size_t h = 17;
    h = h * 31 + 4;
    h = h * 31 + text("u");
    h = h * 31 + text("unit");
    h = h * 31 + text("dev");
    EXPECT_EQ(hasher(id), h);
    // The ids differ in the last field alone, so a hasher that left out the device would fail
    // here.
    EXPECT_NE(hasher(id), hasher(TrackId{4, "u", "unit", "other"}));
}

} // namespace track_collector_test
