#include "DaoTestSupport.h"
#include "RecordingDatabase.h"

#include "testsupport/LocalTimeZone.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

namespace qel::archive::dao::tests {
namespace {

using appkit::logger::SeverityLevel;
using qel::archive::broadcastmessage::BroadcastMessage;

QDateTime at(int ms)
{
    return T0.addMSecs(ms);
}

// Six messages of one source, three of them received at the same millisecond, and two of another source.
const std::vector<BroadcastMessage> windowMessages = {
    {R"({"type":"tracks","n":0})", at(0)},    {R"({"type":"tracks","n":1})", at(1000)},
    {R"({"type":"tracks","n":2})", at(1000)}, {R"({"type":"tracks","n":3})", at(1000)},
    {R"({"type":"tracks","n":4})", at(2000)}, {R"({"type":"tracks","n":5})", at(3000)},
};

struct WindowCase
{
    const char* name;
    int startMs;
    int endMs;
    int offset;
    std::vector<int> expected; // indexes into windowMessages, in the order returned
};

class BroadcastWindowTest : public WithSource<DialectCaseTest<WindowCase>>
{
protected:
    void SetUp() override
    {
        WithSource<DialectCaseTest<WindowCase>>::SetUp();
        if (!db || HasFatalFailure()) {
            return;
        }
        const auto other = tables.sources->ensureSourceId("radar-2");
        ASSERT_TRUE(other);
        ASSERT_TRUE(tables.broadcastMessages->insert(windowMessages, sourceId));
        ASSERT_TRUE(tables.broadcastMessages->insert(
            {{R"({"type":"other","n":0})", at(1000)}, {R"({"type":"other","n":1})", at(2000)}}, *other));
    }
};

TEST_P(BroadcastWindowTest, ReturnsTheSourcesMessagesWithinTheWindowInStoredOrderAfterTheOffset)
{
    const auto& c = testCase();
    const auto loaded = tables.broadcastMessages->loadSince(sourceId, at(c.startMs), at(c.endMs), c.offset);

    std::vector<BroadcastMessage> expected;
    for (const int index : c.expected) {
        expected.push_back(windowMessages[static_cast<std::size_t>(index)]);
    }
    EXPECT_EQ(loaded, expected);
    for (const auto& message : loaded) {
        EXPECT_EQ(message.time.timeSpec(), Qt::UTC);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BroadcastWindowTest,
    ::testing::Combine(bothDialects(),
                       ::testing::Values(WindowCase{"Whole", 0, 3000, 0, {0, 1, 2, 3, 4, 5}},
                                         WindowCase{"StartOnEqualTimes", 1000, 3000, 0, {1, 2, 3, 4, 5}},
                                         WindowCase{"EndOnEqualTimes", 0, 1000, 0, {0, 1, 2, 3}},
                                         WindowCase{"EndJustBeforeEqualTimes", 0, 999, 0, {0}},
                                         WindowCase{"StartJustAfterEqualTimes", 1001, 3000, 0, {4, 5}},
                                         WindowCase{"StartEqualsEnd", 1000, 1000, 0, {1, 2, 3}},
                                         WindowCase{"StartAfterEnd", 2000, 1000, 0, {}},
                                         WindowCase{"NothingInside", 100, 900, 0, {}},
                                         WindowCase{"OffsetInsideEqualTimes", 0, 3000, 2, {2, 3, 4, 5}},
                                         WindowCase{"OffsetLeavesLast", 0, 3000, 5, {5}},
                                         WindowCase{"OffsetAtCount", 0, 3000, 6, {}},
                                         WindowCase{"OffsetBeyondCount", 0, 3000, 10, {}})),
    dialectCaseName<WindowCase>);

struct AgeOutCase
{
    const char* name;
    int limitMs;
    std::vector<int> kept; // offsets in ms of the messages that stay
};

using BroadcastAgeOutTest = WithSource<DialectCaseTest<AgeOutCase>>;

TEST_P(BroadcastAgeOutTest, DeletesMessagesAtOrBeforeTheLimit)
{
    const auto& c = testCase();
    ASSERT_TRUE(tables.broadcastMessages->insert({{"{\"n\":-1}", at(-1)}, {"{\"n\":0}", at(0)}, {"{\"n\":1}", at(1)}},
                                                 sourceId));
    LogCapture log;

    tables.broadcastMessages->deleteUntil(at(c.limitMs));

    std::vector<int> kept;
    for (const auto& message : tables.broadcastMessages->loadSince(sourceId, at(-1000), at(1000), 0)) {
        kept.push_back(static_cast<int>(T0.msecsTo(message.time)));
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Clean up broadcast messages until: "
                                                      + at(c.limitMs).toString(Qt::ISODate).toStdString()));
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Finish clean up broadcast messages"));
}

INSTANTIATE_TEST_SUITE_P(AgeOut, BroadcastAgeOutTest,
                         ::testing::Combine(bothDialects(),
                                            ::testing::Values(AgeOutCase{"BeforeEveryMessage", -2, {-1, 0, 1}},
                                                              AgeOutCase{"OnFirst", -1, {0, 1}},
                                                              AgeOutCase{"OnMiddle", 0, {1}},
                                                              AgeOutCase{"OnLast", 1, {}})),
                         dialectCaseName<AgeOutCase>);

class BroadcastMessagesTableTest : public WithSource<DialectTest>
{
protected:
    std::vector<BroadcastMessage> all()
    {
        return tables.broadcastMessages->loadSince(sourceId, at(-1000000), at(1000000), 0);
    }
};

TEST_P(BroadcastMessagesTableTest, WindowByWindowPagingNeitherSkipsNorRepeats)
{
    // Many messages share receive times, and window ends fall on them.
    std::vector<BroadcastMessage> stored;
    for (int i = 0; i < 40; ++i) {
        stored.push_back({"{\"n\":" + std::to_string(i) + "}", at((i / 7) * 500)});
    }
    ASSERT_TRUE(tables.broadcastMessages->insert(stored, sourceId));

    // As the replay fetches: the start stays, the end moves on, the offset counts what came so far.
    std::vector<BroadcastMessage> replayed;
    int offset = 0;
    for (QDateTime end = at(0); end <= at(4000); end = end.addMSecs(250)) {
        const auto batch = tables.broadcastMessages->loadSince(sourceId, at(0), end, offset);
        replayed.insert(replayed.end(), batch.begin(), batch.end());
        offset += static_cast<int>(batch.size());
    }
    EXPECT_EQ(replayed, stored);
}

TEST_P(BroadcastMessagesTableTest, EmptyBatchCommitsAnEmptyTransaction)
{
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).broadcastMessages;
    LogCapture log;

