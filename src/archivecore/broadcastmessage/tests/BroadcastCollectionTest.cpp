#include "ArchiveTestDatabase.h"
#include "FakeDeviceService.h"

#include "archivecore/broadcastmessage/BroadcastCollector.h"
#include "archivecore/broadcastmessage/BroadcastDatabaseStore.h"
#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/tracks/TrackCollector.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SourceLocation.h"
#include "httpconnector/WebSocketClient.h"
#include "testsupport/LogCapture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

namespace broadcast_collection_test {

using appkit::logger::SeverityLevel;
using archive_test_database::ArchiveTestDatabase;
using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using qel::archive::broadcastmessage::BroadcastCollector;
using qel::archive::broadcastmessage::BroadcastDatabaseStore;
using qel::archive::broadcastmessage::BroadcastFlushRule;
using qel::archive::broadcastmessage::BroadcastMessage;
using qelcore::DeviceConnection;
using qelcore::DeviceConnectionState;
using testsupport::Dialect;
using testsupport::LogCapture;

constexpr int waitMs = 10000;
constexpr int hourMs = 3600000;
const QDateTime messageTime0(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

// The store's side as the collector sees it.
struct Handed
{
    std::vector<BroadcastMessage> messages;
    std::vector<std::string> calls;
    // The size of every batch handed over, and how many messages had come when the store was stopped.
    std::vector<std::size_t> batches;
    std::vector<std::size_t> messagesAtStops;
};

class NotingBroadcastStore : public qel::archive::broadcastmessage::BroadcastStore
{
public:
    explicit NotingBroadcastStore(Handed& handed)
        : handed(handed)
    {
    }
    void storeBroadcastMessage(const BroadcastMessage& message) override { handed.messages.push_back(message); }
    void storeBroadcastMessages(std::vector<BroadcastMessage> messages) override
    {
        handed.batches.push_back(messages.size());
        handed.messages.insert(handed.messages.end(), messages.begin(), messages.end());
    }
    void start() override { handed.calls.push_back("start"); }
    void stop() override
    {
        handed.calls.push_back("stop");
        handed.messagesAtStops.push_back(handed.messages.size());
    }

private:
    Handed& handed;
};

class NotingTrackStore : public qel::archive::tracks::TrackStore
{
public:
    explicit NotingTrackStore(int& tracks)
        : tracks(tracks)
    {
    }
    void storeTrackMessage(const qelcore::Track&) override { ++tracks; }
    void start() override {}
    void stop() override {}

private:
    int& tracks;
};

// Compact text of the received object, whatever layout the device sent.
struct TextCase
{
    const char* name;
    const char* sent;
    const char* archived;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

// A broadcast collector over a link to the fake device service, collecting; a "sync" handler on the link
// counts the messages that mark the end of a delivery.
class CollectorOnFakeLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        connection = std::make_unique<DeviceConnection>(fake.httpEndpoint(), fake.feedEndpoint(),
                                                        QStringLiteral("ArchiveClient"), nullptr);
        connection->webSocketClient()->registerHandler(QStringLiteral("sync"), [this](const QJsonObject&) { ++syncs; });
        collector = std::make_unique<BroadcastCollector>(connection.get(), std::make_unique<NotingBroadcastStore>(handed),
                                                         nullptr);
        connection->start(false);
        ASSERT_TRUE(waitUntil([this]() { return connection->state() == DeviceConnectionState::CONNECTED; }, waitMs));
    }
    void TearDown() override
    {
        collector.reset();
        connection.reset();
    }
    // Sends the texts, then waits until the link has handled them all and the collector has handed them
    // over (after the read of the socket that brought them).
    bool deliver(const std::vector<QString>& texts)
    {
        for (const auto& text : texts) {
            fake.sendText(text);
        }
        const int wanted = syncs + 1;
        const std::size_t archived = handed.messages.size() + texts.size() + 1;
        fake.sendText(R"({"type": "sync"})");
        return waitUntil([this, wanted, archived]() { return syncs >= wanted && handed.messages.size() >= archived; },
                         waitMs);
    }

    FakeDeviceService fake;
    std::unique_ptr<DeviceConnection> connection;
    Handed handed;
    std::unique_ptr<BroadcastCollector> collector;
    int syncs = 0;
};

class BroadcastCollectorOnLink : public CollectorOnFakeLink, public ::testing::WithParamInterface<TextCase>
{
};

TEST_P(BroadcastCollectorOnLink, ArchivesTheCompactTextStampedWhenReceived)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    ASSERT_TRUE(deliver({QString::fromUtf8(GetParam().sent)}));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    // The sync message is archived too, after the one under test.
    ASSERT_EQ(handed.messages.size(), 2u);
    EXPECT_EQ(handed.messages[0].message, GetParam().archived);
    EXPECT_EQ(handed.messages[1].message, R"({"type":"sync"})");
    EXPECT_EQ(handed.messages[0].time.timeSpec(), Qt::UTC);
    EXPECT_LE(before, handed.messages[0].time);
    EXPECT_LE(handed.messages[0].time, handed.messages[1].time);
    EXPECT_LE(handed.messages[1].time, after);
    EXPECT_EQ(handed.calls, std::vector<std::string>{"start"});
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BroadcastCollectorOnLink,
    ::testing::Values(TextCase{"Spaced", R"({ "type" : "x", "a" : 1 })", R"({"a":1,"type":"x"})"},
                      TextCase{"Indented", "{\n    \"type\": \"x\",\n    \"b\": [ 1, 2 ],\n    \"a\": { \"c\" : null }\n}",
                               R"({"a":{"c":null},"b":[1,2],"type":"x"})"},
                      TextCase{"WithoutType", R"({"a": "text with  spaces"})", R"({"a":"text with  spaces"})"},
                      TextCase{"Array", R"([1, 2, 3])", "{}"},
                      TextCase{"ArrayOfObjects", R"([{"type": "x"}])", "{}"},
                      TextCase{"Utf8", R"({"type": "x", "name": "Ёж"})", "{\"name\":\"\xD0\x81\xD0\xB6\",\"type\":\"x\"}"},
                      // Numbers in Qt's shortest form: integral values below 2^64 written out, the rest general.
                      TextCase{"Numbers",
                               R"({"type": "n", "int": 42, "negative": -7, "zero": 0, "minusZero": -0.0, "one": 1.0,
                                   "fraction": 55.7501, "small": 0.000125, "tiny": 1.5e-7, "big": 1e21,
                                   "huge": 1.7976931348623157e308, "bigInt": 12345678901234567890, "exp": 2.5E+3})",
                               R"({"big":1e+21,"bigInt":12345678901234567000,"exp":2500,"fraction":55.7501,)"
                               R"("huge":1.7976931348623157e+308,"int":42,"minusZero":0,"negative":-7,"one":1,)"
                               R"("small":0.000125,"tiny":1.5e-07,"type":"n","zero":0})"},
                      TextCase{"Escapes",
                               R"({"type": "s", "quote": "say \"hi\"", "backslash": "a\\b", "slash": "a\/b",
                                   "controls": "\b\f\n\r\t\u0001\u001f", "del": "\u007f", "letter": "\u0041"})",
                               "{\"backslash\":\"a\\\\b\",\"controls\":\"\\b\\f\\n\\r\\t\\u0001\\u001f\",\"del\":\"\x7f\","
                               "\"letter\":\"A\",\"quote\":\"say \\\"hi\\\"\",\"slash\":\"a/b\",\"type\":\"s\"}"},
                      TextCase{"Unicode",
                               R"({"type": "u", "latin": "café", "cjk": "漢字", "emoji": "\ud83d\ude00",
                                   "loneHigh": "\ud800", "loneLow": "x\udc00y"})",
                               R"({"cjk":"漢字","emoji":"😀","latin":"café","loneHigh":"\ud800","loneLow":"x\udc00y",)"
                               R"("type":"u"})"},
                      TextCase{"Nested", R"({"b": [[], {}, [1, [2, [3]]], {"z": {"y": {}}}], "a": [true, false, null],
                                             "type": "nested"})",
                               R"({"a":[true,false,null],"b":[[],{},[1,[2,[3]]],{"z":{"y":{}}}],"type":"nested"})"},
                      // Keys in Qt's order, by UTF-16 code unit; of a repeated key the last value.
                      TextCase{"KeyOrder", R"({"type": "keys", "b": 1, "B": 2, "a": 3, "_": 4, "é": 5, "10": 6, "9": 7, "": 8})",
                               R"({"":8,"10":6,"9":7,"B":2,"_":4,"a":3,"b":1,"type":"keys","é":5})"},
                      TextCase{"RepeatedKey", R"({"type": "dup", "k": 1, "k": 2})", R"({"k":2,"type":"dup"})"},
                      TextCase{"Whitespace", "\t{\r\n\"type\"\t:\r\n\"ws\" ,\"list\" : [ 1 ,\n2 ] }\n",
                               R"({"list":[1,2],"type":"ws"})"},
                      // Compact already: kept as it came, or written again where Qt would write it otherwise.
                      TextCase{"Compact", R"({"a":[1,2.5,"x\n"],"b":{"c":null},"type":"x"})",
                               R"({"a":[1,2.5,"x\n"],"b":{"c":null},"type":"x"})"},
                      TextCase{"CompactKeysOutOfOrder", R"({"type":"x","a":1})", R"({"a":1,"type":"x"})"},
                      TextCase{"CompactOtherNumbers", R"({"a":1.50,"b":1e2,"c":-0,"type":"x"})",
                               R"({"a":1.5,"b":100,"c":0,"type":"x"})"},
                      TextCase{"CompactOtherEscapes", R"({"a":"\u0041\/","type":"x"})", R"({"a":"A/","type":"x"})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BroadcastCollector, ATracksMessageIsArchivedAndHandledByTheTrackCollectorToo)
{
    FakeDeviceService fake;
    DeviceConnection connection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("ArchiveClient"), nullptr);
    int syncs = 0;
    connection.webSocketClient()->registerHandler(QStringLiteral("sync"), [&syncs](const QJsonObject&) { ++syncs; });
    Handed handed;
    int tracks = 0;
    BroadcastCollector broadcast(&connection, std::make_unique<NotingBroadcastStore>(handed), nullptr);
    qel::archive::tracks::TrackCollector trackCollector(&connection, std::make_unique<NotingTrackStore>(tracks),
                                                        nullptr);
    connection.start(false);
    ASSERT_TRUE(waitUntil([&]() { return connection.state() == DeviceConnectionState::CONNECTED; }, waitMs));

    qelcore::Track track;
    track.id = {3, "A", "unit-1", "radar-1"};
    qelcore::TrackPoint point;
    point.timestamp = messageTime0;
    point.coord = QGeoCoordinate(55.0, 37.0, 10.0);
    track.points << point;
    const QJsonObject update{{"type", "tracks"}, {"tracks", QJsonArray{ToJsonConverter<qelcore::Track>::convert(track)}}};
    const QJsonObject removal{{"type", "removetracks"},
                              {"tracks", QJsonArray{ToJsonConverter<qelcore::TrackId>::convert(track.id)}}};
    fake.sendText(QString::fromUtf8(QJsonDocument(update).toJson()));
    fake.sendText(QString::fromUtf8(QJsonDocument(removal).toJson()));
    fake.sendText(R"({"type": "sync"})");
    ASSERT_TRUE(waitUntil([&]() { return syncs == 1 && handed.messages.size() >= 3; }, waitMs));

    ASSERT_EQ(handed.messages.size(), 3u);
    EXPECT_EQ(handed.messages[0].message, QJsonDocument(update).toJson(QJsonDocument::Compact).toStdString());
    EXPECT_EQ(handed.messages[1].message, QJsonDocument(removal).toJson(QJsonDocument::Compact).toStdString());
    EXPECT_EQ(tracks, 1);
}

