#include "ArchiveTestDatabase.h"
#include "FakeDeviceService.h"

#include "archivecore/assembly/CollectorsManager.h"
#include "archivecore/assembly/ParallelTrackArchive.h"
#include "archivecore/dao/HlsSegmentsTable.h"
#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/dao/TrackArchiveImpl.h"
#include "core/archive/OutageReport.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SourceLocation.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/gst/GstInit.h"
#include "archivecore/tracks/TrackCollector.h"
#include "core/tracks/Track.h"
#include "rest/ConnectionEngine.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RtspTestServer.h"
#include "video/KlvConverter.h"
#include "video/TargetRectsRTPParam.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace collectors_manager_test {

using appkit::logger::SeverityLevel;
using archive_test_database::ArchiveTestDatabase;
using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using qel::archive::assembly::CollectorsManager;
using qel::archive::core::SourceSettings;
using testsupport::Dialect;
using testsupport::LogCapture;
using testsupport::RtspTestServer;

constexpr int waitMs = 15000;
// The link tries an unreachable feed again after 5 s.
constexpr int reconnectWaitMs = 30000;

SourceSettings sourceOf(const QString& id, const QString& deviceId, const FakeDeviceService& fake)
{
    SourceSettings source;
    source.id = id;
    source.name = id.toStdString();
    source.deviceId = deviceId;
    source.http = fake.httpEndpoint();
    source.broadcast = fake.feedEndpoint();
    return source;
}

SourceSettings withCamera(SourceSettings source, const RtspTestServer& camera)
{
    qel::archive::core::SourceCameraStreamSettings stream;
    stream.stream.id = "s0";
    stream.rtsp.host = "127.0.0.1";
    stream.rtsp.port = camera.port();
    stream.rtsp.path = "stream";
    stream.rtsp.protocols = zef::gst::RtspProtocols::Tcp;
    source.streams.push_back(stream);
    return source;
}

// Entries of a folder of this process's /proc: its threads or its open files.
long countEntries(const char* folder)
{
    std::error_code error;
    long count = 0;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

// What the process's open files are, each kind with its count ("socket" ×3), for a failure's message.
std::string openFileKinds()
{
    std::map<std::string, int> kinds;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
        std::error_code unread;
        std::string target = std::filesystem::read_symlink(it->path(), unread).string();
        // "socket:[12345]" and "pipe:[678]" name one object each; their kind is what counts.
        target = target.substr(0, target.find(":["));
        ++kinds[target];
    }
    std::string text;
    for (const auto& [kind, count] : kinds) {
        text += "\n  " + kind + " x" + std::to_string(count);
    }
    return text;
}

// One metadata sample with one target rectangle of the track, stamped now.
std::vector<std::byte> rectSample(const std::string& unique, std::uint16_t width, std::uint16_t height)
{
    qel::video::detector::rtp::TargetRectsRTPParam block;
    block.targets[0] = {8, 6, width, height, {}};
    std::memcpy(block.targets[0].id.data(), unique.data(), std::min<std::size_t>(unique.size(), 16));
    block.time = QDateTime::currentMSecsSinceEpoch();
    return qel::video::detector::klv::Converter::encode({{3, block.toBytes()}});
}

qelcore::Track feedTrack(const QString& unique, const QString& device)
{
    qelcore::Track track;
    track.id = {7, unique, "unit-1", device};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 2; ++i) {
        qelcore::TrackPoint point;
        point.timestamp = now.addSecs(i - 2);
        point.coord = QGeoCoordinate(55.0, 37.0, 10.0);
        track.points << point;
    }
    track.objectClass = qelcore::ObjectClass::DRONE;
    return track;
}

// The device's report of the track and then of its end.
std::vector<QString> trackMessages(const qelcore::Track& track)
{
    const QJsonObject tracks{{"type", "tracks"}, {"tracks", QJsonArray{ToJsonConverter<qelcore::Track>::convert(track)}}};
    const QJsonObject removal{{"type", "removetracks"},
                              {"tracks", QJsonArray{ToJsonConverter<qelcore::TrackId>::convert(track.id)}}};
    return {QString::fromUtf8(QJsonDocument(tracks).toJson()), QString::fromUtf8(QJsonDocument(removal).toJson())};
}

// Copies of the value, each with one of its leaves (a text, a number, a flag, a null) replaced.
std::vector<QJsonValue> withEachLeafReplaced(const QJsonValue& value, const QJsonValue& replacement)
{
    std::vector<QJsonValue> copies;
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto member = object.begin(); member != object.end(); ++member) {
            for (const QJsonValue& changed : withEachLeafReplaced(member.value(), replacement)) {
                QJsonObject copy = object;
                copy.insert(member.key(), changed);
                copies.push_back(copy);
            }
        }
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i) {
            for (const QJsonValue& changed : withEachLeafReplaced(array.at(i), replacement)) {
                QJsonArray copy = array;
                copy[i] = changed;
                copies.push_back(copy);
            }
        }
    } else {
        copies.push_back(replacement);
    }
    return copies;
}

// Cameras that keep reporting one target each, stamped afresh every 100 ms while the feed lasts: the newest
// rectangles always lie in the newest segments, however long a camera's metadata takes to come through.
class TargetFeed
{
public:
    struct Target
    {
        RtspTestServer* camera;
        std::string unique;
        std::uint16_t width;
        std::uint16_t height;
    };

    explicit TargetFeed(std::vector<Target> targets)
        : targets(std::move(targets))
    {
        QObject::connect(&timer, &QTimer::timeout, [this]() {
            for (const auto& target : this->targets) {
                target.camera->sendKlv(rectSample(target.unique, target.width, target.height));
            }
        });
        timer.start(100);
    }

private:
    std::vector<Target> targets;
    QTimer timer;
};