    EXPECT_TRUE(table->insert({}, sourceId));

    EXPECT_EQ(recording.locks(), 1);
    EXPECT_EQ(recording.begins(), 1);
    EXPECT_EQ(recording.commits(), 1);
    EXPECT_EQ(recording.preparedExecutions(), 0);
    EXPECT_EQ(rowCount("broadcast_message"), 0);
    EXPECT_EQ(log.messages(SeverityLevel::DEBUG),
              (std::vector<std::string>{"Insert broadcast messages ...", "Finish insert broadcast messages"}));
}

TEST_P(BroadcastMessagesTableTest, BatchIsStoredWholeOrNotAtAll)
{
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).broadcastMessages;
    // The third message has no receive time, which the table does not accept.
    const std::vector<BroadcastMessage> batch = {
        {"{\"n\":1}", at(1)}, {"{\"n\":2}", at(2)}, {"{\"n\":3}", QDateTime()}, {"{\"n\":4}", at(4)}};
    LogCapture log;

    EXPECT_FALSE(table->insert(batch, sourceId));

    EXPECT_EQ(recording.preparedExecutions(), 3);
    EXPECT_EQ(recording.rollbacks(), 1);
    EXPECT_EQ(recording.commits(), 0);
    EXPECT_EQ(rowCount("broadcast_message"), 0);
    EXPECT_EQ(log.messages(SeverityLevel::ERROR).back(), "Error insert broadcast message {\"n\":3}");
    EXPECT_FALSE(log.contains(SeverityLevel::DEBUG, "Finish insert broadcast messages"));

