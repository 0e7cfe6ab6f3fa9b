/*
 * Tests the way of a telemetry value from a device's WebSocket message to the JSON answer of a
 * query: the text made of the value, the collector on a link to a fake device, then the store and
 * the provider over a database of each dialect. The store lives on a thread of its own, so the
 * tests wait for its DEBUG records or for a blocking queued call before they look at results. A
 * hidden table, a locked file and a connection check that answers false bring about the database
 * failures.
 */
#include "ArchiveTestDatabase.h"
#include "FakeDeviceService.h"

#include "archivecore/dao/TelemetryTable.h"
#include "archivecore/telemetries/TelemetryCollector.h"
#include "archivecore/telemetries/TelemetryDatabaseStore.h"
#include "archivecore/telemetries/TelemetryProvider.h"
#include "httpconnector/WebSocketClient.h"
#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"
#include "testsupport/DocText.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace telemetry_collection_test {

using appkit::logger::SeverityLevel;
using archive_test_database::ArchiveTestDatabase;
using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using qel::archive::telemetries::Telemetry;
using qel::archive::telemetries::TelemetryCollector;
using qel::archive::telemetries::TelemetryDatabaseStore;
using qel::archive::telemetries::TelemetryProvider;
using qelcore::DeviceConnection;
using qelcore::DeviceConnectionState;
using testsupport::Dialect;
using testsupport::LogCapture;
using namespace std::chrono_literals;