TEST(BroadcastCollector, NothingIsArchivedAfterTheLinkStopped)
{
    FakeDeviceService fake;
    DeviceConnection connection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("ArchiveClient"), nullptr);
    Handed handed;
    BroadcastCollector collector(&connection, std::make_unique<NotingBroadcastStore>(handed), nullptr);
    std::vector<QDateTime> starts;
    std::vector<QDateTime> stops;
    QObject::connect(collector.collectorSignals(), &qel::archive::core::CollectorSignals::collecting,
                     [&starts](const QDateTime& time) { starts.push_back(time); });
    QObject::connect(collector.collectorSignals(), &qel::archive::core::CollectorSignals::stopped,
                     [&stops](const QDateTime& time) { stops.push_back(time); });
    connection.start(false);
    ASSERT_TRUE(waitUntil([&]() { return connection.state() == DeviceConnectionState::CONNECTED; }, waitMs));
    fake.sendText(R"({"type": "first"})");
    ASSERT_TRUE(waitUntil([&]() { return handed.messages.size() == 1; }, waitMs));

    connection.stop();
    EXPECT_EQ(handed.calls, (std::vector<std::string>{"start", "stop"}));
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_LE(starts[0], stops[0]);
    // Another client of the fake proves that a message sent now is delivered; ours must not archive it.
    DeviceConnection witness(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("Witness"), nullptr);
    int heard = 0;
    witness.webSocketClient()->registerHandler([&heard](const QJsonObject&) { ++heard; });
    witness.start(false);
    ASSERT_TRUE(waitUntil([&]() { return witness.state() == DeviceConnectionState::CONNECTED; }, waitMs));
    fake.sendText(R"({"type": "late"})");
    ASSERT_TRUE(waitUntil([&]() { return heard == 1; }, waitMs));
    EXPECT_EQ(handed.messages.size(), 1u);
}