    // The same batch mended is stored whole.
    auto mended = batch;
    mended[2].time = at(3);
    EXPECT_TRUE(table->insert(mended, sourceId));
    EXPECT_EQ(all(), mended);
}

TEST_P(BroadcastMessagesTableTest, BatchOfAnUnknownSourceIsRefused)
{
    LogCapture log;
    EXPECT_FALSE(tables.broadcastMessages->insert({{"{\"first\":1}", at(0)}, {"{\"second\":2}", at(1)}}, sourceId + 100));
    EXPECT_EQ(rowCount("broadcast_message"), 0);
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Error insert broadcast message {\"first\":1}"));
}

TEST_P(BroadcastMessagesTableTest, LoggedMessageIsCutToAtMost256BytesOnACharacterBoundary)
{
    // 255 ASCII bytes, then two-byte characters: byte 256 is the second half of one.
    const std::string text = std::string(255, 'a') + "\xD0\xB6\xD0\xB6\xD0\xB6" + std::string(500, 'b');
    LogCapture log;

    EXPECT_FALSE(tables.broadcastMessages->insert({{text, QDateTime()}}, sourceId));

    const std::string prefix = "Error insert broadcast message ";
    const std::string logged = log.messages(SeverityLevel::ERROR).back();
    ASSERT_EQ(logged.compare(0, prefix.size(), prefix), 0);
    EXPECT_EQ(logged.substr(prefix.size()), std::string(255, 'a'));
}