// The longest a single wait may take; a wait ends as soon as its condition holds, so a passing
// test does not spend it.
constexpr int waitMs = 30000;
// A whole second in UTC, so a test that adds milliseconds knows the second they fall in: 2900 ms
// more is second 2.
const QDateTime telemetryTime0(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

// Runs the calling thread's events between two looks at the condition, so work queued to objects
// of this thread goes on during the wait. The condition is tried before the deadline, so one that
// already holds succeeds at once.
bool waitFor(const std::function<bool()>& condition)
{
    QDeadlineTimer deadline(waitMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Returns early when no event is pending, and after about 20 ms when many are; the yield
        // below gives other threads the processor between polls.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::yieldCurrentThread();
    }
    return true;
}

// Value texts.
struct ValueCase
{
    // Becomes the test's name suffix, so it has to be unique in the list and made of letters and
    // digits.
    const char* name;
    const char* message;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ValueCase; without it a failure would show the parameter as raw bytes.
void PrintTo(const ValueCase& c, std::ostream* os)
{
    *os << c.name;
}

class TelemetryValueText : public ::testing::TestWithParam<ValueCase>
{
};

// The whole message is passed, not the member, so that a missing member can be tried as well.
TEST_P(TelemetryValueText, IsTheVariantTextOfTheMember)
{
    const auto object = QJsonDocument::fromJson(GetParam().message).object();
    EXPECT_EQ(TelemetryCollector::getPropertyValue(object, "data"), GetParam().text);
}

// Null, an object, an array and an absent member all give the empty text, so a stored record
// cannot tell them apart.
INSTANTIATE_TEST_SUITE_P(
    Values, TelemetryValueText,
    ::testing::Values(ValueCase{"Fraction", R"({"data": 41.5})", "41.5"}, ValueCase{"Whole", R"({"data": 25})", "25"},
                      ValueCase{"Text", R"({"data": "abc"})", "abc"}, ValueCase{"True", R"({"data": true})", "true"},
                      ValueCase{"False", R"({"data": false})", "false"}, ValueCase{"Null", R"({"data": null})", ""},
                      ValueCase{"Object", R"({"data": {"a": 1}})", ""}, ValueCase{"Array", R"({"data": [1, 2]})", ""},
                      ValueCase{"Absent", R"({"tag": "x"})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Collector on a real link; the store notes what it is handed.
struct Handed
{
    // In the order handed over.
    std::vector<Telemetry> records;
    // Holds starts and stops but not the records, so a test can compare the whole sequence.
    std::vector<std::string> calls;
};

// Notes into a Handed owned by the caller, because the collector takes ownership of the store and
// the test still has to read what arrived.
class NotingTelemetryStore : public qel::archive::telemetries::TelemetryStore
{
public:
    explicit NotingTelemetryStore(Handed& handed)
        : handed(handed)
    {
    }
    void storeTelemetryMessage(const Telemetry& telemetry) override { handed.records.push_back(telemetry); }
    void start() override { handed.calls.push_back("start"); }
    void stop() override { handed.calls.push_back("stop"); }

private:
    // Has to outlive the store.
    Handed& handed;
};

// The collector on a link to a fake device, its store noting what it is handed. A "sync" message counts in syncs:
// once one sent after others is counted, those before it were handled.
struct CollectingLink
{
    // The sync handler is registered before start() connects, so no sync message goes uncounted.
    CollectingLink()
    {
        connection.webSocketClient()->registerHandler(QStringLiteral("sync"),
                                                      [this](const QJsonObject&) { ++syncs; });
        collector = std::make_unique<TelemetryCollector>(&connection, std::make_unique<NotingTelemetryStore>(handed),
                                                         nullptr);
    }
    // False when the link is not connected within waitMs; a test has to stop then, as what it
    // sends would not arrive.
    bool start()
    {
        connection.start(false);
        return waitUntil([&]() { return connection.state() == DeviceConnectionState::CONNECTED; }, waitMs);
    }

    // The order of the members matters: connection takes its endpoints from fake, and collector,
    // declared last, is destroyed first, while the connection it was given and the records its
    // store writes to still exist.
    FakeDeviceService fake;
    DeviceConnection connection{fake.httpEndpoint(), fake.feedEndpoint(), QStringLiteral("ArchiveClient"), nullptr,
                                zef::rest::ConnectionTimings()};
    int syncs = 0;
    Handed handed;
    std::unique_ptr<TelemetryCollector> collector;
};

// The device protocol page's telemetry example becomes the record the page says: the tag, and the value as its text.
TEST(TelemetryCollector, DocumentedExampleBecomesItsRecord)
{
    QJsonObject example;
    for (const QJsonObject& candidate : testsupport::docFeedExamples("docs/device-protocol.md")) {
        // Without a break the last matching example of the page is the one tested.
        if (candidate.value(QStringLiteral("type")) == QStringLiteral("radar/telemetry_parameter_data")) {
            example = candidate;
        }
    }
    // Stops here with a clear message; otherwise an empty object would be sent and the test would
    // fail later on the number of records.
    ASSERT_FALSE(example.isEmpty()) << "the device protocol page has no telemetry example";
    CollectingLink link;
    ASSERT_TRUE(link.start());

    link.fake.sendText(QString::fromUtf8(QJsonDocument(example).toJson()));
    link.fake.sendText(R"({"type": "sync"})");
    ASSERT_TRUE(waitUntil([&]() { return link.syncs == 1; }, waitMs));

    ASSERT_EQ(link.handed.records.size(), 1u);
    // Compared with what was sent, whatever the page's example holds.
    EXPECT_EQ(link.handed.records[0].tag, example.value(QStringLiteral("tag")).toString().toStdString());
    EXPECT_EQ(link.handed.records[0].data, example.value(QStringLiteral("data")).toVariant().toString().toStdString());
    // Pins the example itself, so a change of the page's values is noticed here.
    EXPECT_EQ(link.handed.records[0].tag, "temperature");
    EXPECT_EQ(link.handed.records[0].data, "41.5");
}

TEST(TelemetryCollector, EachParameterMessageBecomesARecordStampedWhenReceived)
{
    CollectingLink link;
    ASSERT_TRUE(link.start());
    // Taken before the first message is sent; together with the time after the last one is
    // handled, it encloses the moment each record must be stamped with.
    const QDateTime before = QDateTime::currentDateTimeUtc();

    link.fake.sendText(R"({"type": "radar/telemetry_parameter_data", "tag": "temperature", "data": 41.5})");
    // Without a tag the message still becomes a record, with an empty tag.
    link.fake.sendText(R"({"type": "radar/telemetry_parameter_data", "data": "ok"})");
    // Has a tag and a value too, but another type: it must not become a record, which is why two
    // are expected below.
    link.fake.sendText(R"({"type": "tracks", "tag": "mode", "data": 1})");
    link.fake.sendText(R"({"type": "sync"})");
    ASSERT_TRUE(waitUntil([&]() { return link.syncs == 1; }, waitMs));
    const QDateTime after = QDateTime::currentDateTimeUtc();

    ASSERT_EQ(link.handed.records.size(), 2u);
    EXPECT_EQ(link.handed.records[0].tag, "temperature");
    EXPECT_EQ(link.handed.records[0].data, "41.5");
    EXPECT_EQ(link.handed.records[1].tag, "");
    EXPECT_EQ(link.handed.records[1].data, "ok");
    for (const auto& record : link.handed.records) {
        // QDateTime compares instants whatever their time zone, so the comparisons below would not
        // notice a local time.
        EXPECT_EQ(record.time.timeSpec(), Qt::UTC);
        EXPECT_LE(before, record.time);
        EXPECT_LE(record.time, after);
    }
    // Connecting started the store once, and nothing has stopped it so far.
    EXPECT_EQ(link.handed.calls, std::vector<std::string>{"start"});
    link.connection.stop();
    // Checked without a wait: the store's stop has to come within the connection's own stop.
    EXPECT_EQ(link.handed.calls, (std::vector<std::string>{"start", "stop"}));
}

// Store and provider over a real archive of each dialect.
class TelemetryArchiveTest : public ::testing::TestWithParam<Dialect>
{
protected:
    // The store is created on the test's thread and then moved to its own; each test starts with
    // it already there.
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        database = std::make_unique<ArchiveTestDatabase>(GetParam());
        ASSERT_TRUE(database->open());
        sourceId = database->sourceId("radar-1");
        // Created without a parent, because Qt does not move an object that has one to another
        // thread.
        store = std::make_unique<TelemetryDatabaseStore>(database->provider(), sourceId, nullptr);
        thread.start();
        store->moveToThread(&thread);
    }
    // The store goes first, while its thread still runs, since destroyStore waits for that thread.
    // The database goes last, because the store works on the table it got from its provider. After
    // a SetUp that ended early there is no store, and quitting a thread that was not started does
    // nothing.
    void TearDown() override
    {
        destroyStore();
        thread.quit();
        thread.wait();
        database.reset();
    }

    // Deletes the store on its own thread and returns when that is done. The call is queued behind
    // what was posted to the store before, so that runs first. The thread must be running, and the
    // caller must be on another one, or the blocking call would not return.
    void destroyStore()
    {
        if (!store) {
            return;
        }
        // The pointer is released first, so that the unique_ptr does not delete the store a second
        // time on this thread.
        QObject* raw = store.release();
        QMetaObject::invokeMethod(raw, [raw]() { delete raw; }, Qt::BlockingQueuedConnection);
    }
    // Queues an empty call behind everything already posted to the store and waits for it: when
    // this returns, the earlier calls have run.
    void settle()
    {
        QMetaObject::invokeMethod(store.get(), []() {}, Qt::BlockingQueuedConnection);
    }
    // Asks for a flush through stop() and waits until the DEBUG text has been logged the given
    // number of times. The count covers the whole life of the log, so a second flush with the same
    // text has to pass 2. The count must be equal: a record too many makes the wait time out.
    bool flushed(LogCapture& log, const std::string& text, int times = 1)
    {
        store->stop();
        return waitFor([&]() { return log.count(SeverityLevel::DEBUG, text) == times; });
    }

    QThread thread;
    std::unique_ptr<ArchiveTestDatabase> database;
    std::unique_ptr<TelemetryDatabaseStore> store;
    int sourceId = 0;
};

// A flush with nothing cached still goes to the table, so its records appear in the log at each
// stop.
TEST_P(TelemetryArchiveTest, EmptyFlushStillInsertsAnEmptyBatch)
{
    LogCapture log;
    ASSERT_TRUE(flushed(log, "Flush 0 telemetries into table"));
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Insert telemetries ..."), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Finish insert telemetries"), 1);
}

// Both values are handed over before the stop and must come in one batch of 2, not in two of 1.
TEST_P(TelemetryArchiveTest, RecordsPostedBeforeStopAreItsBatch)
{
    LogCapture log;
    store->start();
    store->storeTelemetryMessage({telemetryTime0, "mode", "1"});
    store->storeTelemetryMessage({telemetryTime0.addSecs(1), "temperature", "41.5"});
    ASSERT_TRUE(flushed(log, "Flush 2 telemetries into table"));
    // The store still takes a value after stop(); it waits for the next flush, hence 2 rows and 1
    // cached.
    store->storeTelemetryMessage({telemetryTime0.addSecs(2), "mode", "2"});
    settle();
    EXPECT_EQ(database->rowCount("radar_telemetry"), 2);
    EXPECT_EQ(store->currentCacheSize(), 1);
}

// The insert fails on the hidden table and its two values stay cached. The next flush therefore
// takes 3, the two kept and the new one.
TEST_P(TelemetryArchiveTest, BatchFailingWhileTheTableIsAwayIsWrittenOnceAtTheNextFlush)
{
    LogCapture log;
    ASSERT_TRUE(database->hideTable("radar_telemetry"));
    store->storeTelemetryMessage({telemetryTime0, "mode", "1"});
    store->storeTelemetryMessage({telemetryTime0.addSecs(1), "mode", "2"});
    ASSERT_TRUE(flushed(log, "Flush 2 telemetries into table"));
    ASSERT_TRUE(database->restoreTable("radar_telemetry"));
    // Neither the failed flush nor the return of the table has written anything; the values wait
    // for the next flush.
    EXPECT_EQ(database->rowCount("radar_telemetry"), 0);

    store->storeTelemetryMessage({telemetryTime0.addSecs(2), "mode", "3"});
    ASSERT_TRUE(flushed(log, "Flush 3 telemetries into table"));

    TelemetryProvider provider(database->provider());
    // Empty tags select every tag here; the demand that a query names them is made in parseFilter,
    // which this call goes around.
    const auto stored = provider.loadTelemetries({std::nullopt, std::nullopt, {}});
    ASSERT_EQ(stored.size(), 3u);
    // The values lie one second apart, so each has its fixed place in the answer.
    EXPECT_EQ(stored[0].data, "1");
    EXPECT_EQ(stored[1].data, "2");
    EXPECT_EQ(stored[2].data, "3");
    // A flush of 0 shows that the cache was emptied by the successful write; a batch written again
    // would leave more than 3 rows.
    ASSERT_TRUE(flushed(log, "Flush 0 telemetries into table"));
    EXPECT_EQ(database->rowCount("radar_telemetry"), 3);
}

// A locked database file is SQLite's own failure; the statement failures above run on both dialects.
class TelemetryLockedFileTest : public TelemetryArchiveTest
{
};

TEST_P(TelemetryLockedFileTest, BatchFailingWhileTheFileIsLockedIsWrittenOnceAtTheNextFlush)
{
    // Another connection holds the file's write lock; the store waits out SQLite's busy time-out and fails.
    ASSERT_TRUE(database->refuseWrites("radar_telemetry"));
    LogCapture log;
    store->storeTelemetryMessage({telemetryTime0, "mode", "1"});
    store->storeTelemetryMessage({telemetryTime0.addSecs(1), "mode", "2"});
    ASSERT_TRUE(flushed(log, "Flush 2 telemetries into table"));
    // The lock is given up after the flush was logged, so the first batch meets the locked file.
    ASSERT_TRUE(database->takeWritesAgain("radar_telemetry"));
    EXPECT_EQ(database->rowCount("radar_telemetry"), 0);

    store->storeTelemetryMessage({telemetryTime0.addSecs(2), "mode", "3"});
    ASSERT_TRUE(flushed(log, "Flush 3 telemetries into table"));
    EXPECT_EQ(database->rowCount("radar_telemetry"), 3);
    // Nothing is left to write, so the count of rows stays at 3.
    ASSERT_TRUE(flushed(log, "Flush 0 telemetries into table"));
    EXPECT_EQ(database->rowCount("radar_telemetry"), 3);
}

// Hands over 100002 values against the default bound of 100000, so the two oldest, 0 and 1, have
// to go.
TEST_P(TelemetryArchiveTest, UnwrittenRecordsAreBoundedAndTheOldestDroppedWithOneError)
{
    LogCapture log;
    ASSERT_TRUE(database->hideTable("radar_telemetry"));
    const int posted = static_cast<int>(TelemetryDatabaseStore::cacheBound) + 2;
    for (int i = 0; i < posted; ++i) {
        // Tag and number take at most 7 bytes, some 700000 in all, so the bound on rows is reached
        // and the one on bytes is not.
        store->storeTelemetryMessage({telemetryTime0, "n", std::to_string(i)});
    }
    // The oldest went as the newest came: the batch tried holds the bound.
    ASSERT_TRUE(flushed(log, "Flush " + std::to_string(TelemetryDatabaseStore::cacheBound) + " telemetries into table"));
    // Lets the flush end on the store's thread before the cache is counted.
    settle();
    // The failed batch stays cached whole, so the number waiting is still the bound.
    EXPECT_EQ(store->currentCacheSize(), static_cast<int>(TelemetryDatabaseStore::cacheBound));
    // One of the drop, one of the writes that fail.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TelemetryDatabaseStore: "), 2) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TelemetryDatabaseStore: writes of source "), 1) << log.dump();
    // The byte count in the text is the default of 128 * 1024 * 1024, so a change of the default
    // bounds has to be made here too.
    EXPECT_TRUE(
        log.contains(SeverityLevel::ERROR, "TelemetryDatabaseStore: 2 oldest telemetries not written are dropped (at "
                                           "most 100000 values and 134217728 bytes of them wait for the database)"));
    // Within the bound nothing more is dropped, and the writes that still fail are not told again within the minute.
    ASSERT_TRUE(flushed(log, "Flush " + std::to_string(TelemetryDatabaseStore::cacheBound) + " telemetries into table", 2));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TelemetryDatabaseStore: "), 2);
    ASSERT_TRUE(database->restoreTable("radar_telemetry"));
}

// PostgreSQL's text holds no NUL: a value with one is stored with U+FFFD in its place on both dialects, and it
// holds back neither its batch nor the next ones.
TEST_P(TelemetryArchiveTest, ValueHoldingNulAmongAThousandHoldsBackNoneOfThemNorTheNextHundred)
{
    LogCapture log;
    for (int i = 0; i < 1000; ++i) {
        // The tag with the NUL needs its length of 3 given: made from the literal alone, the
        // string would end after the a.
        store->storeTelemetryMessage(
            {telemetryTime0.addMSecs(i), i == 500 ? std::string("a\0b", 3) : std::string("mode"), std::to_string(i)});
    }
    ASSERT_TRUE(flushed(log, "Flush 1000 telemetries into table"));
    for (int i = 1000; i < 1100; ++i) {
        store->storeTelemetryMessage({telemetryTime0.addMSecs(i), "mode", std::to_string(i)});
    }
    ASSERT_TRUE(flushed(log, "Flush 100 telemetries into table"));
    settle();

    // An empty cache shows that neither batch was kept back for another try.
    EXPECT_EQ(store->currentCacheSize(), 0);
    // Asks for the 1099 ordinary values; the one with the NUL is looked for by its own tag below.
    EXPECT_GE(database->rowCount("radar_telemetry"), 1099);
    TelemetryProvider provider(database->provider());
    // The three escaped bytes are U+FFFD in UTF-8. The literal is split because a b right after
    // the last escape would be read as one more hex digit of it.
    const auto stored = provider.loadTelemetries({std::nullopt, std::nullopt, {"a\xEF\xBF\xBD" "b"}});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].data, "500");
    // The replacement counts as a normal write: no failure and no loss is logged.
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
}