// A feed of numbered messages, each sent as the device would.
std::vector<QString> numberedFeed(int count)
{
    std::vector<QString> texts;
    for (int i = 0; i < count; ++i) {
        texts.push_back(QStringLiteral(R"({"type": "n", "i": %1})").arg(i));
    }
    return texts;
}

std::string numberedText(int i)
{
    return R"({"i":)" + std::to_string(i) + R"(,"type":"n"})";
}

TEST_F(CollectorOnFakeLink, HandsTheMessagesOverInArrivalOrderAFewBatchesAtATime)
{
    constexpr int count = 2500;
    ASSERT_TRUE(deliver(numberedFeed(count)));
    ASSERT_EQ(handed.messages.size(), count + 1u);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(handed.messages[i].message, numberedText(i)) << i;
        if (i > 0) {
            ASSERT_LE(handed.messages[i - 1].time, handed.messages[i].time);
        }
    }
    // Every message in a batch: one for the messages of one read of the socket, never more than the limit.
    EXPECT_EQ(std::accumulate(handed.batches.begin(), handed.batches.end(), std::size_t{0}), count + 1u);
    EXPECT_LT(handed.batches.size(), handed.messages.size());
    for (const std::size_t size : handed.batches) {
        EXPECT_LE(size, BroadcastCollector::handOverLimit);
    }
    EXPECT_EQ(handed.calls, std::vector<std::string>{"start"});
}

TEST_F(CollectorOnFakeLink, AStopHandsOverEveryMessageBeforeTheStoresStop)
{
    constexpr int count = 300;
    // Stops the collector while it still holds the messages of this read, the last one among them.
    connection->webSocketClient()->registerHandler(QStringLiteral("last"), [this](const QJsonObject&) {
        collector->stop();
    });
    for (const QString& text : numberedFeed(count)) {
        fake.sendText(text);
    }
    fake.sendText(R"({"type": "last"})");
    ASSERT_TRUE(waitUntil([this]() { return handed.calls.size() == 2; }, waitMs));
    EXPECT_EQ(handed.calls, (std::vector<std::string>{"start", "stop"}));
    ASSERT_EQ(handed.messagesAtStops, std::vector<std::size_t>{count + 1u});
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(handed.messages[i].message, numberedText(i)) << i;
    }
    EXPECT_EQ(handed.messages.back().message, R"({"type":"last"})");
    // The hand-over that was posted for this read finds nothing left (it runs before a later read), and
    // nothing received after the stop is handed over.
    fake.sendText(R"({"type": "sync"})");
    ASSERT_TRUE(waitUntil([this]() { return syncs == 1; }, waitMs));
    EXPECT_EQ(handed.messages.size(), count + 1u);
    EXPECT_EQ(std::accumulate(handed.batches.begin(), handed.batches.end(), std::size_t{0}), count + 1u);
}

// A feed message above the bound is archived in no part: the link closes with one WARNING and opens again after
// its restart delay, and the next message is archived.
TEST(BroadcastCollector, AFeedMessageAboveTheBoundIsNotArchivedAndTheNextIs)
{
    struct BoundForTheTest
    {
        BoundForTheTest() { zef::rest::ConnectionEngine::setMaxMessageBytes(1024); }
        ~BoundForTheTest()
        {
            zef::rest::ConnectionEngine::setMaxMessageBytes(zef::rest::ConnectionEngine::defaultMaxMessageBytes);
        }
    } bound;
    FakeDeviceService fake;
    LogCapture log;
    zef::rest::ConnectionTimings timings;
    timings.restartDelay = std::chrono::milliseconds(100);
    DeviceConnection connection(fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("radar7"), nullptr, timings);
    Handed handed;
    BroadcastCollector collector(&connection, std::make_unique<NotingBroadcastStore>(handed), nullptr);
    connection.start(false);
    ASSERT_TRUE(waitUntil([&]() { return connection.state() == DeviceConnectionState::CONNECTED; }, waitMs));
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));

    fake.sendText(QStringLiteral(R"({"type": "big", "text": "%1"})").arg(QString(2000, QLatin1Char('x'))));
    ASSERT_TRUE(waitUntil([&]() { return fake.feedConnectionsSeen() == 2; }, waitMs)) << log.dump();
    ASSERT_TRUE(waitUntil([&]() { return connection.state() == DeviceConnectionState::CONNECTED; }, waitMs));
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    fake.sendText(R"({"type": "next"})");
    ASSERT_TRUE(waitUntil([&]() { return !handed.messages.empty(); }, waitMs));
    ASSERT_EQ(handed.messages.size(), 1u);
    EXPECT_EQ(handed.messages[0].message, R"({"type":"next"})");
    EXPECT_EQ(handed.calls, (std::vector<std::string>{"start", "stop", "start"}));
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Device radar7 feed message refused, above 1024 bytes, from "), 1)
        << log.dump();
}

TEST_F(CollectorOnFakeLink, MessagesStillHeldWhenTheCollectorIsDestroyedAreLostWithOneError)
{
    LogCapture log;
    // Destroyed while it holds this read's message, before its hand-over runs.
    connection->webSocketClient()->registerHandler(QStringLiteral("last"),
                                                   [this](const QJsonObject&) { collector.reset(); });
    fake.sendText(R"({"type": "last"})");
    ASSERT_TRUE(waitUntil([this]() { return collector == nullptr; }, waitMs));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "BroadcastCollector: 1 messages not handed to the store are lost"), 1)
        << log.dump();
    EXPECT_TRUE(handed.messages.empty());
}