class CollectorsManagerTest : public ::testing::TestWithParam<Dialect>
{
protected:
    // The service starts GStreamer before any source: every source builds its recording and preview pipelines.
    static void SetUpTestSuite()
    {
        int argc = 1;
        char name[] = "collectors_manager_tests";
        char* argv[] = {name, nullptr};
        zef::gst::gstInit(argc, argv);
    }

    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        database = std::make_unique<ArchiveTestDatabase>(GetParam());
        ASSERT_TRUE(database->open());
        // A database manager of its own over the same settings file, as the service has one.
        dbManager.emplace();
    }
    void TearDown() override
    {
        manager.reset();
        dbManager.reset();
        database.reset();
    }

    void makeManager() { manager = std::make_unique<CollectorsManager>(&*dbManager, qel::archive::server::VideoCollector{1}, nullptr); }

    long long sourceIdOf(const std::string& deviceId)
    {
        return database->queryNumber("SELECT source_id FROM " + database->table("sources") + " WHERE source_unique = '"
                                     + deviceId + "'");
    }
    // The source's intervals of one kind (0 the feed, 1 video), or only its open ones.
    long long intervalCount(long long sourceId, int type, bool openOnly)
    {
        return database->queryNumber("SELECT COUNT(*) FROM " + database->table("segments") + " WHERE type_id = "
                                     + std::to_string(type) + (openOnly ? " AND segment_end IS NULL" : "")
                                     + " AND device_id = " + std::to_string(sourceId));
    }
    long long openBroadcastIntervals(long long sourceId) { return intervalCount(sourceId, 0, true); }
    long long broadcastIntervals(long long sourceId) { return intervalCount(sourceId, 0, false); }
    long long messages(long long sourceId)
    {
        return database->queryNumber("SELECT COUNT(*) FROM " + database->table("broadcast_message")
                                     + " WHERE source_id = " + std::to_string(sourceId));
    }
    bool collecting(const std::string& deviceId, int timeoutMs = waitMs)
    {
        return waitUntil(
            [&]() {
                const long long id = sourceIdOf(deviceId);
                return id >= 0 && openBroadcastIntervals(id) == 1;
            },
            timeoutMs);
    }
    // Sends the messages and then a text that is not JSON: once the link has logged its failure, every
    // message before it has been handed to the collectors.
    bool send(FakeDeviceService& fake, int count)
    {
        std::vector<QString> texts;
        for (int i = 0; i < count; ++i) {
            texts.push_back(QStringLiteral(R"({ "type" : "other", "n" : %1 })").arg(i));
        }
        return deliver(fake, texts);
    }

    // Once the source's feed is connected, sends the messages and shuts the manager down: the source has written
    // messages in all and closed its interval.
    void sendAndShutDown(FakeDeviceService& fake, int count, long long sourceId, long long written)
    {
        ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
        ASSERT_TRUE(send(fake, count));
        manager.reset();
        EXPECT_EQ(messages(sourceId), written);
        EXPECT_EQ(openBroadcastIntervals(sourceId), 0);
    }
    // Sends the texts and then one that is not JSON: once its failure is logged, the texts have been handled.
    bool deliver(FakeDeviceService& fake, const std::vector<QString>& texts)
    {
        for (const auto& text : texts) {
            fake.sendText(text);
        }
        const int wanted = log.count(SeverityLevel::ERROR, "WebSocket message handling failed: ") + 1;
        fake.sendText(QStringLiteral("not json"));
        return waitUntil([&]() { return log.count(SeverityLevel::ERROR, "WebSocket message handling failed: ") >= wanted; },
                         waitMs);
    }
    // Sends the texts, then a track message refused with a mark of its own: once its ERROR is logged, every text
    // before it has been handled, whatever records those gave.
    bool handledAll(FakeDeviceService& fake, const std::vector<QString>& texts)
    {
        for (const auto& text : texts) {
            fake.sendText(text);
        }
        const std::string mark = "handled-" + std::to_string(++marks);
        fake.sendText(QString::fromStdString(R"({"type": "tracks", "tracks": [{"object_class": ")" + mark + R"("}]})"));
        return waitUntil([&]() { return log.count(SeverityLevel::ERROR, mark) >= 1; }, waitMs);
    }
    // A manager with the source, collecting; the source's row id in sourceId. setUp, when given, sets the
    // manager's intervals before the source is connected.
    void startCollecting(const SourceSettings& source, long long& sourceId, const std::function<void()>& setUp = {})
    {
        makeManager();
        if (setUp) {
            setUp();
        }
        manager->connectToSource(source);
        ASSERT_TRUE(collecting(source.deviceId.toStdString()));
        sourceId = sourceIdOf(source.deviceId.toStdString());
    }
    // A manager with the source "a" of device "dev-a" and its camera, collecting and recording, its first segment
    // handed to the previews; the source's row id in sourceId.
    void startRecording(FakeDeviceService& fake, const RtspTestServer& camera, long long& sourceId)
    {
        ASSERT_NO_FATAL_FAILURE(startCollecting(withCamera(sourceOf("a", "dev-a", fake), camera), sourceId));
        ASSERT_TRUE(segmentsReachPreviews(1)) << log.dump();
        ASSERT_TRUE(waitUntil([&]() { return videoIntervals(sourceId, true) == 1; }, waitMs));
    }
    bool rectsReachPreviews(const std::string& unique)
    {
        const std::string received = "PreviewInfoCache: add rect for track " + unique;
        // A recorder links its metadata branch a while after its first video.
        return waitUntil([&]() { return log.count(SeverityLevel::TRACE, received) >= 1; }, reconnectWaitMs);
    }
    bool segmentsReachPreviews(int count)
    {
        // A camera's stream stalled on a saturated machine is reconnected after the recorder's 10 s responding
        // time-out, and records on.
        return waitUntil([&]() { return log.count(SeverityLevel::TRACE, "PreviewInfoCache: add segment from ") >= count; },
                         reconnectWaitMs);
    }
    std::optional<std::pair<int, int>> storedPreviewSize(const qelcore::TrackId& id)
    {
        qel::archive::dao::TrackArchiveImpl archive(database->provider());
        const auto found = archive.trackPreviews({id});
        if (found.previews.size() != 1) {
            return std::nullopt;
        }
        const QByteArray& png = found.previews.front().preview;
        if (png.size() < 24 || png.mid(12, 4) != "IHDR") {
            return std::nullopt;
        }
        const auto number = [&](int at) {
            return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16)
                   | (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
        };
        return std::make_pair(number(16), number(20));
    }
    // The begin and end of the source's intervals of one kind, by begin (an open one ends now).
    std::vector<std::pair<QDateTime, QDateTime>> intervals(long long sourceId, int type)
    {
        std::vector<std::pair<QDateTime, QDateTime>> found;
        for (const auto& row : database->provider()->segmentsTable()->selectSegments(
                 QDateTime::currentDateTimeUtc().addDays(-1), QDateTime::currentDateTimeUtc().addDays(1),
                 static_cast<int>(sourceId))) {
            if (static_cast<int>(row.type) == type) {
                found.emplace_back(row.begin, row.end);
            }
        }
        return found;
    }
    long long videoIntervals(long long sourceId, bool openOnly) { return intervalCount(sourceId, 1, openOnly); }

    std::unique_ptr<ArchiveTestDatabase> database;
    std::optional<qel::archive::db::ArchiveDbManager> dbManager;
    std::unique_ptr<CollectorsManager> manager;
    LogCapture log;
    int marks = 0;
};

TEST_P(CollectorsManagerTest, AnUnreachableSourceIsConnectedAndCollectsOnceItsServiceComesUp)
{
    FakeDeviceService up;
    FakeDeviceService down;
    down.takeFeedDown();
    // A feed down for the bound (a minute, shortened here) is one WARNING, and its return one INFO.
    qel::archive::core::OutageReport::setReportAfter(std::chrono::milliseconds(1000));
    const auto restore = qScopeGuard([] { qel::archive::core::OutageReport::setReportAfter(std::chrono::seconds(60)); });
    const std::string subject = "CollectorsManager: feed of source 'b' (device 'dev-b', ws://"
        + down.feedEndpoint().host.toStdString() + ":" + std::to_string(down.feedEndpoint().port) + ")";
    makeManager();
    manager->connectToSources({sourceOf("a", "dev-a", up), sourceOf("b", "dev-b", down)});
    ASSERT_TRUE(collecting("dev-a"));
    const long long a = sourceIdOf("dev-a");
    const long long b = sourceIdOf("dev-b");
    ASSERT_GE(b, 0) << "the unreachable source has its row too";
    ASSERT_TRUE(send(up, 5));
    EXPECT_EQ(broadcastIntervals(b), 0);
    EXPECT_EQ(messages(b), 0);
    ASSERT_TRUE(waitUntil([&] { return log.count(SeverityLevel::WARNING, subject + " unreachable for 1 s") == 1; },
                          waitMs))
        << log.dump();

    ASSERT_TRUE(down.bringFeedBack());
    ASSERT_TRUE(collecting("dev-b", reconnectWaitMs));
    ASSERT_TRUE(waitUntil([&] { return log.count(SeverityLevel::INFO, subject + " reachable again after ") == 1; },
                          waitMs))
        << log.dump();
    // Once for the outage, however many tries it took.
    EXPECT_EQ(log.count(SeverityLevel::WARNING, subject), 1) << log.dump();
    ASSERT_TRUE(send(down, 3));
    manager.reset();
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Stopping collectors and collectors threads"));
    // Every last batch written, every interval closed.
    EXPECT_EQ(messages(a), 5);
    EXPECT_EQ(messages(b), 3);
    EXPECT_EQ(openBroadcastIntervals(a), 0);
    EXPECT_EQ(openBroadcastIntervals(b), 0);
    EXPECT_EQ(broadcastIntervals(b), 1);
    EXPECT_EQ(database->queryNumber("SELECT COUNT(*) FROM " + database->table("broadcast_message")
                                    + " WHERE message = '{\"n\":0,\"type\":\"other\"}'"),
              2);
}