struct TelemetryBacklogCase
{
    const char* name;
    qel::archive::telemetries::TelemetryBacklogBounds bounds;
    // Bytes of one record, its tag and value together, as the backlog counts them.
    std::size_t valueBytes;
    int posted;
    // How many of the newest records must still wait after the last was posted.
    int kept;
    // The expected ERROR text, or nullptr where nothing may be dropped.
    const char* dropRecord;
};

// While the database is not there the values wait within the configured rows and bytes (tag and value), the newest
// kept; the oldest beyond are dropped as they come, counted in the ERROR, and what waited is written once it is back.
TEST_P(TelemetryArchiveTest, ValuesWaitWithinTheConfiguredBacklogAndTheOldestAreDroppedAndCounted)
{
    // Rows: 12 posted against 5 leaves 5 and drops 7. Bytes: four values of 1000 bytes make 4000
    // and fit into 4096, a fifth would make 5000, so 4 of 10 stay and 6 are dropped. Within both:
    // 10 values of 1000 bytes reach neither bound.
    const std::vector<TelemetryBacklogCase> cases{
        {"rows", {5, 1000000}, 10, 12, 5,
         "TelemetryDatabaseStore: 7 oldest telemetries not written are dropped (at most 5 values and 1000000 bytes of "
         "them wait for the database)"},
        {"bytes", {1000, 4096}, 1000, 10, 4,
         "TelemetryDatabaseStore: 6 oldest telemetries not written are dropped (at most 1000 values and 4096 bytes of "
         "them wait for the database)"},
        {"within both", {1000, 1000000}, 1000, 10, 10, nullptr},
    };
    for (const TelemetryBacklogCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The bounds are fixed at construction, so each case needs a store of its own, and an
        // empty table, as the rows are counted below.
        destroyStore();
        ASSERT_TRUE(database->execute("DELETE FROM " + database->table("radar_telemetry")));
        store = std::make_unique<TelemetryDatabaseStore>(database->provider(), sourceId, nullptr, testCase.bounds);
        store->moveToThread(&thread);
        // Atomic because the test's thread sets it while the store's thread may be reading it.
        std::atomic<bool> open{false};
        store->setConnectionCheck([&open]() { return open.load(); });
        LogCapture log;
        store->start();
        for (int i = 0; i < testCase.posted; ++i) {
            // The tag "v" and the value, the number padded to its bytes.
            std::string value = std::to_string(i);
            // One byte less than the record's size, as the tag takes one: for 1000 bytes, "7" is
            // followed by 998 spaces.
            value.resize(testCase.valueBytes - 1, ' ');
            store->storeTelemetryMessage({telemetryTime0.addSecs(i), "v", value});
        }
        // Read without settle(): the bounds hold as soon as a value is handed over, not first at
        // the flush.
        EXPECT_EQ(store->currentCacheSize(), testCase.kept);
        // While the check answers false the flush keeps the values and says so, in another text
        // than that of a batch that is written.
        ASSERT_TRUE(flushed(log, "Flush " + std::to_string(testCase.kept) + " telemetries kept: the database is not connected"))
            << log.dump();
        // Told right after the flush.
        settle();
        if (testCase.dropRecord != nullptr) {
            EXPECT_EQ(log.count(SeverityLevel::ERROR, testCase.dropRecord), 1) << log.dump();
        }
        // Counts every ERROR, so a flush without a connection must not be reported as a failing
        // write either.
        EXPECT_EQ(log.messages(SeverityLevel::ERROR).size(), testCase.dropRecord != nullptr ? 1u : 0u) << log.dump();
        // The connection is back; the next stop() writes what waited.
        open = true;
        ASSERT_TRUE(flushed(log, "Flush " + std::to_string(testCase.kept) + " telemetries into table")) << log.dump();
        TelemetryProvider provider(database->provider());
        const auto stored = provider.loadTelemetries({std::nullopt, std::nullopt, {}});
        ASSERT_EQ(stored.size(), static_cast<std::size_t>(testCase.kept));
        for (int i = 0; i < testCase.kept; ++i) {
            // The newest are the ones kept: of 12 posted with 5 kept, the numbers 7 to 11; of 10
            // with 4 kept, 6 to 9.
            const int number = testCase.posted - testCase.kept + i;
            // std::stoi stops at the padding, so the spaces after the number do no harm.
            EXPECT_EQ(std::stoi(stored[static_cast<std::size_t>(i)].data), number);
        }
        // Destroyed within the loop because the store's connection check refers to open, which
        // ends with this round.
        destroyStore();
    }
}

