#include "DaoTestSupport.h"
#include "RecordingDatabase.h"

#include "archivecore/dao/base/TableWrites.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "qttypes/Strings.h"
#include "testsupport/LocalTimeZone.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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
    int after; // index into windowMessages of the message the position is at; -1: at the start, before its messages
    std::vector<int> expected; // indexes into windowMessages, in the order returned
};

// The row id the archive gave a stored message, by its text.
template <class Fixture>
class WithRowIds : public Fixture
{
protected:
    long long rowIdOf(const std::string& text)
    {
        return this->queryNumber(std::string("SELECT ") + (this->dialect() == Dialect::Postgres ? "id" : "rowid")
                                 + " FROM " + this->table("broadcast_message") + " WHERE message = '" + text + "'");
    }

    BroadcastReplayPosition positionAt(const BroadcastMessage& message)
    {
        return BroadcastReplayPosition{message.time, rowIdOf(message.message)};
    }
};

class BroadcastWindowTest : public WithRowIds<WithSource<DialectCaseTest<WindowCase>>>
{
protected:
    void SetUp() override
    {
        WithRowIds<WithSource<DialectCaseTest<WindowCase>>>::SetUp();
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

TEST_P(BroadcastWindowTest, ReturnsTheSourcesMessagesAfterThePositionWithinTheWindowInStoredOrder)
{
    const auto& c = testCase();
    const BroadcastReplayPosition from = c.after < 0
        ? BroadcastReplayPosition{at(c.startMs), 0}
        : positionAt(windowMessages[static_cast<std::size_t>(c.after)]);
    BroadcastReplayPosition position = from;

    const auto loaded = tables.broadcastMessages->loadSince(sourceId, position, at(c.endMs));

    std::vector<BroadcastMessage> expected;
    for (const int index : c.expected) {
        expected.push_back(windowMessages[static_cast<std::size_t>(index)]);
    }
    EXPECT_EQ(loaded, expected);
    for (const auto& message : loaded) {
        EXPECT_EQ(message.time.timeSpec(), Qt::UTC);
    }
    // The position moves on to the last message returned and stays where none came.
    const BroadcastReplayPosition last = expected.empty() ? from : positionAt(expected.back());
    EXPECT_EQ(position.time, last.time);
    EXPECT_EQ(position.rowId, last.rowId);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, BroadcastWindowTest,
    ::testing::Combine(bothDialects(),
                       ::testing::Values(WindowCase{"Whole", 0, 3000, -1, {0, 1, 2, 3, 4, 5}},
                                         WindowCase{"StartOnEqualTimes", 1000, 3000, -1, {1, 2, 3, 4, 5}},
                                         WindowCase{"EndOnEqualTimes", 0, 1000, -1, {0, 1, 2, 3}},
                                         WindowCase{"EndJustBeforeEqualTimes", 0, 999, -1, {0}},
                                         WindowCase{"StartJustAfterEqualTimes", 1001, 3000, -1, {4, 5}},
                                         WindowCase{"StartEqualsEnd", 1000, 1000, -1, {1, 2, 3}},
                                         WindowCase{"StartAfterEnd", 2000, 1000, -1, {}},
                                         WindowCase{"NothingInside", 100, 900, -1, {}},
                                         WindowCase{"AfterTheFirstOfEqualTimes", 0, 3000, 1, {2, 3, 4, 5}},
                                         WindowCase{"AfterInsideEqualTimesToTheirEnd", 0, 1000, 2, {3}},
                                         WindowCase{"AfterTheLastOfEqualTimes", 0, 3000, 3, {4, 5}},
                                         WindowCase{"AfterTheLastButOne", 0, 3000, 4, {5}},
                                         WindowCase{"AfterTheLast", 0, 3000, 5, {}},
                                         WindowCase{"AfterAPositionBeyondTheEnd", 0, 1000, 4, {}})),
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
    for (const auto& message : tables.broadcastMessages->loadSince(sourceId, at(-1000), at(1000))) {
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

class BroadcastMessagesTableTest : public WithRowIds<WithSource<DialectTest>>
{
protected:
    std::vector<BroadcastMessage> all()
    {
        return tables.broadcastMessages->loadSince(sourceId, at(-1000000), at(1000000));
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

    // As the replay fetches: the end moves on, the position follows what came so far.
    std::vector<BroadcastMessage> replayed;
    BroadcastReplayPosition position{at(0), 0};
    for (QDateTime end = at(0); end <= at(4000); end = end.addMSecs(250)) {
        const auto batch = tables.broadcastMessages->loadSince(sourceId, position, end);
        replayed.insert(replayed.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(replayed, stored);
}

TEST_P(BroadcastMessagesTableTest, RowsDeletedBehindThePositionSkipNothingAhead)
{
    std::vector<BroadcastMessage> stored;
    for (int i = 0; i < 12; ++i) {
        stored.push_back({"{\"n\":" + std::to_string(i) + "}", at((i / 3) * 1000)});
    }
    ASSERT_TRUE(tables.broadcastMessages->insert(stored, sourceId));
    BroadcastReplayPosition position{at(0), 0};
    auto replayed = tables.broadcastMessages->loadSince(sourceId, position, at(1000));
    ASSERT_EQ(replayed.size(), 6u);

    // The age-out takes the first second's messages, already replayed, while the replay goes on.
    tables.broadcastMessages->deleteUntil(at(0));
    ASSERT_EQ(rowCount("broadcast_message"), 9);
    for (const int endMs : {2000, 3000}) {
        const auto batch = tables.broadcastMessages->loadSince(sourceId, position, at(endMs));
        replayed.insert(replayed.end(), batch.begin(), batch.end());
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

TEST_P(BroadcastMessagesTableTest, RefusedMessageIsDroppedAloneAndNamedOnce)
{
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).broadcastMessages;
    // The third message has no receive time, which the table does not accept.
    const std::vector<BroadcastMessage> batch = {
        {"{\"n\":1}", at(1)}, {"{\"n\":2}", at(2)}, {"{\"n\":3}", QDateTime()}, {"{\"n\":4}", at(4)}};
    LogCapture log;

    EXPECT_TRUE(table->insert(batch, sourceId));

    // The whole batch first, rolled back, then its parts in one transaction.
    EXPECT_EQ(recording.rollbacks(), 1);
    EXPECT_EQ(recording.commits(), 1);
    EXPECT_EQ(all(), (std::vector<BroadcastMessage>{batch[0], batch[1], batch[3]}));
    // One record for the refused message, naming it and the server's reason; the statements' records of the
    // refusals are not errors.
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u) << log.dump();
    EXPECT_EQ(errors[0].rfind("Dropped one of the broadcast messages the database refused: message received  of source "
                              + std::to_string(sourceId) + " {\"n\":3} (",
                              0),
              0u)
        << errors[0];
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Finish insert broadcast messages"));
}

TEST_P(BroadcastMessagesTableTest, BatchOfAnUnknownSourceIsDroppedMessageByMessage)
{
    LogCapture log;
    EXPECT_TRUE(tables.broadcastMessages->insert({{"{\"first\":1}", at(0)}, {"{\"second\":2}", at(1)}}, sourceId + 100));
    EXPECT_EQ(rowCount("broadcast_message"), 0);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Dropped one of the broadcast messages the database refused: "), 2)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "{\"first\":1}"), 1);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "{\"second\":2}"), 1);
}

// Devices can send refused messages at will: a table names ten a minute, and counts the others.
TEST_P(BroadcastMessagesTableTest, RefusedMessagesAreNamedAtMostTenAMinute)
{
    std::vector<BroadcastMessage> batch;
    for (int i = 0; i < 30; ++i) {
        batch.push_back({"{\"n\":" + std::to_string(i) + "}", i % 2 == 0 ? QDateTime() : at(i)});
    }
    LogCapture log;

    EXPECT_TRUE(tables.broadcastMessages->insert(batch, sourceId));

    EXPECT_EQ(rowCount("broadcast_message"), 15);
    EXPECT_LE(log.count(SeverityLevel::ERROR, "Dropped one of the broadcast messages the database refused: "), 10)
        << log.dump();
    EXPECT_LE(log.messages(SeverityLevel::ERROR).size(), 10u);
}

TEST_P(BroadcastMessagesTableTest, LoggedMessageIsCutToAtMost256BytesOnACharacterBoundary)
{
    // 255 ASCII bytes, then two-byte characters: byte 256 is the second half of one.
    const std::string text = std::string(255, 'a') + "\xD0\xB6\xD0\xB6\xD0\xB6" + std::string(500, 'b');
    LogCapture log;

    EXPECT_TRUE(tables.broadcastMessages->insert({{text, QDateTime()}}, sourceId));

    EXPECT_EQ(rowCount("broadcast_message"), 0);
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u) << log.dump();
    const std::string& logged = errors[0];
    // The record keeps whole characters of at most 256 bytes of the message, none of its end.
    EXPECT_NE(logged.find(" " + std::string(255, 'a') + " ("), std::string::npos) << logged;
    EXPECT_EQ(logged.find("bbb"), std::string::npos) << logged;
    EXPECT_EQ(QString::fromStdString(logged).toStdString(), logged);
    if (dialect() == Dialect::Postgres) {
        // The server's reason names the failing row with the start of the text in it, cut the same way.
        const std::size_t detail = logged.find("(Failing row");
        ASSERT_NE(detail, std::string::npos) << logged;
        EXPECT_LE(logged.size() - detail, strings::maxLoggedTextBytes + 8) << logged;
    }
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

// Texts that the array form of a batch must quote or escape, and times a local zone would shift or lose: each
// reads back exactly, in the order written.
TEST_P(BroadcastMessagesTableTest, BatchOfAwkwardTextsAndTimesReadsBackExactly)
{
    const testsupport::LocalTimeZone newYork("America/New_York");
    const auto utc = [](int month, int day, int hour, int minute, int ms) {
        return QDateTime(QDate(2024, month, day), QTime(hour, minute, 0, ms), Qt::UTC);
    };
    const std::vector<BroadcastMessage> batch = {
        {"\xD0\x96\xD0\xB5 \xE2\x82\xAC \xF0\x9F\x9B\xB0 \xE4\xB8\xAD", utc(1, 1, 0, 0, 1)},
        {R"(it's "quoted", {braced}, [a,b])", utc(3, 10, 6, 59, 999)},
        {R"(back\slash " \\ ending\)", utc(3, 10, 7, 0, 0)},       // 02:00 local does not exist
        {"NULL", utc(3, 10, 7, 30, 1)},                                   // the word, not the value
        {"", utc(11, 3, 5, 30, 500)},                                     // 01:30 local, its first time
        {"  spaces around  ", utc(11, 3, 6, 30, 500)},                    // 01:30 local, its second time
        {"tab\tline\nreturn\r", utc(12, 31, 23, 59, 999)},
    };

    ASSERT_TRUE(tables.broadcastMessages->insert(batch, sourceId));

    const auto stored = tables.broadcastMessages->loadSince(sourceId, utc(1, 1, 0, 0, 0), utc(12, 31, 23, 59, 999));
    ASSERT_EQ(stored.size(), batch.size());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(stored[i].message, batch[i].message);
        EXPECT_EQ(stored[i].time, batch[i].time);
        EXPECT_EQ(stored[i].time.timeSpec(), Qt::UTC);
    }
}

// Feed messages are long texts: on PostgreSQL a batch is streamed into the table by one COPY, which the server
// stores without parsing an array literal of them all; SQLite writes it row by row.
TEST_P(BroadcastMessagesTableTest, BatchIsOneCopyOnPostgresAndRowByRowOnSqlite)
{
    std::vector<BroadcastMessage> batch;
    for (int i = 0; i < 20; ++i) {
        batch.push_back({"{\"n\":" + std::to_string(i) + ",\"text\":\"a\\tb\\\\c\"}\t\\N\n", at(i)});
    }
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).broadcastMessages;

    ASSERT_TRUE(table->insert(batch, sourceId));

    EXPECT_EQ(all(), batch);
    EXPECT_EQ(recording.commits(), 1);
    const auto prepared = recording.preparedSql();
    ASSERT_FALSE(prepared.empty());
    if (dialect() == Dialect::Postgres) {
        EXPECT_EQ(recording.preparedExecutions(), 1);
        ASSERT_EQ(prepared.size(), 1u);
        EXPECT_EQ(prepared[0].rfind("COPY ", 0), 0u) << prepared[0];
    } else {
        EXPECT_EQ(recording.preparedExecutions(), 20);
    }
}

// Past the byte budget a batch is several statements in its one transaction; a refused message in one of
// them is found there alone.
TEST_P(BroadcastMessagesTableTest, BatchPastTheByteBudgetIsCutIntoStatementsOfOneTransaction)
{
    const ArrayByteBudget budget(3000);
    std::vector<BroadcastMessage> batch;
    for (int i = 0; i < 10; ++i) {
        batch.push_back({std::string(1000, static_cast<char>('a' + i)), at(i)});
    }
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).broadcastMessages;

    ASSERT_TRUE(table->insert(batch, sourceId));

    EXPECT_EQ(all(), batch);
    EXPECT_EQ(recording.begins(), 1);
    EXPECT_EQ(recording.commits(), 1);
    // About 1,050 bytes a message: three reach the budget.
    EXPECT_EQ(recording.preparedExecutions(), dialect() == Dialect::Postgres ? 4 : 10);

    batch[7].time = QDateTime();
    tables.broadcastMessages->clear();
    LogCapture log;
    ASSERT_TRUE(table->insert(batch, sourceId));
    EXPECT_EQ(rowCount("broadcast_message"), 9);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Dropped one of the broadcast messages the database refused: "), 1)
        << log.dump();
}

// A batch that waited in vain for a table another session held is not the rows' fault: it is kept whole, not
// split, and once the table is free it is written whole in one statement (one a row on SQLite).
TEST_P(BroadcastMessagesTableTest, BatchKeptWhileTheTableIsHeldIsWrittenWholeOnceItIsFree)
{
    std::vector<BroadcastMessage> batch;
    for (int i = 0; i < 50; ++i) {
        batch.push_back({"{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(2000, 'x') + "\"}", at(i)});
    }
    const auto run = [](qel::db::Database& database, const std::string& sql) {
        const auto lock = database.lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(lock.isLocked());
        ASSERT_TRUE(database.createStatement()->execute(sql)) << sql;
    };
    const bool postgres = dialect() == Dialect::Postgres;
    // The wait for the table ends in a fraction of a second.
    run(*db, postgres ? "SET lock_timeout = '200ms'" : "PRAGMA busy_timeout = 200");
    auto holder = openConnection("holder");
    ASSERT_TRUE(holder);
    run(*holder, postgres ? "BEGIN" : "BEGIN EXCLUSIVE");
    if (postgres) {
        run(*holder, "LOCK TABLE " + table("broadcast_message") + " IN ACCESS EXCLUSIVE MODE");
    }
    RecordingDatabase recording(*db);
    auto writer = makeTables(dialect(), &recording).broadcastMessages;
    LogCapture log;

    EXPECT_FALSE(writer->insert(batch, sourceId));
    EXPECT_EQ(recording.commits(), 0);
    // Tried once, not again in parts.
    EXPECT_LE(recording.preparedExecutions(), 1);

    run(*holder, "ROLLBACK");
    holder.reset();
    recording.resetCounts();
    EXPECT_TRUE(writer->insert(batch, sourceId));

    EXPECT_EQ(all(), batch);
    EXPECT_EQ(recording.begins(), 1);
    EXPECT_EQ(recording.commits(), 1);
    EXPECT_EQ(recording.rollbacks(), 0);
    EXPECT_EQ(recording.preparedExecutions(), postgres ? 1 : 50);
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "written again in parts"), 0) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Dropped one of the broadcast messages"), 0) << log.dump();
}