// Store, and collector with store, over a real archive of each dialect.
class BroadcastArchiveTest : public ::testing::TestWithParam<Dialect>
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        database = std::make_unique<ArchiveTestDatabase>(GetParam());
        ASSERT_TRUE(database->open());
        sourceId = database->sourceId("radar-1");
        thread.start();
        // A period far beyond any test's steps, so that only the flushes a test asks for happen.
        makeStore(BroadcastFlushRule{1000, hourMs});
    }
    void TearDown() override
    {
        destroyStore();
        thread.quit();
        thread.wait();
        database.reset();
    }

    // Replaces the store with one of this rule and backlog bounds, on the store thread.
    void makeStore(const BroadcastFlushRule& rule, std::size_t bound = BroadcastDatabaseStore::cacheBound,
                   std::size_t bytes = BroadcastDatabaseStore::cacheBytesBound)
    {
        destroyStore();
        store = std::make_unique<BroadcastDatabaseStore>(database->provider(), sourceId, nullptr, rule, bound, bytes);
        store->moveToThread(&thread);
    }
    // A store of this rule, started.
    void startStore(const BroadcastFlushRule& rule, std::size_t bound = BroadcastDatabaseStore::cacheBound)
    {
        makeStore(rule, bound);
        store->start();
    }
    void destroyStore()
    {
        if (!store) {
            return;
        }
        QObject* raw = store.release();
        QMetaObject::invokeMethod(raw, [raw]() { delete raw; }, Qt::BlockingQueuedConnection);
    }
    void settle() { QMetaObject::invokeMethod(store.get(), []() {}, Qt::BlockingQueuedConnection); }
    // The numbered messages posted while the table is away and flushed at a stop: the write fails, they wait, and
    // the table is back.
    void failOneWrite(LogCapture& log, int count);
    bool flushed(LogCapture& log, const std::string& text, int times = 1)
    {
        store->stop();
        return waitFor(log, text, times);
    }
    bool waitFor(LogCapture& log, const std::string& text, int times = 1)
    {
        return waitUntil([&]() { return log.count(SeverityLevel::DEBUG, text) >= times; }, waitMs);
    }
    std::vector<std::string> stored()
    {
        std::vector<std::string> texts;
        for (const auto& message : database->provider()->broadcastMessagesTable()->loadSince(
                 sourceId, messageTime0.addYears(-10), QDateTime::currentDateTimeUtc().addDays(1))) {
            texts.push_back(message.message);
        }
        return texts;
    }

    QThread thread;
    std::unique_ptr<ArchiveTestDatabase> database;
    std::unique_ptr<BroadcastDatabaseStore> store;
    int sourceId = 0;
};

TEST_P(BroadcastArchiveTest, EmptyFlushStillInsertsAnEmptyBatch)
{
    LogCapture log;
    ASSERT_TRUE(flushed(log, "Flush 0 messages into table"));
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Insert broadcast messages ..."), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Finish insert broadcast messages"), 1);
}

TEST_P(BroadcastArchiveTest, AMinuteWithoutMessagesStillInserts)
{
    LogCapture log;
    // The interval is shortened for the test; each period writes its batch, empty or not.
    QMetaObject::invokeMethod(store.get(), [this]() { store->setFlushInterval(50); }, Qt::BlockingQueuedConnection);
    store->start();
    ASSERT_TRUE(waitFor(log, "Flush 0 messages into table", 2)) << log.dump();
    EXPECT_GE(log.count(SeverityLevel::DEBUG, "Finish insert broadcast messages"), 2);
    EXPECT_EQ(database->rowCount("broadcast_message"), 0);
}

TEST_P(BroadcastArchiveTest, MessagesPostedBeforeStopAreItsBatchInArrivalOrder)
{
    LogCapture log;
    store->start();
    store->storeBroadcastMessage({R"({"type":"b"})", messageTime0});
    store->storeBroadcastMessage({R"({"type":"a"})", messageTime0.addMSecs(1)});
    ASSERT_TRUE(flushed(log, "Flush 2 messages into table"));
    store->storeBroadcastMessage({R"({"type":"c"})", messageTime0.addMSecs(2)});
    settle();
    EXPECT_EQ(stored(), (std::vector<std::string>{R"({"type":"b"})", R"({"type":"a"})"}));
    EXPECT_EQ(store->currentCacheSize(), 1);
    const auto rows = database->provider()->broadcastMessagesTable()->loadSince(sourceId, messageTime0,
                                                                                 messageTime0.addSecs(1));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].time, messageTime0.addMSecs(1));
}

TEST_P(BroadcastArchiveTest, BatchFailingWhileTheTableIsAwayIsWrittenOnceAtTheNextFlush)
{
    LogCapture log;
    ASSERT_TRUE(database->hideTable("broadcast_message"));
    store->storeBroadcastMessage({R"({"n":1})", messageTime0});
    store->storeBroadcastMessage({R"({"n":2})", messageTime0.addSecs(1)});
    ASSERT_TRUE(flushed(log, "Flush 2 messages into table"));
    ASSERT_TRUE(database->restoreTable("broadcast_message"));
    EXPECT_EQ(database->rowCount("broadcast_message"), 0);

    store->storeBroadcastMessage({R"({"n":3})", messageTime0.addSecs(2)});
    ASSERT_TRUE(flushed(log, "Flush 3 messages into table"));
    EXPECT_EQ(stored(), (std::vector<std::string>{R"({"n":1})", R"({"n":2})", R"({"n":3})"}));
    ASSERT_TRUE(flushed(log, "Flush 0 messages into table"));
    EXPECT_EQ(database->rowCount("broadcast_message"), 3);
}

// The number of messages the drop reports of the records name.
long long droppedInErrors(const LogCapture& log)
{
    long long total = 0;
    for (const std::string& message : log.messages(SeverityLevel::ERROR)) {
        long long count = 0;
        if (std::sscanf(message.c_str(), "BroadcastDatabaseStore: %lld oldest messages not written are dropped",
                        &count)
            == 1) {
            total += count;
        }
    }
    return total;
}