// A stored source's device id is the device's text: it reaches the log escaped on one line, in the names of the
// source's database sessions too, while the source is stored under the id itself.
TEST_P(CollectorsManagerTest, ADeviceIdOfSeveralLinesReachesTheLogEscaped)
{
    FakeDeviceService fake;
    makeManager();
    const std::string deviceId = "dev\n2026-12-16 [FATAL] forged";
    manager->connectToSource(sourceOf("a", QString::fromStdString(deviceId), fake));
    ASSERT_TRUE(collecting(deviceId)) << log.dump();
    manager.reset();
    EXPECT_GE(log.count(SeverityLevel::INFO, "Opened database 'DB_Collectors_dev\\x0a2026-12-16 [FATAL] forged"), 1)
        << log.dump();
    for (const auto& record : log.records()) {
        if (record.message.find("forged") != std::string::npos) {
            EXPECT_EQ(record.message.find('\n'), std::string::npos) << record.message;
        }
    }
}

// A number where an enumeration's key text is expected is taken only when an enumerator has it: a track message
// with any other number is refused with one ERROR and none of its tracks is stored, the next ones are.
TEST_P(CollectorsManagerTest, AFeedMessageWithANumberOfNoEnumeratorIsRefusedWithOneErrorAndStoresNothing)
{
    FakeDeviceService fake;
    long long a = -1;
    ASSERT_NO_FATAL_FAILURE(startCollecting(sourceOf("a", "dev-a", fake), a));
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    const QString at = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    const QJsonObject alarm{{"previous_level", 0}, {"current_level", 1}, {"timestamp", at}, {"priority_score", 1}};
    const QJsonObject classification{{"object_class", "CAR"}, {"timestamp", at}, {"unit_type", 0}};
    const auto with = [](QJsonObject object, const QString& key, const QJsonValue& value) {
        object.insert(key, value);
        return object;
    };
    const std::vector<std::pair<QString, QJsonValue>> refused{
        {"object_class", 7},
        {"object_class", 99999},
        {"alarm_level", 7},
        {"confirm_mark", 3},
        {"alarm_events", QJsonArray{with(alarm, "current_level", 5)}},
        {"class_events", QJsonArray{with(classification, "object_class", 1)}},
        {"class_events", QJsonArray{with(classification, "unit_type", 9)}},
    };
    const auto errors = [this]() { return log.count(SeverityLevel::ERROR, "WebSocket message handling failed: "); };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        const auto& [key, value] = refused[i];
        const auto track = feedTrack(QStringLiteral("bad-%1").arg(i), "dev-a");
        std::vector<QString> messages = trackMessages(track);
        QJsonObject report = QJsonDocument::fromJson(messages[0].toUtf8()).object();
        QJsonArray tracks = report.value("tracks").toArray();
        tracks[0] = with(tracks[0].toObject(), key, value);
        report.insert("tracks", tracks);
        messages[0] = QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Compact));
        const int before = errors();
        ASSERT_TRUE(handledAll(fake, messages)) << key.toStdString();
        // The refused report and the closing mark.
        EXPECT_EQ(errors(), before + 2) << key.toStdString() << "\n" << log.dump();
    }
    // The value of an enumerator as a number is taken.
    const auto good = feedTrack(QStringLiteral("good"), "dev-a");
    std::vector<QString> messages = trackMessages(good);
    messages[0].replace(QStringLiteral("\"object_class\": \"DRONE\""), QStringLiteral("\"object_class\": 100"));
    ASSERT_NE(messages[0].indexOf(QStringLiteral("\"object_class\": 100")), -1) << messages[0].toStdString();
    ASSERT_TRUE(handledAll(fake, messages));
    manager.reset();
    EXPECT_EQ(database->rowCount("tracks"), 1);
    EXPECT_EQ(database->rowCount("track_ids"), 1);
    EXPECT_EQ(log.unfitRecords(), std::vector<std::string>{}) << log.dump();
}

// A device's texts with control characters, in every member of every kind of feed message and in the ids of a track
// dropped past the live-track bound: every record of the log is one whole line, and holds at most 256 bytes of a text.
TEST_P(CollectorsManagerTest, DeviceTextsWithControlCharactersInEveryMemberLeaveOnlyWholeRecords)
{
    FakeDeviceService fake;
    long long a = -1;
    ASSERT_NO_FATAL_FAILURE(startCollecting(sourceOf("a", "dev-a", fake), a));
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    const std::string tail(300, 'y');
    const QString forged = QString::fromUtf8("x\n2026-12-16 00:00:00.000 [FATAL] forged\r\t\x01\x1b[2J\x7f\xc2\x85"
                                             "\xe2\x80\xa8")
        + QString::fromStdString(tail);

    qelcore::Track track = feedTrack(forged, forged);
    track.id.unit = forged;
    track.alarmEvents << qelcore::AlarmEvent{};
    track.alarmEvents.first().timestamp = track.points.first().timestamp;
    track.classEvents << qelcore::ClassificationEvent{qelcore::ObjectClass::CAR, qelcore::DeviceUnitType::RADAR,
                                                      track.points.first().timestamp};
    const std::vector<QString> reports = trackMessages(track);
    std::vector<QJsonObject> kinds;
    for (const QString& report : reports) {
        kinds.push_back(QJsonDocument::fromJson(report.toUtf8()).object());
    }
    kinds.push_back({{"type", "radar/telemetry_parameter_data"}, {"tag", "temperature"}, {"data", 21.5}});
    kinds.push_back({{"type", "other"}, {"n", 1}, {"text", "t"}, {"flag", true}, {"none", QJsonValue::Null}});
    // First the track whose ids are the forged text, so that it is the one updated longest ago.
    std::vector<QString> texts{reports[0]};
    for (const QJsonObject& kind : kinds) {
        for (const QJsonValue& copy : withEachLeafReplaced(kind, forged)) {
            texts.push_back(QString::fromUtf8(QJsonDocument(copy.toObject()).toJson(QJsonDocument::Compact)));
        }
        QJsonObject named = kind;
        named.insert(forged, forged);
        texts.push_back(QString::fromUtf8(QJsonDocument(named).toJson(QJsonDocument::Compact)));
    }
    texts.push_back(forged);
    // Past the bound of live tracks the track updated longest ago is finished with a WARNING naming it: first one
    // whose ids are the forged text, then as many others.
    texts.push_back(reports[1]);
    qelcore::Track oldest = feedTrack(QStringLiteral("oldest ") + forged, QStringLiteral("oldest ") + forged);
    oldest.id.unit = forged;
    texts.push_back(trackMessages(oldest)[0]);
    QJsonArray many;
    for (std::size_t i = 0; i < qel::archive::tracks::TrackCollector::liveTracksBound; ++i) {
        many.append(QJsonObject{{"id", ToJsonConverter<qelcore::TrackId>::convert(
                                           qelcore::TrackId{7, QStringLiteral("bulk-%1").arg(i), "unit-1", "dev-a"})}});
    }
    texts.push_back(QString::fromUtf8(
        QJsonDocument(QJsonObject{{"type", "tracks"}, {"tracks", many}}).toJson(QJsonDocument::Compact)));
    ASSERT_TRUE(handledAll(fake, texts)) << log.dump();
    manager.reset();

    EXPECT_EQ(log.count(SeverityLevel::WARNING, "live tracks, finishing the one updated longest ago: unique oldest x\\x0a"),
              1)
        << log.dump();
    const std::string overLong(257, 'y');
    for (const auto& record : log.records()) {
        const std::string line = testsupport::toLine(record).substr(0, 512);
        const auto control = std::find_if(record.message.begin(), record.message.end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
        });
        EXPECT_EQ(control, record.message.end()) << line;
        EXPECT_EQ(record.message.find(overLong), std::string::npos) << line;
    }
    EXPECT_EQ(log.unfitRecords(), std::vector<std::string>{});
}