// No stop() comes before the destruction, so the value is still cached when the destructor runs;
// it must be reported and not written.
TEST_P(TelemetryArchiveTest, RecordsCachedAtDestructionAreLostWithOneError)
{
    LogCapture log;
    store->storeTelemetryMessage({telemetryTime0, "mode", "1"});
    settle();
    destroyStore();
    EXPECT_EQ(database->rowCount("radar_telemetry"), 0);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "TelemetryDatabaseStore: 1 telemetries not written are lost"), 1)
        << log.dump();
}

// Inserts straight into the table, past the store, to have rows of two sources whose times are not
// in the order of insertion.
TEST_P(TelemetryArchiveTest, AnswersEverySourceTogetherOldestFirstInWholeSeconds)
{
    const int otherSource = database->sourceId("radar-2");
    auto* table = database->provider()->telemetryTable().get();
    ASSERT_TRUE(table->insert({{telemetryTime0.addMSecs(2900), "temperature", "41.5"}}, sourceId));
    ASSERT_TRUE(table->insert({{telemetryTime0.addMSecs(1900), "temperature", "40"},
                               {telemetryTime0.addMSecs(3000), "mode", "scan"}},
                              otherSource));
    TelemetryProvider provider(database->provider());
    const QString t0 = QString::number(telemetryTime0.toSecsSinceEpoch());

    const QJsonObject everyTag = provider.getTelemetries(QJsonObject{{"tags", QJsonArray{}}});
    // Seconds are cut, not rounded: 1900 ms becomes second 1 and 2900 ms second 2. The row of
    // radar-1 stands between the two of radar-2, so the order is by time and not by source.
    const QJsonArray expected{
        QJsonObject{{"time", QString::number(telemetryTime0.toSecsSinceEpoch() + 1)}, {"tag", "temperature"},
                    {"data", "40"}},
        QJsonObject{{"time", QString::number(telemetryTime0.toSecsSinceEpoch() + 2)}, {"tag", "temperature"},
                    {"data", "41.5"}},
        QJsonObject{{"time", QString::number(telemetryTime0.toSecsSinceEpoch() + 3)}, {"tag", "mode"},
                    {"data", "scan"}}};
    EXPECT_EQ(everyTag, (QJsonObject{{"telemetries", expected}}));

    // All rows are later than "from", so the tag alone narrows the answer.
    const QJsonObject oneTag = provider.getTelemetries(QJsonObject{{"tags", QJsonArray{"mode"}}, {"from", t0}});
    EXPECT_EQ(oneTag, (QJsonObject{{"telemetries", QJsonArray{expected[2]}}}));
    // A tag no row has gives an empty list, not an error.
    EXPECT_EQ(provider.getTelemetries(QJsonObject{{"tags", QJsonArray{"none"}}}),
              (QJsonObject{{"telemetries", QJsonArray{}}}));
    // Caught by hand rather than with EXPECT_THROW, because the key carried by the exception is
    // checked as well.
    try {
        provider.getTelemetries(QJsonObject{{"from", t0}});
        ADD_FAILURE() << "a query without tags was answered";
    } catch (const exception::json::MissingNode& error) {
        const QString* key = boost::get_error_info<exception::json::JsonKey>(error);
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(*key, "tags");
    }
    // A single text in place of the array is an error; it is not taken as a list of one tag.
    EXPECT_THROW(provider.getTelemetries(QJsonObject{{"tags", "mode"}}), exception::json::UnexpectedType);
}

// Runs each test of the fixture once per dialect.
INSTANTIATE_TEST_SUITE_P(Dialects, TelemetryArchiveTest, testsupport::bothDialects(), testsupport::dialectName);
// A derived fixture does not take over the tests of its base, so the locked-file test alone runs
// here.
INSTANTIATE_TEST_SUITE_P(Sqlite, TelemetryLockedFileTest, ::testing::Values(Dialect::Sqlite), testsupport::dialectName);

} // namespace telemetry_collection_test