TEST_P(BroadcastArchiveTest, UnwrittenMessagesAreBoundedAndTheOldestDroppedWithOneError)
{
    constexpr std::size_t bound = 100000;
    makeStore(BroadcastFlushRule{1000, hourMs}, bound, 16 * 1024 * 1024);
    LogCapture log;
    ASSERT_TRUE(database->hideTable("broadcast_message"));
    const int posted = static_cast<int>(bound) + 2;
    std::vector<BroadcastMessage> messages;
    for (int i = 0; i < posted; ++i) {
        messages.push_back({"{\"n\":" + std::to_string(i) + "}", messageTime0});
    }
    store->storeBroadcastMessages(std::move(messages));
    store->stop();
    // A whole bound's batch, bound row by row before the statement fails: longer than the usual wait.
    ASSERT_TRUE(waitUntil(
        [&]() {
            return log.count(SeverityLevel::DEBUG,
                             "Flush " + std::to_string(bound) + " messages into table")
                >= 1;
        },
        6 * waitMs));
    settle();
    EXPECT_EQ(store->currentCacheSize(), static_cast<int>(bound));
    // One of the drop, one of the writes that fail.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "BroadcastDatabaseStore: "), 2) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "BroadcastDatabaseStore: writes of source "), 1) << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "BroadcastDatabaseStore: 2 oldest messages not written are dropped "
                                                   "(at most 100000 messages and 16777216 bytes of them wait for the database)"))
        << log.dump();
    // Within the bound nothing more is dropped, and the writes that still fail are not told again within the minute.
    ASSERT_TRUE(flushed(log, "Flush " + std::to_string(bound) + " messages into table"));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "BroadcastDatabaseStore: "), 2);
    ASSERT_TRUE(database->restoreTable("broadcast_message"));
}

TEST_P(BroadcastArchiveTest, MessagesCachedAtDestructionAreLostWithOneError)
{
    LogCapture log;
    store->storeBroadcastMessage({R"({"n":1})", messageTime0});
    settle();
    destroyStore();
    EXPECT_EQ(database->rowCount("broadcast_message"), 0);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "BroadcastDatabaseStore: 1 messages not written are lost"), 1)
        << log.dump();
}

// Numbered messages a millisecond apart, so that the table gives them back in their order.
std::vector<BroadcastMessage> numberedMessages(int from, int count)
{
    std::vector<BroadcastMessage> messages;
    for (int i = from; i < from + count; ++i) {
        messages.push_back({numberedText(i), messageTime0.addMSecs(i)});
    }
    return messages;
}

std::vector<std::string> numberedTexts(int count)
{
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
        texts.push_back(numberedText(i));
    }
    return texts;
}

TEST_P(BroadcastArchiveTest, TheServiceRuleIsAThousandMessagesOrOneSecond)
{
    const BroadcastFlushRule rule;
    EXPECT_EQ(rule.records, 1000u);
    EXPECT_EQ(rule.periodMs, 1000);
    makeStore(rule);
    int interval = 0;
    bool active = true;
    QMetaObject::invokeMethod(
        store.get(),
        [&]() {
            const QTimer* timer = store->findChild<QTimer*>();
            interval = timer->interval();
            active = timer->isActive();
        },
        Qt::BlockingQueuedConnection);
    EXPECT_EQ(interval, 1000);
    EXPECT_FALSE(active);
}

TEST_P(BroadcastArchiveTest, ARunningStoreWritesOnceAThousandMessagesCame)
{
    LogCapture log;
    store->start();
    store->storeBroadcastMessages(numberedMessages(0, 999));
    settle();
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, " messages into table"), 0) << log.dump();
    store->storeBroadcastMessage(numberedMessages(999, 1).front());
    ASSERT_TRUE(waitFor(log, "Flush 1000 messages into table")) << log.dump();
    EXPECT_EQ(stored(), numberedTexts(1000));
}

// The count of a shorter rule, so that the cases stay small.
TEST_P(BroadcastArchiveTest, ABatchThatPassesTheCountIsWrittenWhole)
{
    LogCapture log;
    startStore(BroadcastFlushRule{10, hourMs});
    store->storeBroadcastMessages(numberedMessages(0, 4));
    store->storeBroadcastMessages(numberedMessages(4, 12));
    ASSERT_TRUE(waitFor(log, "Flush 16 messages into table")) << log.dump();
    EXPECT_EQ(stored(), numberedTexts(16));
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Finish insert broadcast messages"), 1);
}

TEST_P(BroadcastArchiveTest, ARunningStoreWritesWhatCameWhenItsPeriodIsUp)
{
    LogCapture log;
    startStore(BroadcastFlushRule{1000, 50});
    store->storeBroadcastMessages(numberedMessages(0, 3));
    ASSERT_TRUE(waitFor(log, "Flush 3 messages into table")) << log.dump();
    EXPECT_EQ(stored(), numberedTexts(3));
}

TEST_P(BroadcastArchiveTest, AFailedBatchIsKeptAndTriedAgainAfterAsManyNewMessages)
{
    LogCapture log;
    startStore(BroadcastFlushRule{10, hourMs});
    ASSERT_TRUE(database->hideTable("broadcast_message"));
    store->storeBroadcastMessages(numberedMessages(0, 10));
    ASSERT_TRUE(waitFor(log, "Flush 10 messages into table")) << log.dump();
    // Kept, and not tried again at every message that follows.
    for (int i = 10; i < 19; ++i) {
        store->storeBroadcastMessage(numberedMessages(i, 1).front());
    }
    settle();
    EXPECT_EQ(store->currentCacheSize(), 19);
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, " messages into table"), 1) << log.dump();
    ASSERT_TRUE(database->restoreTable("broadcast_message"));
    store->storeBroadcastMessage(numberedMessages(19, 1).front());
    ASSERT_TRUE(waitFor(log, "Flush 20 messages into table")) << log.dump();
    EXPECT_EQ(stored(), numberedTexts(20));
}

TEST_P(BroadcastArchiveTest, AStoppedStoreWritesNothingUntilItsNextStop)
{
    LogCapture log;
    startStore(BroadcastFlushRule{10, 50});
    ASSERT_TRUE(flushed(log, "Flush 0 messages into table"));
    store->storeBroadcastMessages(numberedMessages(0, 15));
    // Past the count, and no period runs.
    bool timing = true;
    QMetaObject::invokeMethod(
        store.get(), [&]() { timing = store->findChild<QTimer*>()->isActive(); }, Qt::BlockingQueuedConnection);
    EXPECT_FALSE(timing);
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, " messages into table"), 1) << log.dump();
    EXPECT_EQ(database->rowCount("broadcast_message"), 0);
    ASSERT_TRUE(flushed(log, "Flush 15 messages into table"));
    EXPECT_EQ(stored(), numberedTexts(15));
}