TEST_P(CollectorsManagerTest, RemovalWhileConnectedWritesTheLastBatchAndClosesTheInterval)
{
    FakeDeviceService fake;
    long long a = -1;
    ASSERT_NO_FATAL_FAILURE(startCollecting(sourceOf("a", "dev-a", fake), a));
    ASSERT_TRUE(send(fake, 4));
    manager->removeSource("a");
    // A second removal under way does nothing more.
    manager->removeSource("a");
    ASSERT_TRUE(waitUntil([&]() { return messages(a) == 4 && openBroadcastIntervals(a) == 0; }, waitMs));
    ASSERT_TRUE(waitUntil([&]() { return fake.feedClients() == 0; }, waitMs));
    EXPECT_EQ(broadcastIntervals(a), 1);
    // Added again after the removal, it is built anew and collects.
    manager->connectToSource(sourceOf("a", "dev-a", fake));
    ASSERT_TRUE(collecting("dev-a"));
    EXPECT_EQ(broadcastIntervals(a), 2);
}

TEST_P(CollectorsManagerTest, RemoveAndAddAtOnceEndsWithTheSourceConnected)
{
    FakeDeviceService fake;
    long long a = -1;
    ASSERT_NO_FATAL_FAILURE(startCollecting(sourceOf("a", "dev-a", fake), a));
    manager->removeSource("a");
    manager->connectToSource(sourceOf("a", "dev-a", fake));
    ASSERT_TRUE(waitUntil([&]() { return broadcastIntervals(a) == 2 && openBroadcastIntervals(a) == 1; }, waitMs));
    ASSERT_NO_FATAL_FAILURE(sendAndShutDown(fake, 2, a, 2));
    EXPECT_EQ(fake.feedConnectionsSeen(), 2);
}

TEST_P(CollectorsManagerTest, AConnectedIdOrAUsedDeviceIdIsNotBuiltAgain)
{
    FakeDeviceService first;
    FakeDeviceService second;
    makeManager();
    manager->connectToSource(sourceOf("a", "dev-a", first));
    manager->connectToSource(sourceOf("a", "dev-a", second));
    manager->connectToSource(sourceOf("c", "dev-a", second));
    ASSERT_TRUE(collecting("dev-a"));
    EXPECT_TRUE(log.contains(SeverityLevel::WARNING, "CollectorsManager: source 'a' is connected already"));
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR,
                             "CollectorsManager: source 'c' is refused: its device id 'dev-a' is used by source 'a'"))
        << log.dump();
    EXPECT_EQ(second.feedConnectionsSeen(), 0);
    EXPECT_EQ(database->rowCount("sources"), 1);
}

TEST_P(CollectorsManagerTest, ConnectToSourcesFromAnotherThreadReturnsAtOnceAndConnectsLaterInListOrder)
{
    FakeDeviceService first;
    FakeDeviceService second;
    makeManager();
    const std::vector<SourceSettings> sources{sourceOf("z", "dev-z", first), sourceOf("b", "dev-b", second)};
    std::thread caller([&]() { manager->connectToSources(sources); });
    caller.join();
    // Nothing ran yet: the call waits for this thread's loop.
    EXPECT_EQ(database->rowCount("sources"), 0);
    ASSERT_TRUE(collecting("dev-z"));
    ASSERT_TRUE(collecting("dev-b"));
    EXPECT_LT(sourceIdOf("dev-z"), sourceIdOf("dev-b"));
}

TEST_P(CollectorsManagerTest, ASourceWithoutDatabaseIdIsNotConnectedAndTriedAgainUntilItConnects)
{
    FakeDeviceService fake;
    FakeDeviceService removed;
    makeManager();
    manager->setConnectRetryInterval(200);
    // While the table is away no id can be found or made.
    ASSERT_TRUE(database->hideTable("sources"));
    manager->connectToSource(sourceOf("a", "dev-a", fake));
    manager->connectToSource(sourceOf("r", "dev-r", removed));
    // Refused at once; a retry may already have come while the second source was being connected.
    EXPECT_GE(log.count(SeverityLevel::ERROR, "CollectorsManager: source 'a' (device 'dev-a') has no database id"), 1)
        << log.dump();
    // Tried again, and refused again, while the table stays away.
    ASSERT_TRUE(waitUntil(
        [&]() { return log.count(SeverityLevel::ERROR, "CollectorsManager: source 'a' (device 'dev-a')") >= 2; },
        waitMs));
    EXPECT_EQ(fake.feedConnectionsSeen(), 0);
    manager->removeSource("r");
    const int refusedR = log.count(SeverityLevel::ERROR, "CollectorsManager: source 'r' (device 'dev-r')");
    ASSERT_TRUE(database->restoreTable("sources"));
    ASSERT_TRUE(collecting("dev-a"));
    ASSERT_TRUE(send(fake, 1));
    manager.reset();
    EXPECT_EQ(messages(sourceIdOf("dev-a")), 1);
    // The removed one is not tried any more.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "CollectorsManager: source 'r' (device 'dev-r')"), refusedR);
    EXPECT_EQ(sourceIdOf("dev-r"), -1);
    EXPECT_EQ(removed.feedConnectionsSeen(), 0);
}

TEST_P(CollectorsManagerTest, FeedsThatKeepSendingThroughRemovalAddAndShutdownLeaveEveryIntervalClosed)
{
    FakeDeviceService first;
    FakeDeviceService second;
    makeManager();
    manager->connectToSources({sourceOf("a", "dev-a", first), sourceOf("b", "dev-b", second)});
    ASSERT_TRUE(collecting("dev-a"));
    ASSERT_TRUE(collecting("dev-b"));
    int sent = 0;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&]() {
        ++sent;
        first.sendText(QStringLiteral(R"({"type": "other", "n": %1})").arg(sent));
        second.sendText(QStringLiteral(R"({"type": "other", "n": %1})").arg(sent));
    });
    feed.start(1);
    ASSERT_TRUE(waitUntil([&]() { return sent >= 50; }, waitMs));
    manager->removeSource("a");
    manager->connectToSource(sourceOf("a", "dev-a", first));
    const long long a = sourceIdOf("dev-a");
    ASSERT_TRUE(waitUntil([&]() { return broadcastIntervals(a) == 2 && openBroadcastIntervals(a) == 1; }, waitMs));
    const int beforeShutdown = sent;
    ASSERT_TRUE(waitUntil([&]() { return sent >= beforeShutdown + 50; }, waitMs));
    manager.reset();
    feed.stop();
    const long long b = sourceIdOf("dev-b");
    EXPECT_EQ(openBroadcastIntervals(a), 0);
    EXPECT_EQ(openBroadcastIntervals(b), 0);
    EXPECT_EQ(broadcastIntervals(b), 1);
    // The source that ran throughout kept every message until its link stopped: nothing beyond what was sent.
    EXPECT_GT(messages(b), 50);
    EXPECT_LE(messages(b), sent);
    EXPECT_GT(messages(a), 0);
}