TEST_P(BroadcastMessagesTableTest, AnyTextIsStoredAndReadBackUnchanged)
{
    std::string large = "{\"type\":\"tracks\",\"data\":[";
    for (int i = 0; i < 400; ++i) {
        large += (i ? "," : "") + std::string("{\"id\":") + std::to_string(i) + ",\"name\":\"t\"}";
    }
    large += "]}";
    ASSERT_GT(large.size(), 4096u);
    const std::vector<BroadcastMessage> batch = {
        {R"({"text":"it's \"quoted\" -- ; DROP TABLE sources"})", at(0)},
        {"{\"name\":\"\xD0\xA0\xD0\xBB\xD1\x81 \xE2\x82\xAC \xF0\x9F\x9B\xB0\"}", at(1)},
        {large, at(2)},
    };

    ASSERT_TRUE(tables.broadcastMessages->insert(batch, sourceId));
    EXPECT_EQ(all(), batch);
}

TEST_P(BroadcastMessagesTableTest, ReceiveTimesKeepTheirMilliseconds)
{
    const QDateTime time(QDate(2023, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    ASSERT_TRUE(tables.broadcastMessages->insert({{"{}", time}}, sourceId));
    const auto loaded = tables.broadcastMessages->loadSince(sourceId, time, time, 0);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].time, time);
    EXPECT_EQ(loaded[0].time.timeSpec(), Qt::UTC);
}

TEST_P(BroadcastMessagesTableTest, TimesAroundNewYorksClockChangesReadBackAsTheStoredUtcInstants)
{
    const testsupport::LocalTimeZone zone("America/New_York");
    const auto utc = [](int month, int day, int hour, int minute, int msec) {
        return QDateTime(QDate(2026, month, day), QTime(hour, minute, 0, msec), Qt::UTC);
    };
    // In time order: UTC fields that New York skips, the instant after its clocks went forward, UTC
    // fields it passes twice, both passes of its repeated hour, and an ordinary time.
    const std::vector<BroadcastMessage> batch = {
        {R"({"n":0})", utc(3, 8, 2, 30, 123)},  {R"({"n":1})", utc(3, 8, 7, 30, 0)},
        {R"({"n":2})", utc(11, 1, 1, 30, 500)}, {R"({"n":3})", utc(11, 1, 5, 30, 0)},
        {R"({"n":4})", utc(11, 1, 6, 30, 0)},   {R"({"n":5})", utc(12, 1, 12, 0, 250)},
    };
    ASSERT_TRUE(tables.broadcastMessages->insert(batch, sourceId));

    const auto loaded = tables.broadcastMessages->loadSince(sourceId, batch.front().time, batch.back().time, 0);
    EXPECT_EQ(loaded, batch);
    for (const auto& message : loaded) {
        EXPECT_TRUE(message.time.isValid()) << message.message;
        EXPECT_EQ(message.time.timeSpec(), Qt::UTC) << message.message;
    }
    // A window given in local time selects by instant: only the second pass of the repeated hour.
    const QDateTime secondPass = batch[4].time.toLocalTime();
    EXPECT_EQ(tables.broadcastMessages->loadSince(sourceId, secondPass, secondPass, 0),
              std::vector<BroadcastMessage>{batch[4]});
}

TEST_P(BroadcastMessagesTableTest, WindowWithoutAStartOrAnEndGivesNothing)
{
    ASSERT_TRUE(tables.broadcastMessages->insert({{"{}", at(0)}}, sourceId));
    EXPECT_TRUE(tables.broadcastMessages->loadSince(sourceId, QDateTime(), at(10), 0).empty());
    EXPECT_TRUE(tables.broadcastMessages->loadSince(sourceId, at(-10), QDateTime(), 0).empty());
    EXPECT_EQ(tables.broadcastMessages->loadSince(sourceId, at(-10), at(10), 0).size(), 1u);
}

TEST_P(BroadcastMessagesTableTest, WithoutTheLockNothingIsStoredReadOrDeleted)
{
    ASSERT_TRUE(tables.broadcastMessages->insert({{"{}", at(0)}}, sourceId));
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).broadcastMessages;
    recording.refuseLock(true);

    EXPECT_FALSE(table->insert({{"{}", at(1)}}, sourceId));
    EXPECT_TRUE(table->loadSince(sourceId, at(-1), at(1), 0).empty());
    table->deleteUntil(at(10));
    table->clear();

    EXPECT_EQ(recording.begins(), 0);
    EXPECT_EQ(rowCount("broadcast_message"), 1);
}

TEST_P(BroadcastMessagesTableTest, BatchWhoseTransactionCannotBeginIsNotStored)
{
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).broadcastMessages;
    recording.failBeginTransaction(true);

    EXPECT_FALSE(table->insert({{"{}", at(1)}}, sourceId));
    EXPECT_TRUE(recording.preparedSql().empty());
    EXPECT_EQ(rowCount("broadcast_message"), 0);
}

TEST_P(BroadcastMessagesTableTest, ClearDeletesTheMessagesOfEverySource)
{
    const auto other = tables.sources->ensureSourceId("radar-2");
    ASSERT_TRUE(other);
    ASSERT_TRUE(tables.broadcastMessages->insert({{"{}", at(0)}}, sourceId));
    ASSERT_TRUE(tables.broadcastMessages->insert({{"{}", at(0)}}, *other));

    tables.broadcastMessages->clear();

    EXPECT_EQ(rowCount("broadcast_message"), 0);
    EXPECT_EQ(rowCount("sources"), 2);
}

TEST_P(BroadcastMessagesTableTest, InitOnExistingTableSucceedsAndKeepsRows)
{
    ASSERT_TRUE(tables.broadcastMessages->insert({{"{}", at(0)}}, sourceId));
    EXPECT_TRUE(tables.broadcastMessages->init());
    EXPECT_EQ(rowCount("broadcast_message"), 1);
}

INSTANTIATE_TEST_SUITE_P(Dialects, BroadcastMessagesTableTest, bothDialects(), dialectName);

} // namespace
} // namespace qel::archive::dao::tests