TEST_P(BroadcastArchiveTest, AFeedFasterThanTheWritesKeepsAtMostTheBoundAndReportsWhatItDrops)
{
    LogCapture log;
    constexpr std::size_t bound = 50;
    constexpr int posted = 400;
    startStore(BroadcastFlushRule{10, hourMs}, bound);
    {
        // The writes wait for the connection this thread holds: the store falls behind its feed, as behind a
        // database slower than the feed, and no write fails.
        const auto connection = database->connection();
        const auto lock = connection->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(lock.isLocked());
        for (int from = 0; from < posted; from += 10) {
            store->storeBroadcastMessages(numberedMessages(from, 10));
        }
        // Besides the batch whose write waits, only the bound is held.
        EXPECT_LE(store->currentCacheSize(), static_cast<int>(2 * bound));
    }
    ASSERT_TRUE(waitUntil([&]() { return store->currentCacheSize() <= static_cast<int>(bound); }, waitMs));
    store->stop();
    ASSERT_TRUE(waitUntil([&]() { return store->currentCacheSize() == 0; }, waitMs)) << log.dump();
    settle();
    const std::vector<std::string> rows = stored();
    EXPECT_LE(rows.size(), 2 * bound);
    EXPECT_EQ(droppedInErrors(log), posted - static_cast<long long>(rows.size())) << log.dump();
    // The first drop at once, the rest of the minute at the stop.
    EXPECT_LE(log.count(SeverityLevel::ERROR, "BroadcastDatabaseStore: "), 2) << log.dump();
    // What was dropped is the oldest waiting: the newest is written, and everything in its order.
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), numberedText(posted - 1));
    const std::vector<std::string> all = numberedTexts(posted);
    auto next = all.begin();
    for (const std::string& row : rows) {
        next = std::find(next, all.end(), row);
        ASSERT_NE(next, all.end()) << row << " is not in order or not of the feed";
        ++next;
    }
    // No write holds more than the bound.
    for (const std::string& message : log.messages(SeverityLevel::DEBUG)) {
        unsigned long written = 0;
        if (std::sscanf(message.c_str(), "Flush %lu messages into table", &written) == 1) {
            EXPECT_LE(written, bound) << message;
        }
    }
}

TEST_P(BroadcastArchiveTest, WhileTheConnectionIsNotOpenAFlushKeepsTheBatchWithoutTryingIt)
{
    LogCapture log;
    std::atomic<bool> open{false};
    store->setConnectionCheck([&open]() { return open.load(); });
    store->storeBroadcastMessages(numberedMessages(0, 3));
    ASSERT_TRUE(flushed(log, "Flush 3 messages kept: the database is not connected")) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Insert broadcast messages ..."), 0) << log.dump();
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    open = true;
    ASSERT_TRUE(flushed(log, "Flush 3 messages into table")) << log.dump();
    EXPECT_EQ(stored(), numberedTexts(3));
}

// From now on the write of a batch that holds the message numbered `number` fails, with an error that is not a
// refusal of the row's values (which would drop the row alone): an integer overflow on SQLite, a raised exception
// on PostgreSQL.
bool failWritesOf(ArchiveTestDatabase& database, Dialect dialect, int number)
{
    const std::string match = "'%\"i\":" + std::to_string(number) + ",%'";
    if (dialect == Dialect::Sqlite) {
        return database.execute("CREATE TRIGGER refuse_one BEFORE INSERT ON broadcast_message WHEN NEW.message LIKE "
                                + match + " BEGIN SELECT abs(-9223372036854775807 - 1); END");
    }
    return database.execute("CREATE FUNCTION qel_archive.refuse_one() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                            "IF NEW.message LIKE " + match + " THEN RAISE EXCEPTION 'refused'; END IF; "
                            "RETURN NEW; END $$")
        && database.execute("CREATE TRIGGER refuse_one BEFORE INSERT ON qel_archive.broadcast_message FOR EACH ROW "
                            "EXECUTE FUNCTION qel_archive.refuse_one()");
}

bool writeAgain(ArchiveTestDatabase& database, Dialect dialect)
{
    return database.execute(dialect == Dialect::Sqlite ? "DROP TRIGGER refuse_one"
                                                       : "DROP TRIGGER refuse_one ON qel_archive.broadcast_message");
}

void BroadcastArchiveTest::failOneWrite(LogCapture& log, int count)
{
    ASSERT_TRUE(database->hideTable("broadcast_message"));
    store->storeBroadcastMessages(numberedMessages(0, count));
    ASSERT_TRUE(flushed(log, "Flush " + std::to_string(count) + " messages into table")) << log.dump();
    ASSERT_TRUE(database->restoreTable("broadcast_message"));
    EXPECT_EQ(store->currentCacheSize(), count);
}

TEST_P(BroadcastArchiveTest, ABacklogIsWrittenInBatchesOfTheRuleInOrderAndABatchThatFailsWaitsAheadOfTheNewer)
{
    LogCapture log;
    makeStore(BroadcastFlushRule{10, hourMs});
    ASSERT_NO_FATAL_FAILURE(failOneWrite(log, 35));
    const auto inserts = [&log]() { return log.count(SeverityLevel::DEBUG, "Insert broadcast messages ..."); };

    // The second batch of the backlog (10 to 19) fails: the first stays written, the rest waits, the newest behind.
    ASSERT_TRUE(failWritesOf(*database, GetParam(), 15));
    store->storeBroadcastMessages(numberedMessages(35, 1));
    const int insertsBefore = inserts();
    ASSERT_TRUE(flushed(log, "Flush 36 messages into table")) << log.dump();
    settle();
    EXPECT_EQ(inserts() - insertsBefore, 2) << log.dump();
    EXPECT_EQ(stored(), numberedTexts(10));
    EXPECT_EQ(store->currentCacheSize(), 26);

    ASSERT_TRUE(writeAgain(*database, GetParam()));
    const int insertsAfter = inserts();
    ASSERT_TRUE(flushed(log, "Flush 26 messages into table")) << log.dump();
    settle();
    // 10, 10 and 6: the newest waited packed behind the backlog.
    EXPECT_EQ(inserts() - insertsAfter, 3) << log.dump();
    EXPECT_EQ(stored(), numberedTexts(36));
    EXPECT_EQ(store->currentCacheSize(), 0);
    const auto rows = database->provider()->broadcastMessagesTable()->loadSince(sourceId, messageTime0.addYears(-1),
                                                                                 messageTime0.addYears(1));
    ASSERT_EQ(rows.size(), 36u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].time, messageTime0.addMSecs(static_cast<int>(i))) << i;
    }
}