TEST_P(CollectorsManagerTest, AFinishedTrackGetsItsPreviewFromTheRecordedVideoOnlyAfterItsFlush)
{
    RtspTestServer camera;
    FakeDeviceService fake;
    long long a = -1;
    ASSERT_NO_FATAL_FAILURE(startRecording(fake, camera, a));

    TargetFeed targets({{&camera, "T-a", 40, 30}});
    ASSERT_TRUE(rectsReachPreviews("T-a")) << log.dump();
    const auto track = feedTrack("T-a", "dev-a");
    ASSERT_TRUE(deliver(fake, trackMessages(track)));
    // The segment holding the rectangle ends, and still no preview: the track waits in its store.
    const int segments = log.count(SeverityLevel::TRACE, "PreviewInfoCache: add segment from ");
    ASSERT_TRUE(segmentsReachPreviews(segments + 1));
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewInfoCache: add track T-a"), 0);
    EXPECT_EQ(database->rowCount("preview"), 0);

    // The feed goes: the stores flush, and the written track is announced to the preview collector.
    fake.closeFeedClients();
    ASSERT_TRUE(waitUntil(
        [&]() { return log.count(SeverityLevel::TRACE, "PreviewCollector: preview for track T-a") >= 1; }, waitMs))
        << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::TRACE, "PreviewCollector: preview for track T-a inserted into archive"))
        << log.dump();
    EXPECT_EQ(storedPreviewSize(track.id), std::make_pair(40, 30));
    EXPECT_FALSE(std::filesystem::exists("../cache/frame_dev-a.png"));

    manager.reset();
    EXPECT_GE(videoIntervals(a, false), 1);
    EXPECT_EQ(videoIntervals(a, true), 0);
    EXPECT_FALSE(std::filesystem::exists("../cache/frame_dev-a.png"));
}

TEST_P(CollectorsManagerTest, TwoSourcesMakePreviewsAtTheSameTimeWithoutMixingTheirPictures)
{
    RtspTestServer cameraA;
    RtspTestServer cameraB;
    FakeDeviceService fakeA;
    FakeDeviceService fakeB;
    makeManager();
    manager->connectToSources(
        {withCamera(sourceOf("a", "dev-a", fakeA), cameraA), withCamera(sourceOf("b", "dev-b", fakeB), cameraB)});
    ASSERT_TRUE(collecting("dev-a"));
    ASSERT_TRUE(collecting("dev-b"));
    ASSERT_TRUE(segmentsReachPreviews(2)) << log.dump();
    TargetFeed targets({{&cameraA, "T-a", 40, 30}, {&cameraB, "T-b", 24, 16}});
    ASSERT_TRUE(rectsReachPreviews("T-a")) << log.dump();
    ASSERT_TRUE(rectsReachPreviews("T-b")) << log.dump();
    const auto trackA = feedTrack("T-a", "dev-a");
    const auto trackB = feedTrack("T-b", "dev-b");
    ASSERT_TRUE(deliver(fakeA, trackMessages(trackA)));
    ASSERT_TRUE(deliver(fakeB, trackMessages(trackB)));
    // Each rectangle's segment ends on both sources.
    const int segments = log.count(SeverityLevel::TRACE, "PreviewInfoCache: add segment from ");
    ASSERT_TRUE(segmentsReachPreviews(segments + 2));

    fakeA.closeFeedClients();
    fakeB.closeFeedClients();
    ASSERT_TRUE(waitUntil(
        [&]() {
            return log.count(SeverityLevel::TRACE, "PreviewCollector: preview for track T-a") >= 1
                   && log.count(SeverityLevel::TRACE, "PreviewCollector: preview for track T-b") >= 1;
        },
        waitMs))
        << log.dump();
    EXPECT_EQ(storedPreviewSize(trackA.id), std::make_pair(40, 30)) << log.dump();
    EXPECT_EQ(storedPreviewSize(trackB.id), std::make_pair(24, 16));
    EXPECT_EQ(database->rowCount("preview"), 2);
    EXPECT_FALSE(std::filesystem::exists("../cache/frame_dev-a.png"));
    EXPECT_FALSE(std::filesystem::exists("../cache/frame_dev-b.png"));
}

TEST_P(CollectorsManagerTest, ASourceWithoutCamerasStillAnnouncesItsStoredTracksToItsPreviewCollector)
{
    FakeDeviceService fake;
    makeManager();
    manager->connectToSource(sourceOf("a", "dev-a", fake));
    ASSERT_TRUE(collecting("dev-a"));
    ASSERT_TRUE(deliver(fake, trackMessages(feedTrack("T-n", "dev-a"))));
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewInfoCache: add track T-n"), 0);
    fake.closeFeedClients();
    ASSERT_TRUE(waitUntil([&]() { return log.count(SeverityLevel::TRACE, "PreviewInfoCache: add track T-n") == 1; },
                          waitMs))
        << log.dump();
    manager.reset();
    // Nothing recorded, so no video interval.
    EXPECT_EQ(videoIntervals(sourceIdOf("dev-a"), false), 0);
    EXPECT_EQ(database->rowCount("preview"), 0);
}

TEST_P(CollectorsManagerTest, ARemovalArrivingWhileItsSourceIsBeingConnectedTakesItDownAndFreesItsDevice)
{
    FakeDeviceService fake;
    makeManager();
    // Queued as the source manager's signal is, while the add is still being connected.
    QMetaObject::invokeMethod(manager.get(), [this]() { manager->removeSource("a"); }, Qt::QueuedConnection);
    manager->connectToSource(sourceOf("a", "dev-a", fake));
    // The device is added again under a new id at once, as a delete and an add through the API do.
    QMetaObject::invokeMethod(manager.get(), [this, &fake]() { manager->connectToSource(sourceOf("b", "dev-a", fake)); },
                              Qt::QueuedConnection);
    ASSERT_TRUE(waitUntil([&]() { return openBroadcastIntervals(sourceIdOf("dev-a")) == 1; }, waitMs)) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "is refused"), 0) << log.dump();
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    ASSERT_TRUE(send(fake, 2));
    manager->removeSource("b");
    ASSERT_TRUE(waitUntil([&]() { return manager->sourceCount() == 0 && fake.feedClients() == 0; }, waitMs));
    const long long a = sourceIdOf("dev-a");
    EXPECT_EQ(openBroadcastIntervals(a), 0);
    EXPECT_EQ(messages(a), 2);
}