TEST_P(BroadcastMessagesTableTest, ReceiveTimesKeepTheirMilliseconds)
{
    const QDateTime time(QDate(2023, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    ASSERT_TRUE(tables.broadcastMessages->insert({{"{}", time}}, sourceId));
    const auto loaded = tables.broadcastMessages->loadSince(sourceId, time, time);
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

    const auto loaded = tables.broadcastMessages->loadSince(sourceId, batch.front().time, batch.back().time);
    EXPECT_EQ(loaded, batch);
    for (const auto& message : loaded) {
        EXPECT_TRUE(message.time.isValid()) << message.message;
        EXPECT_EQ(message.time.timeSpec(), Qt::UTC) << message.message;
    }
    // A window given in local time selects by instant: only the second pass of the repeated hour.
    const QDateTime secondPass = batch[4].time.toLocalTime();
    EXPECT_EQ(tables.broadcastMessages->loadSince(sourceId, secondPass, secondPass),
              std::vector<BroadcastMessage>{batch[4]});
}

TEST_P(BroadcastMessagesTableTest, WindowWithoutAStartOrAnEndGivesNothing)
{
    ASSERT_TRUE(tables.broadcastMessages->insert({{"{}", at(0)}}, sourceId));
    EXPECT_TRUE(tables.broadcastMessages->loadSince(sourceId, QDateTime(), at(10)).empty());
    EXPECT_TRUE(tables.broadcastMessages->loadSince(sourceId, at(-10), QDateTime()).empty());
    EXPECT_EQ(tables.broadcastMessages->loadSince(sourceId, at(-10), at(10)).size(), 1u);
}

TEST_P(BroadcastMessagesTableTest, WithoutTheLockNothingIsStoredReadOrDeleted)
{
    ASSERT_TRUE(tables.broadcastMessages->insert({{"{}", at(0)}}, sourceId));
    RecordingDatabase recording(*db);
    auto table = makeTables(dialect(), &recording).broadcastMessages;
    recording.refuseLock(true);

    EXPECT_FALSE(table->insert({{"{}", at(1)}}, sourceId));
    EXPECT_TRUE(table->loadSince(sourceId, at(-1), at(1)).empty());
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

// SQLite only: PostgreSQL plans by its statistics of the rows (the benchmark shows its plan).
using BroadcastWindowPlanTest = WithSource<DialectTest>;

TEST_P(BroadcastWindowPlanTest, TheWindowSelectReadsTheSourceTimeIndexWithoutSorting)
{
    RecordingDatabase recording(*db);
    BroadcastReplayPosition position{at(0), 0};
    makeTables(dialect(), &recording).broadcastMessages->loadSince(sourceId, position, at(1000));
    ASSERT_EQ(recording.preparedSql().size(), 1u);

    // Without ANALYZE, as the archive runs.
    const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
    const auto statement = db->createStatement();
    ASSERT_TRUE(statement->prepare("EXPLAIN QUERY PLAN " + recording.preparedSql().front()));
    statement->bind(":source_id", sourceId);
    statement->bind(":after_time", at(0));
    statement->bind(":after_id", 0LL);
    statement->bind(":end_to", at(1000));
    const auto plan = statement->runSelect();
    std::string details;
    while (plan->next()) {
        details += plan->getString(3) + "\n";
    }
    EXPECT_NE(details.find("USING INDEX msg_source_time_index (source_id=? AND date_msg>? AND date_msg<?)"),
              std::string::npos)
        << details;
    EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos) << details;
}

INSTANTIATE_TEST_SUITE_P(Dialects, BroadcastWindowPlanTest, ::testing::Values(Dialect::Sqlite), dialectName);

INSTANTIATE_TEST_SUITE_P(Dialects, BroadcastMessagesTableTest, bothDialects(), dialectName);

// A "broadcast_message" table as archives made before its row id and its (source, time) index hold it.
class BroadcastMessagesOfAnOlderLayout : public WithRowIds<DialectTest>
{
protected:
    void createOlderLayout()
    {
        ASSERT_TRUE(tables.sources->init());
        const auto source = tables.sources->ensureSourceId("radar-1");
        ASSERT_TRUE(source);
        sourceId = *source;
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        const auto statement = db->createStatement();
        const std::string timeType = dialect() == Dialect::Postgres ? "TIMESTAMP" : "DATETIME";
        ASSERT_TRUE(statement->executeScripts(
            {"CREATE TABLE " + table("broadcast_message") + " ( source_id INTEGER NOT NULL, date_msg " + timeType
                 + " NOT NULL, message TEXT NOT NULL, FOREIGN KEY(source_id) REFERENCES " + table("sources")
                 + " (source_id) ON DELETE CASCADE )",
             "CREATE INDEX msg_date_index ON " + table("broadcast_message") + " ( date_msg )",
             "CREATE INDEX msg_source_id_index ON " + table("broadcast_message") + " ( source_id )"}));
        // Rows of equal times stored out of the order of their texts, and a gap where one was deleted.
        for (const auto& [n, ms] : std::vector<std::pair<int, int>>{{5, 1000}, {1, 0}, {9, 1000}, {7, 0}, {3, 1000},
                                                                     {8, 1000}, {2, 2000}}) {
            ASSERT_TRUE(statement->prepare("INSERT INTO " + table("broadcast_message")
                                           + " ( source_id, message, date_msg ) VALUES ( :source, :message, :time )"));
            statement->bind(":source", sourceId);
            statement->bind(":message", "{\"n\":" + std::to_string(n) + "}");
            statement->bind(":time", at(ms));
            ASSERT_TRUE(statement->execute());
        }
        ASSERT_TRUE(statement->execute("DELETE FROM " + table("broadcast_message") + " WHERE message = '{\"n\":3}'"));
    }

    std::vector<std::string> texts(const std::vector<BroadcastMessage>& messages)
    {
        std::vector<std::string> all;
        for (const auto& message : messages) {
            all.push_back(message.message);
        }
        return all;
    }

    long long indexCount(const std::string& name)
    {
        return queryNumber(dialect() == Dialect::Postgres
                               ? "SELECT COUNT(*) FROM pg_indexes WHERE schemaname = 'qel_archive' AND indexname = '"
                                   + name + "'"
                               : "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = '" + name + "'");
    }

    int sourceId = 0;
};

TEST_P(BroadcastMessagesOfAnOlderLayout, KeepsItsRowsInTheirStoredOrderAndGoesOnFromAPosition)
{
    createOlderLayout();
    ASSERT_FALSE(HasFatalFailure());
    // The order in which the replay has sent these rows so far.
    const std::vector<std::string> stored = {"{\"n\":1}", "{\"n\":7}", "{\"n\":5}", "{\"n\":9}", "{\"n\":8}",
                                             "{\"n\":2}"};

    ASSERT_TRUE(tables.broadcastMessages->init());

    EXPECT_EQ(rowCount("broadcast_message"), 6);
    EXPECT_EQ(indexCount("msg_source_time_index"), 1);
    EXPECT_EQ(texts(tables.broadcastMessages->loadSince(sourceId, at(0), at(2000))), stored);
    // Every old row has a row id of its own, in the stored order among equal times.
    std::vector<long long> rowIds;
    for (const auto& text : stored) {
        rowIds.push_back(rowIdOf(text));
    }
    EXPECT_LT(rowIds[0], rowIds[1]);
    EXPECT_LT(rowIds[2], rowIds[3]);
    EXPECT_LT(rowIds[3], rowIds[4]);
    BroadcastReplayPosition position{at(1000), rowIdOf("{\"n\":9}")};
    EXPECT_EQ(texts(tables.broadcastMessages->loadSince(sourceId, position, at(2000))),
              (std::vector<std::string>{"{\"n\":8}", "{\"n\":2}"}));

    // A new row comes after the old ones of its time; preparing the table again changes nothing.
    ASSERT_TRUE(tables.broadcastMessages->insert({{"{\"n\":10}", at(1000)}}, sourceId));
    EXPECT_GT(rowIdOf("{\"n\":10}"), *std::max_element(rowIds.begin(), rowIds.end()));
    ASSERT_TRUE(tables.broadcastMessages->init());
    EXPECT_EQ(texts(tables.broadcastMessages->loadSince(sourceId, at(1000), at(1000))),
              (std::vector<std::string>{"{\"n\":5}", "{\"n\":9}", "{\"n\":8}", "{\"n\":10}"}));
}

INSTANTIATE_TEST_SUITE_P(Dialects, BroadcastMessagesOfAnOlderLayout, bothDialects(), dialectName);


} // namespace
} // namespace qel::archive::dao::tests