TEST_P(BroadcastArchiveTest, TheBoundCountsTheBacklogOfFailedWritesAndDropsItsOldestFirst)
{
    LogCapture log;
    makeStore(BroadcastFlushRule{10, hourMs}, 5);
    ASSERT_NO_FATAL_FAILURE(failOneWrite(log, 3));
    store->storeBroadcastMessages(numberedMessages(3, 4));
    settle();
    EXPECT_EQ(store->currentCacheSize(), 5);
    ASSERT_TRUE(flushed(log, "Flush 5 messages into table")) << log.dump();
    settle();
    std::vector<std::string> expected = numberedTexts(7);
    expected.erase(expected.begin(), expected.begin() + 2);
    EXPECT_EQ(stored(), expected);
    EXPECT_EQ(droppedInErrors(log), 2) << log.dump();
}

// The fake device's feed collected into a store. The collector owns the store, which runs on the store thread
// while the feed lasts and comes back to this thread at the end, as the collector's destruction deletes it here.
class CollectedFeed
{
public:
    explicit CollectedFeed(std::unique_ptr<BroadcastDatabaseStore> store)
        : storeOnThread(store.get())
        , collector(&connection, std::move(store), nullptr)
    {
    }

    ~CollectedFeed()
    {
        QMetaObject::invokeMethod(
            storeOnThread, [this]() { storeOnThread->moveToThread(qApp->thread()); }, Qt::BlockingQueuedConnection);
    }

    CollectedFeed(const CollectedFeed&) = delete;
    CollectedFeed& operator=(const CollectedFeed&) = delete;

    // Starts the link; false when it does not connect in time.
    bool connect()
    {
        connection.start(false);
        return waitUntil([this]() { return connection.state() == DeviceConnectionState::CONNECTED; }, waitMs);
    }

    FakeDeviceService fake;
    DeviceConnection connection{fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("ArchiveClient"), nullptr};
    BroadcastDatabaseStore* const storeOnThread;
    BroadcastCollector collector;
};

TEST_P(BroadcastArchiveTest, TheFeedIsWrittenAsItComesAndWhollyAtTheStop)
{
    CollectedFeed feed(std::move(store));
    LogCapture log;
    ASSERT_TRUE(feed.connect());
    constexpr int count = 2500;
    for (const QString& text : numberedFeed(count)) {
        feed.fake.sendText(text);
    }
    // Two thousand are written while the link still collects: the store did not wait for the stop.
    ASSERT_TRUE(waitUntil([&]() { return database->rowCount("broadcast_message") >= 2000; }, waitMs)) << log.dump();
    feed.connection.stop();
    ASSERT_TRUE(waitUntil([&]() { return database->rowCount("broadcast_message") == count; }, waitMs)) << log.dump();
    std::vector<std::string> rows = stored();
    std::vector<std::string> expected = numberedTexts(count);
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
}

TEST_P(BroadcastArchiveTest, FeedMessagesReachTheTableAsCompactTextUntilTheLinkStops)
{
    // The fixture's store moves into the collector.
    CollectedFeed feed(std::move(store));
    LogCapture log;
    ASSERT_TRUE(feed.connect());
    feed.fake.sendText(R"({ "type" : "x", "a" : 1 })");
    feed.fake.sendText(R"([1, 2])");
    feed.fake.sendText(R"({"type": "tracks", "tracks": []})");
    const QDateTime sent = QDateTime::currentDateTimeUtc();
    // The three are in the store once a settle call behind them has run there.
    ASSERT_TRUE(waitUntil(
        [&]() {
            int cached = 0;
            QMetaObject::invokeMethod(
                feed.storeOnThread, [&]() { cached = feed.storeOnThread->currentCacheSize(); },
                Qt::BlockingQueuedConnection);
            return cached == 3;
        },
        waitMs));
    feed.connection.stop();
    ASSERT_TRUE(waitFor(log, "Flush 3 messages into table")) << log.dump();
    EXPECT_EQ(stored(), (std::vector<std::string>{R"({"a":1,"type":"x"})", "{}", R"({"tracks":[],"type":"tracks"})"}));
    const auto rows = database->provider()->broadcastMessagesTable()->loadSince(
        sourceId, sent.addSecs(-60), QDateTime::currentDateTimeUtc().addSecs(60));
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& row : rows) {
        EXPECT_LE(row.time, QDateTime::currentDateTimeUtc());
        EXPECT_GE(row.time, sent.addSecs(-10));
    }
}

TEST_P(BroadcastArchiveTest, LargeFeedMessagesWaitWithinTheByteBoundAndTheOldestAreDropped)
{
    // A device whose messages carry thousands of tracks each: far within the count bound, far past the bytes.
    constexpr std::size_t bytes = 1024 * 1024;
    constexpr int sent = 40;
    const std::string pad(100 * 1024, 'x');
    makeStore(BroadcastFlushRule{10, hourMs}, 100000, bytes);
    std::atomic<bool> open{false};
    store->setConnectionCheck([&open]() { return open.load(); });
    CollectedFeed feed(std::move(store));
    LogCapture log;
    ASSERT_TRUE(feed.connect());
    // The collector hears each message before the link's handler of its type: once the last is heard, every
    // message has reached the collector.
    bool lastHeard = false;
    feed.connection.webSocketClient()->registerHandler(QStringLiteral("last"),
                                                        [&lastHeard](const QJsonObject&) { lastHeard = true; });
    std::vector<std::string> texts;
    for (int i = 0; i < sent; ++i) {
        texts.push_back(R"({"i":)" + std::to_string(i) + R"(,"pad":")" + pad + R"(","type":"big"})");
        feed.fake.sendText(QString::fromStdString(texts.back()));
    }
    texts.push_back(R"({"type":"last"})");
    feed.fake.sendText(QString::fromStdString(texts.back()));
    ASSERT_TRUE(waitUntil([&]() { return lastHeard; }, waitMs)) << log.dump();
    // The stop hands every message over and tries its last write, which the closed connection keeps.
    feed.connection.stop();
    const auto cachedNow = [&]() {
        int cached = 0;
        QMetaObject::invokeMethod(
            feed.storeOnThread, [&]() { cached = feed.storeOnThread->currentCacheSize(); },
            Qt::BlockingQueuedConnection);
        return cached;
    };
    ASSERT_TRUE(waitUntil([&]() { return droppedInErrors(log) + cachedNow() == sent + 1; }, waitMs)) << log.dump();
    const int cached = cachedNow();
    // What waits is within the bytes: some of the large messages and the small last one.
    EXPECT_GE(cached, 2);
    EXPECT_LE(static_cast<std::size_t>(cached - 1) * pad.size(), bytes);
    const std::vector<std::string> errors = log.messages(SeverityLevel::ERROR);
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors.front().find("(at most 100000 messages and 1048576 bytes of them wait for the database)"),
              std::string::npos)
        << errors.front();
    // Once the database is there, a stop writes what waited: every message written or counted as dropped.
    open = true;
    feed.storeOnThread->stop();
    ASSERT_TRUE(waitUntil([&]() { return database->rowCount("broadcast_message") == cached; }, waitMs)) << log.dump();
    const std::vector<std::string> rows = stored();
    EXPECT_EQ(static_cast<long long>(rows.size()) + droppedInErrors(log), sent + 1);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back(), texts.back());
}