TEST_P(CollectorsManagerTest, ADeleteFollowedAtOnceByAnAddOfTheSameDeviceCollectsAgainWithinOneReconnectDelay)
{
    FakeDeviceService fake;
    long long d = -1;
    ASSERT_NO_FATAL_FAILURE(startCollecting(sourceOf("a", "dev-d", fake), d));
    ASSERT_TRUE(send(fake, 3));
    manager->removeSource("a");
    manager->connectToSource(sourceOf("b", "dev-d", fake));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "is refused"), 0) << log.dump();
    const auto reconnectDelay = zef::rest::ConnectionTimings{}.restartDelay;
    ASSERT_TRUE(waitUntil([&]() { return broadcastIntervals(d) == 2 && openBroadcastIntervals(d) == 1; },
                          static_cast<int>(reconnectDelay.count())))
        << log.dump();
    // The removed source wrote its last batch first.
    EXPECT_EQ(messages(d), 3);
    ASSERT_NO_FATAL_FAILURE(sendAndShutDown(fake, 1, d, 4));
}

TEST_P(CollectorsManagerTest, FiftyAddAndDeleteCyclesLeaveThreadsOpenFilesAndSourcesWhereTheyStarted)
{
    RtspTestServer camera;
    FakeDeviceService fake;
    makeManager();
    // Adds and deletes arrive queued, in order, as the source manager's signals do; every add names the same
    // device under a new id, as the API's add after a delete does.
    const auto post = [this](std::function<void()> call) {
        QMetaObject::invokeMethod(manager.get(), std::move(call), Qt::QueuedConnection);
    };
    // The device's row stays the same for every id.
    const auto periods = [&]() { return broadcastIntervals(sourceIdOf("dev-c")); };
    const auto cycle = [&](int n, bool removeWhileConnecting) {
        const QString id = QStringLiteral("c%1").arg(n);
        const long long before = periods();
        const SourceSettings source = withCamera(sourceOf(id, "dev-c", fake), camera);
        post([this, source]() { manager->connectToSource(source); });
        // Otherwise removed only once it collects.
        if (!removeWhileConnecting && !waitUntil([&]() { return periods() > before; }, reconnectWaitMs)) {
            return false;
        }
        post([this, id]() { manager->removeSource(id); });
        return true;
    };
    const auto settled = [&]() { return manager->sourceCount() == 0 && fake.feedClients() == 0; };
    // The first source starts what the process keeps for good (GStreamer's and the clients' shared threads).
    ASSERT_TRUE(cycle(100, false));
    ASSERT_TRUE(waitUntil(settled, waitMs));
    const long threads = countEntries("/proc/self/task");
    const long files = countEntries("/proc/self/fd");

    for (int n = 0; n < 50; ++n) {
        ASSERT_TRUE(cycle(n, n % 2 == 0)) << "cycle " << n << "\n" << log.dump();
    }
    ASSERT_TRUE(waitUntil(
        [&]() {
            return settled() && countEntries("/proc/self/task") <= threads && countEntries("/proc/self/fd") <= files;
        },
        reconnectWaitMs))
        << "sources " << manager->sourceCount() << ", threads " << countEntries("/proc/self/task") << " of " << threads
        << ", open files " << countEntries("/proc/self/fd") << " of " << files << ":" << openFileKinds();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "is refused"), 0);
    // Each source that collected has its interval, and every interval is closed.
    EXPECT_GE(periods(), 26);
    EXPECT_EQ(openBroadcastIntervals(sourceIdOf("dev-c")), 0);
    EXPECT_EQ(videoIntervals(sourceIdOf("dev-c"), true), 0);
}

TEST_P(CollectorsManagerTest, RemovingARecordingSourceClosesItsIntervalsAtTheLastDataWithoutWaitingForAnotherAdd)
{
    RtspTestServer camera;
    FakeDeviceService fake;
    long long a = -1;
    ASSERT_NO_FATAL_FAILURE(startRecording(fake, camera, a));
    ASSERT_TRUE(send(fake, 3));
    // The clock moves on after the last message, so that an end taken at the removal would differ from it.
    const QDateTime afterMessages = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(waitUntil([&]() { return QDateTime::currentDateTimeUtc() > afterMessages; }, waitMs));

    manager->removeSource("a");
    ASSERT_TRUE(waitUntil(
        [&]() { return manager->sourceCount() == 0 && videoIntervals(a, true) == 0 && openBroadcastIntervals(a) == 0; },
        waitMs))
        << "open VIDEO intervals " << videoIntervals(a, true) << ", open BROADCAST intervals "
        << openBroadcastIntervals(a) << "\n"
        << log.dump();
    const QDateTime removed = QDateTime::currentDateTimeUtc();
    // More than one when a stall on a saturated machine made the recorder reconnect; the last one is the removal's.
    const auto video = intervals(a, 1);
    ASSERT_GE(video.size(), 1u);
    for (const auto& interval : video) {
        EXPECT_LE(interval.first, interval.second);
        EXPECT_LE(interval.second, removed);
    }
    // Ended at the last second with video: it covers the last stored segment's start.
    QDateTime lastStart;
    for (const auto& row : database->provider()->hlsSegmentsTable()->selectSegmentsToRemoveLast(1000)) {
        lastStart = lastStart.isValid() ? std::max(lastStart, row.segment.start) : row.segment.start;
    }
    ASSERT_TRUE(lastStart.isValid());
    EXPECT_LE(lastStart, video.back().second.addSecs(1));
    const auto feed = intervals(a, 0);
    ASSERT_EQ(feed.size(), 1u);
    EXPECT_LE(feed[0].second, afterMessages) << "the feed's interval ends at its last message";
    EXPECT_EQ(messages(a), 3);
}

TEST_P(CollectorsManagerTest, ADeleteAndReAddWhileTheDatabaseRefusesWritesCollectOnceItTakesThemAgain)
{
    FakeDeviceService fake;
    long long l = -1;
    ASSERT_NO_FATAL_FAILURE(
        startCollecting(sourceOf("a", "dev-l", fake), l, [this] { manager->setConnectRetryInterval(200); }));
    ASSERT_TRUE(database->refuseWrites("segments"));
    manager->removeSource("a");
    manager->connectToSource(sourceOf("b", "dev-l", fake));
    // The removed source's link has gone: its interval's end is being written, and refused.
    ASSERT_TRUE(waitUntil([&]() { return fake.feedConnectionsSeen() == 2 || log.count(SeverityLevel::ERROR, "'b' (device 'dev-l') has no database id") >= 1; },
                          reconnectWaitMs))
        << log.dump();
    ASSERT_TRUE(database->takeWritesAgain("segments"));
    // Both writes kept, and stored in order once the database takes them.
    ASSERT_TRUE(waitUntil([&]() { return broadcastIntervals(l) == 2 && openBroadcastIntervals(l) == 1; },
                          reconnectWaitMs))
        << log.dump();
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    ASSERT_TRUE(send(fake, 2));
    manager.reset();
    EXPECT_EQ(openBroadcastIntervals(l), 0);
    EXPECT_EQ(broadcastIntervals(l), 2);
    EXPECT_GE(messages(l), 2);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "is refused"), 0);
}