struct LockedTableCase
{
    const char* name;
    // The store's bytes bound; 0: the default.
    std::size_t bytes;
    bool dropsSome;
};

// Another session holds the whole table (PostgreSQL: LOCK TABLE ... IN ACCESS EXCLUSIVE MODE, so that the write waits
// on the server; SQLite: the file's write lock, so that each write waits out its busy time-out and fails) while a
// backlog of large messages comes, more than 16 MiB of text. Within the store's bytes bound every message is written
// once after the release; past a bound configured smaller, the oldest are dropped and counted in the ERROR, which
// names the bound.
TEST_P(BroadcastArchiveTest, ABacklogBehindALockedTableIsWrittenOnceAfterTheReleaseOrCountedAsDropped)
{
    constexpr int firstBatch = 1000;
    constexpr int backlog = 1200;
    const std::string pad(20 * 1024, 'x');
    static_assert(backlog * 20 * 1024 > 16 * 1024 * 1024, "the backlog is larger than the earlier constant bound");
    for (const LockedTableCase& testCase : {LockedTableCase{"default bound", 0, false},
                                            LockedTableCase{"bound of 8 MiB", 8 * 1024 * 1024, true}}) {
        SCOPED_TRACE(testCase.name);
        // Each case on an archive of its own.
        destroyStore();
        database.reset();
        database = std::make_unique<ArchiveTestDatabase>(GetParam());
        ASSERT_TRUE(database->open());
        sourceId = database->sourceId("radar-1");
        const std::size_t bytes = testCase.bytes == 0 ? BroadcastDatabaseStore::cacheBytesBound : testCase.bytes;
        makeStore(BroadcastFlushRule{firstBatch, hourMs}, BroadcastDatabaseStore::cacheBound, bytes);
        store->start();
        LogCapture log;
        auto holder = database->newSession("DB for the table lock");
        ASSERT_TRUE(holder && holder->isConnected());
        const auto holderRun = [&holder](const std::string& sql) {
            const auto lock = holder->connection()->lockConnection(QEL_SOURCE_LOCATION());
            return lock.isLocked() && holder->connection()->createStatement()->execute(sql);
        };
        const bool postgres = GetParam() == Dialect::Postgres;
        ASSERT_TRUE(holderRun(postgres ? "BEGIN" : "BEGIN EXCLUSIVE"));
        if (postgres) {
            ASSERT_TRUE(holderRun("LOCK TABLE " + database->table("broadcast_message") + " IN ACCESS EXCLUSIVE MODE"));
        }
        std::vector<std::string> texts;
        std::vector<BroadcastMessage> first;
        for (int i = 0; i < firstBatch; ++i) {
            texts.push_back(numberedText(i));
            first.push_back({texts.back(), messageTime0.addMSecs(i)});
        }
        store->storeBroadcastMessages(std::move(first));
        // The first batch's write has begun and waits for the table.
        ASSERT_TRUE(waitUntil([&]() { return log.count(SeverityLevel::DEBUG, "Insert broadcast messages ...") >= 1; },
                              waitMs))
            << log.dump();
        std::vector<BroadcastMessage> large;
        for (int i = firstBatch; i < firstBatch + backlog; ++i) {
            texts.push_back(R"({"n":)" + std::to_string(i) + R"(,"pad":")" + pad + "\"}");
            large.push_back({texts.back(), messageTime0.addMSecs(i)});
        }
        const int posted = static_cast<int>(texts.size());
        store->storeBroadcastMessages(std::move(large));
        if (testCase.dropsSome) {
            ASSERT_TRUE(waitUntil([&]() { return droppedInErrors(log) > 0; }, waitMs)) << log.dump();
        } else {
            EXPECT_EQ(store->currentCacheSize(), posted);
        }
        ASSERT_TRUE(holderRun("ROLLBACK"));
        store->stop();
        ASSERT_TRUE(waitUntil(
            [&]() {
                return store->currentCacheSize() == 0
                    && database->rowCount("broadcast_message") + droppedInErrors(log) == posted;
            },
            6 * waitMs))
            << log.dump();
        settle();
        const std::vector<std::string> rows = stored();
        EXPECT_EQ(static_cast<long long>(rows.size()) + droppedInErrors(log), posted);
        // None twice, each in its order, the newest kept.
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.back(), texts.back());
        auto next = texts.begin();
        for (const std::string& row : rows) {
            next = std::find(next, texts.end(), row);
            ASSERT_NE(next, texts.end()) << row.substr(0, 20) << " is twice, out of order or not of the feed";
            ++next;
        }
        if (testCase.dropsSome) {
            EXPECT_LT(rows.size(), static_cast<std::size_t>(posted));
            const std::vector<std::string> errors = log.messages(SeverityLevel::ERROR);
            EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& error) {
                return error.find("(at most 200000 messages and 8388608 bytes of them wait for the database)")
                    != std::string::npos;
            })) << log.dump();
        } else {
            EXPECT_EQ(rows.size(), static_cast<std::size_t>(posted));
            EXPECT_EQ(droppedInErrors(log), 0) << log.dump();
        }
        destroyStore();
        holder.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, BroadcastArchiveTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace broadcast_collection_test