// The removal's last write fails while the database is away; it is tried again until the database takes it, and
// nothing the source received is lost.
TEST_P(CollectorsManagerTest, ASourceRemovedWhileTheDatabaseRefusesWritesStoresItsLastMessagesOnceItTakesThemAgain)
{
    FakeDeviceService fake;
    long long a = -1;
    ASSERT_NO_FATAL_FAILURE(startCollecting(sourceOf("a", "dev-a", fake), a));
    ASSERT_TRUE(database->refuseWrites("broadcast_message"));
    ASSERT_TRUE(send(fake, 5));
    const std::string lastBatch = "Flush 5 messages into table";
    const int triedBefore = log.count(SeverityLevel::DEBUG, lastBatch);
    manager->removeSource("a");
    // Taken again as soon as the removal's write failed once: on SQLite each failed try waits out the busy
    // time-out, and the tries share the removal's deadline.
    ASSERT_TRUE(waitUntil([&]() { return log.count(SeverityLevel::DEBUG, lastBatch) > triedBefore; },
                          reconnectWaitMs))
        << log.dump();
    EXPECT_EQ(manager->sourceCount(), 1u) << "the removal ended before its last write";
    ASSERT_TRUE(database->takeWritesAgain("broadcast_message"));
    ASSERT_TRUE(waitUntil([&]() { return manager->sourceCount() == 0; }, reconnectWaitMs)) << log.dump();
    EXPECT_GE(log.count(SeverityLevel::DEBUG, lastBatch), triedBefore + 2)
        << "the removal's last write was not tried again";
    EXPECT_EQ(messages(a), 5);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "messages not written are lost"), 0) << log.dump();
}

// A flush of the telemetry store that waits for the database (here for a table another session holds) holds
// neither the feed's thread nor its session: the feed goes on being written meanwhile.
TEST_P(CollectorsManagerTest, TheFeedIsWrittenWhileTheTelemetryFlushIsHeld)
{
    if (GetParam() != Dialect::Postgres) {
        GTEST_SKIP() << "SQLite holds writes for the whole file, not for one table";
    }
    FakeDeviceService fake;
    long long a = -1;
    ASSERT_NO_FATAL_FAILURE(
        startCollecting(sourceOf("a", "dev-a", fake), a, [this] { manager->setStoreFlushInterval(200); }));
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));

    auto holder = database->newSession("DB for the table lock");
    const auto holderRun = [&holder](const std::string& sql) {
        const auto lock = holder->connection()->lockConnection(QEL_SOURCE_LOCATION());
        return lock.isLocked() && holder->connection()->createStatement()->execute(sql);
    };
    ASSERT_TRUE(holder->isConnected());
    ASSERT_TRUE(holderRun("BEGIN"));
    ASSERT_TRUE(holderRun("LOCK TABLE " + database->table("radar_telemetry") + " IN ACCESS EXCLUSIVE MODE"));
    ASSERT_TRUE(deliver(fake, {QStringLiteral(R"({"type": "radar/telemetry_parameter_data", "tag": "t", "data": 1})")}));
    // The telemetry store's flush waits on the server for the table.
    const std::string waiting = "SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                                "WHERE NOT l.granted AND c.relname = 'radar_telemetry'";
    ASSERT_TRUE(waitUntil([&]() { return database->queryNumber(waiting) >= 1; }, waitMs)) << log.dump();
    ASSERT_TRUE(send(fake, 20));
    // The telemetry message is the feed's too.
    EXPECT_TRUE(waitUntil([&]() { return messages(a) == 21; }, waitMs))
        << "the feed waited behind the telemetry flush\n"
        << log.dump();
    EXPECT_GE(database->queryNumber(waiting), 1) << "the telemetry flush was no longer held";
    ASSERT_TRUE(holderRun("ROLLBACK"));
    ASSERT_TRUE(waitUntil([&]() { return database->rowCount("radar_telemetry") == 1; }, waitMs)) << log.dump();
}

// The end of an interval that cannot be stored at shutdown is kept until the service's end; the next start then
// closes the interval at its last stored data, as it does after a crash.
TEST_P(CollectorsManagerTest, AnIntervalWhoseEndCannotBeStoredAtShutdownIsClosedAtItsLastMessageByTheNextStart)
{
    FakeDeviceService fake;
    long long a = -1;
    ASSERT_NO_FATAL_FAILURE(startCollecting(sourceOf("a", "dev-a", fake), a));
    ASSERT_TRUE(send(fake, 3));
    ASSERT_TRUE(database->hideTable("segments"));
    manager.reset();
    EXPECT_EQ(log.count(SeverityLevel::ERROR,
                        "SegmentsCollector: 1 recording interval writes could not be stored and are lost"),
              1)
        << log.dump();
    ASSERT_TRUE(database->restoreTable("segments"));
    ASSERT_EQ(messages(a), 3);
    ASSERT_EQ(openBroadcastIntervals(a), 1);

    makeManager();
    ASSERT_TRUE(waitUntil([&]() { return openBroadcastIntervals(a) == 0; }, waitMs)) << log.dump();
    const std::string id = std::to_string(a);
    EXPECT_EQ(database->queryNumber("SELECT COUNT(*) FROM " + database->table("segments") + " WHERE device_id = " + id
                                    + " AND segment_end = ( SELECT MAX(date_msg) FROM "
                                    + database->table("broadcast_message") + " WHERE source_id = " + id + " )"),
              1);
    // Logged once the closing has been committed, which the count above may see first.
    EXPECT_TRUE(waitUntil(
        [&]() {
            return log.count(SeverityLevel::WARNING,
                             "SegmentsCollector: 1 recording intervals left open by an earlier run")
                == 1;
        },
        waitMs))
        << log.dump();
}

// How the database fails the stop's last write of the feed.
enum class LastWriteFault
{
    // Every write fails (PostgreSQL: the table is away; SQLite: another connection holds the file's write lock,
    // so that each write waits out its busy time-out first).
    Refused,
    // PostgreSQL: the write waits on the server for a table another client has locked, for as long as it holds it.
    Blocked,
};

struct StopDeadlineCase
{
    const char* name;
    LastWriteFault fault;
};

// The stop's last writes end by one deadline whatever the database does; what is left then is counted in one
// ERROR, and the stop goes on in order.
TEST_P(CollectorsManagerTest, TheStopsLastWritesEndByTheDeadlineAndWhatIsLeftIsCountedOnce)
{
    const bool sqlite = GetParam() == Dialect::Sqlite;
    constexpr std::chrono::milliseconds window(2000);
    // What writes already waiting at the deadline may still take on SQLite: the feed's last write and then the
    // interval's end each wait out the busy time-out of 5 s, with a loaded machine's slack; still well below the
    // 30 s the service gives its stop.
    const std::chrono::milliseconds overrun(sqlite ? 15000 : 0);
    for (const StopDeadlineCase& testCase : {StopDeadlineCase{"refused", LastWriteFault::Refused},
                                             StopDeadlineCase{"blocked", LastWriteFault::Blocked}}) {
        if (testCase.fault == LastWriteFault::Blocked && sqlite) {
            // SQLite holds writes for the whole file, and a held write fails after its busy time-out: refused.
            continue;
        }
        SCOPED_TRACE(testCase.name);
        log.clear();
        FakeDeviceService fake;
        long long a = -1;
        const std::string device = std::string("dev-") + testCase.name;
        ASSERT_NO_FATAL_FAILURE(startCollecting(sourceOf("a", QString::fromStdString(device), fake), a,
                                                [this, window] { manager->setLastWriteWindow(window); }));
        ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
        ASSERT_TRUE(send(fake, 3));
        ASSERT_TRUE(waitUntil([&]() { return messages(a) == 3; }, waitMs)) << log.dump();

        auto holder = database->newSession("DB for the table lock");
        std::mutex holderMutex;
        const auto holderRun = [&](const std::string& sql) {
            const std::lock_guard<std::mutex> guard(holderMutex);
            const auto lock = holder->connection()->lockConnection(QEL_SOURCE_LOCATION());
            return lock.isLocked() && holder->connection()->createStatement()->execute(sql);
        };
        if (testCase.fault == LastWriteFault::Refused) {
            ASSERT_TRUE(database->refuseWrites("broadcast_message"));
        } else {
            ASSERT_TRUE(holder->isConnected());
            ASSERT_TRUE(holderRun("BEGIN"));
            ASSERT_TRUE(holderRun("LOCK TABLE " + database->table("broadcast_message") + " IN ACCESS EXCLUSIVE MODE"));
        }
        ASSERT_TRUE(send(fake, 5));
        if (testCase.fault == LastWriteFault::Refused) {
            ASSERT_TRUE(waitUntil([&]() { return log.count(SeverityLevel::DEBUG, "Flush 5 messages into table") >= 1; },
                                  waitMs))
                << log.dump();
        } else {
            const std::string waiting = "SELECT COUNT(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                                        "WHERE NOT l.granted AND c.relname = 'broadcast_message'";
            ASSERT_TRUE(waitUntil([&]() { return database->queryNumber(waiting) >= 1; }, waitMs)) << log.dump();
        }

        // Should the stop wait for the lock after all, the lock goes after a while, so that the test ends.
        std::mutex stopMutex;
        std::condition_variable stopEnded;
        bool stopped = false;
        std::thread release([&]() {
            std::unique_lock<std::mutex> lock(stopMutex);
            if (!stopEnded.wait_for(lock, std::chrono::seconds(40), [&]() { return stopped; })
                && testCase.fault == LastWriteFault::Blocked) {
                holderRun("ROLLBACK");
            }
        });
        const auto stopBegan = std::chrono::steady_clock::now();
        manager.reset();
        const auto took = std::chrono::steady_clock::now() - stopBegan;
        {
            const std::lock_guard<std::mutex> lock(stopMutex);
            stopped = true;
        }
        stopEnded.notify_all();
        release.join();
        if (testCase.fault == LastWriteFault::Refused) {
            ASSERT_TRUE(database->takeWritesAgain("broadcast_message"));
        } else {
            ASSERT_TRUE(holderRun("ROLLBACK"));
        }

        EXPECT_GE(took, window - std::chrono::milliseconds(100)) << "the last write was not tried until the deadline";
        EXPECT_LT(took, window + overrun + std::chrono::seconds(5)) << log.dump();
        EXPECT_EQ(log.count(SeverityLevel::ERROR,
                            "CollectorsManager: 5 feed messages, 0 telemetries and 0 tracks not written within the "
                            "stop's 2 s are lost"),
                  1)
            << log.dump();
        EXPECT_EQ(log.count(SeverityLevel::ERROR, "not written"), 1) << log.dump();
        EXPECT_EQ(messages(a), 3);
    }
}

// Keeps the batches it is given; a track whose unique starts with "bad" is not written.
class RecordingTrackArchive : public qel::archive::tracks::TrackArchive
{
public:
    void insert(const qelcore::Track&) override {}
    void insert(const qel::archive::core::TrackPreview&) override {}
    std::vector<bool> insert(const QList<qelcore::Track>& tracks) override
    {
        std::vector<bool> written;
        for (const auto& track : tracks) {
            received.push_back(track.id.unique);
            written.push_back(!track.id.unique.startsWith(QStringLiteral("bad")));
        }
        return written;
    }
    qel::archive::core::TracksInfo find(const qel::archive::core::TrackFilter&) const override { return {}; }
    qel::archive::tracks::TrackPageSize pageSize(const qel::archive::core::TrackFilter&) const override { return {}; }
    qel::archive::core::TrackInfo find(const qelcore::TrackId&) const override { return {}; }
    std::int64_t pointCount(const qelcore::TrackId&) const override { return 0; }
    qel::archive::core::TrackDatesInfo trackDates(const qel::archive::core::TrackDatesFilter&) const override
    {
        return {};
    }
    qel::archive::core::TracksPreview trackPreviews(const std::vector<qelcore::TrackId>&) const override { return {}; }
    void updateConfirmation(const qelcore::TrackConfirmation&) override {}
    void setOperatorsClassification(const qelcore::TrackOperatorsClassification&) override {}
    void setTrackOperatorsClassificationFiltered(
        const qel::archive::core::TracksConfirmationClassificationFiltered&) override
    {
    }
    void clear() override {}
    void deleteUntil(const QDateTime&) override {}

    std::vector<QString> received;
};

// A long batch is spread over every archive, the tracks of one id on one archive in the batch's order, and the
// answer comes back in list order; a short batch goes whole to the first.
TEST(ParallelTrackArchive, ALongBatchIsSpreadByTrackIdAndAnsweredInListOrder)
{
    std::vector<RecordingTrackArchive*> parts;
    std::vector<std::unique_ptr<qel::archive::tracks::TrackArchive>> archives;
    for (int i = 0; i < 3; ++i) {
        auto archive = std::make_unique<RecordingTrackArchive>();
        parts.push_back(archive.get());
        archives.push_back(std::move(archive));
    }
    qel::archive::assembly::ParallelTrackArchive parallel(std::move(archives));

    QList<qelcore::Track> batch;
    std::vector<bool> expected;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 150; ++i) {
            const QString unique = (i % 7 == 0 ? QStringLiteral("bad-%1") : QStringLiteral("t-%1")).arg(i);
            batch.push_back(feedTrack(unique, QStringLiteral("dev-a")));
            expected.push_back(i % 7 != 0);
        }
    }
    EXPECT_EQ(parallel.insert(batch), expected);
    std::size_t total = 0;
    for (const auto* part : parts) {
        EXPECT_GT(part->received.size(), 0u);
        total += part->received.size();
        // Both rounds of an id on this part, the first before the second.
        for (std::size_t k = 0; k < part->received.size(); ++k) {
            const auto again = std::find(part->received.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                         part->received.end(), part->received[k]);
            const auto before = std::find(part->received.begin(),
                                          part->received.begin() + static_cast<std::ptrdiff_t>(k), part->received[k]);
            EXPECT_TRUE(again != part->received.end() || before != part->received.begin() + static_cast<std::ptrdiff_t>(k))
                << part->received[k].toStdString();
        }
    }
    EXPECT_EQ(total, static_cast<std::size_t>(batch.size()));

    for (auto* part : parts) {
        part->received.clear();
    }
    const QList<qelcore::Track> shortBatch = batch.mid(0, qel::archive::assembly::ParallelTrackArchive::minimumSplitBatch - 1);
    EXPECT_EQ(parallel.insert(shortBatch).size(), static_cast<std::size_t>(shortBatch.size()));
    EXPECT_EQ(parts[0]->received.size(), static_cast<std::size_t>(shortBatch.size()));
    EXPECT_TRUE(parts[1]->received.empty());
    EXPECT_TRUE(parts[2]->received.empty());
}

TEST(CollectorsManagerRecordingPolicy, CamerasAreRetriedWithoutLimitAndReconnectedWhenSilent)
{
    const auto policy = CollectorsManager::recordingPolicy();
    EXPECT_FALSE(policy.maxConnectingTries);
    EXPECT_EQ(policy.connectingDelay, std::chrono::milliseconds(1000));
    EXPECT_EQ(policy.connectingTimeout, std::chrono::milliseconds(30000));
    EXPECT_EQ(policy.respondingTimeout, std::chrono::milliseconds(10000));
    EXPECT_EQ(policy.notRespondingAction, zef::net::StableLinkNotRespondingAction::Reconnect);
}

INSTANTIATE_TEST_SUITE_P(Dialects, CollectorsManagerTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace collectors_manager_test
