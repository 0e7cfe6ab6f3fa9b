/*
 * Checks how source texts are turned into ids, and how the ids kept in memory relate to the rows
 * in the database. Each sources table object has its own cache, so the cases make a second object,
 * on the same connection or on another session's, to see what is really stored. A
 * RecordingDatabase counts locks and statements, which tells an answer from memory from one that
 * cost a query. The later cases go through SourceIdCache and a provider, ending with several
 * sessions asking for one new text at once.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"
#include "SourcesProvider.h"

#include "archivecore/dao/SourceIdCache.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qel::archive::dao::tests {
namespace {

using qel::archive::broadcastmessage::BroadcastMessage;
using qel::archive::telemetries::Telemetry;

// A text shorter than the prefix gives false: compare then takes only the characters there are,
// and "SEL" does not equal "SELECT".
bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Tables are created but no source is stored, so the row counts in the cases start from 0.
class DeviceSourcesTableTest : public WithTables<DialectTest>
{
protected:
    // Another session's connection with its own sources table (and so its own cache).
    struct Session
    {
        // Declared before the tables so that it is destroyed after them.
        std::unique_ptr<qel::db::QtBaseDatabase> connection;
        Tables tables;
    };
    Session openSession(const std::string& name)
    {
        Session session;
        session.connection = openConnection(name);
        // Without a connection the table pointers stay null, so callers check connection before
        // they use tables.
        if (session.connection) {
            session.tables = makeTables(dialect(), session.connection.get());
        }
        return session;
    }
};

TEST_P(DeviceSourcesTableTest, UnknownTextIsNotCachedAndIsFoundOnceAnotherConnectionStoresIt)
{
    // This miss must not be remembered: the same object is asked again below, after the other
    // session has stored the text.
    EXPECT_EQ(tables.sources->findSourceId("radar-1"), std::nullopt);

    auto other = openSession("DB for other");
    ASSERT_TRUE(other.connection);
    const auto stored = other.tables.sources->ensureSourceId("radar-1");
    ASSERT_TRUE(stored);

    EXPECT_EQ(tables.sources->findSourceId("radar-1"), stored);
}

TEST_P(DeviceSourcesTableTest, NewTextIsLookedUpInsertedLookedUpAgainThenAnsweredFromMemory)
{
    RecordingDatabase recording(*db);
    // Takes only the sources table out of the temporary set; the other tables are destroyed at
    // once. Its cache starts empty, whatever tables.sources already knows.
    auto sources = makeTables(dialect(), &recording).sources;

    const auto id = sources->ensureSourceId("radar-2");
    ASSERT_TRUE(id);
    const auto prepared = recording.preparedSql();
    // The id comes from the second lookup rather than from the insert, so it is right even if
    // another session stored the text in between.
    ASSERT_EQ(prepared.size(), 3u);
    EXPECT_TRUE(startsWith(prepared[0], "SELECT source_id FROM ")) << prepared[0];
    EXPECT_TRUE(startsWith(prepared[1], "INSERT ")) << prepared[1];
    EXPECT_EQ(prepared[2], prepared[0]);

    // Also empties the list of prepared statements, so the checks below see only the repeated
    // calls. No lock and no SQL means both were answered from memory.
    recording.resetCounts();
    EXPECT_EQ(sources->ensureSourceId("radar-2"), id);
    EXPECT_EQ(sources->findSourceId("radar-2"), id);
    EXPECT_EQ(recording.locks(), 0);
    EXPECT_TRUE(recording.preparedSql().empty());
}

TEST_P(DeviceSourcesTableTest, StoredButUncachedTextCostsOneLookupAndNoInsert)
{
    const auto id = tables.sources->ensureSourceId("radar-3");
    ASSERT_TRUE(id);
    // The row was stored through tables.sources, whose cache the new object does not share, so it
    // has to ask the database once.
    RecordingDatabase recording(*db);
    auto sources = makeTables(dialect(), &recording).sources;

    EXPECT_EQ(sources->ensureSourceId("radar-3"), id);

    const auto prepared = recording.preparedSql();
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_TRUE(startsWith(prepared[0], "SELECT source_id FROM ")) << prepared[0];
    // A text found by the lookup starts no transaction; that is left for a text that must be
    // inserted.
    EXPECT_EQ(recording.begins(), 0);
}

TEST_P(DeviceSourcesTableTest, OneTextHasExactlyOneRowAndItsIdNeverChanges)
{
    const auto id = tables.sources->ensureSourceId("radar-4");
    ASSERT_TRUE(id);
    // The message serves as a witness: it would vanish if a repeated insert deleted the source row
    // and wrote it anew.
    ASSERT_TRUE(tables.broadcastMessages->insert(
        {BroadcastMessage{R"({"type":"x"})", QDateTime::currentDateTimeUtc()}}, *id));

    // Called directly, insert skips the lookup that ensureSourceId does first, so both calls meet
    // the existing row.
    tables.sources->insert("radar-4");
    tables.sources->insert("radar-4");

    EXPECT_EQ(rowCount("sources"), 1);
    // A new object has to read the id from the database, whereas tables.sources would repeat the
    // one it remembers.
    auto fresh = makeTables(dialect(), db.get()).sources;
    EXPECT_EQ(fresh->findSourceId("radar-4"), id);
    // A replaced row would have taken the source's messages with it.
    EXPECT_EQ(rowCount("broadcast_message"), 1);
}

TEST_P(DeviceSourcesTableTest, DifferentTextsGetDifferentIds)
{
    const auto first = tables.sources->ensureSourceId("radar-5");
    const auto second = tables.sources->ensureSourceId("camera-5");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(rowCount("sources"), 2);
}

TEST_P(DeviceSourcesTableTest, ClearWithoutTheLockEmptiesTheCacheAndKeepsTheRows)
{
    RecordingDatabase recording(*db);
    auto sources = makeTables(dialect(), &recording).sources;
    const auto id = sources->ensureSourceId("radar-6");
    ASSERT_TRUE(id);

    recording.refuseLock(true);
    sources->clear();
    // The cache is empty and the database cannot be asked, so no id comes back although the row is
    // still there.
    EXPECT_EQ(sources->findSourceId("radar-6"), std::nullopt);
    recording.refuseLock(false);

    EXPECT_EQ(rowCount("sources"), 1);
    recording.resetCounts();
    EXPECT_EQ(sources->findSourceId("radar-6"), id);
    // One lock shows that the id was read from the database again, not left over in memory.
    EXPECT_EQ(recording.locks(), 1);
}

TEST_P(DeviceSourcesTableTest, CachedIdOutlivesItsRowUntilClear)
{
    const auto id = tables.sources->ensureSourceId("radar-7");
    ASSERT_TRUE(id);
    deleteSourceRow(*id);

    // The row is gone, but the lookup is answered from the cache and still returns the old id.
    // Code that deletes sources by another way has to call clear to get rid of such ids.
    EXPECT_EQ(tables.sources->findSourceId("radar-7"), id);
    tables.sources->clear();
    EXPECT_EQ(tables.sources->findSourceId("radar-7"), std::nullopt);
}

TEST_P(DeviceSourcesTableTest, ClearRemovesEverySourceWithItsMessagesAndTelemetry)
{
    const auto first = tables.sources->ensureSourceId("radar-8");
    const auto second = tables.sources->ensureSourceId("radar-9");
    ASSERT_TRUE(first && second);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Each source gets one message and one telemetry row, so both tables hold 2 rows before the
    // clear.
    for (const int id : {*first, *second}) {
        ASSERT_TRUE(tables.broadcastMessages->insert({BroadcastMessage{"{}", now}}, id));
        ASSERT_TRUE(tables.telemetry->insert({Telemetry{now, "mode", "1"}}, id));
    }

    tables.sources->clear();

    EXPECT_EQ(rowCount("sources"), 0);
    EXPECT_EQ(rowCount("broadcast_message"), 0);
    EXPECT_EQ(rowCount("radar_telemetry"), 0);
}

TEST_P(DeviceSourcesTableTest, DeletingASourceDeletesOnlyItsMessagesAndTelemetry)
{
    const auto gone = tables.sources->ensureSourceId("radar-10");
    const auto kept = tables.sources->ensureSourceId("radar-11");
    ASSERT_TRUE(gone && kept);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const int id : {*gone, *kept}) {
        ASSERT_TRUE(tables.broadcastMessages->insert({BroadcastMessage{"{}", now}}, id));
        ASSERT_TRUE(tables.telemetry->insert({Telemetry{now, "mode", "1"}}, id));
    }

    deleteSourceRow(*gone);

    EXPECT_EQ(rowCount("broadcast_message"), 1);
    EXPECT_EQ(rowCount("radar_telemetry"), 1);
    // The count alone would not tell whose message is left. With now given for both times, the
    // message stamped now is still found.
    EXPECT_EQ(tables.broadcastMessages->loadSince(*kept, now, now).size(), 1u);
}

TEST_P(DeviceSourcesTableTest, NoIdIsMadeUpWhileTheDatabaseCannotGiveOne)
{
    RecordingDatabase recording(*db);
    auto sources = makeTables(dialect(), &recording).sources;
    recording.refuseLock(true);

    EXPECT_EQ(sources->ensureSourceId("radar-12"), std::nullopt);
    SourcesProvider provider(sources.get());
    SourceIdCache cache(&provider, "radar-12");
    // Runs while the lock is refused, so the cache is left without an id instead of holding an
    // invented one.
    cache.init();
    EXPECT_EQ(cache.id(), std::nullopt);

    recording.refuseLock(false);
    // The cache tries again by itself once the database answers; no second init is needed.
    const auto id = cache.id();
    ASSERT_TRUE(id);
    // tables.sources has not seen this text yet, so its answer comes from the stored row and
    // confirms the id.
    EXPECT_EQ(tables.sources->findSourceId("radar-12"), id);
    EXPECT_EQ(rowCount("sources"), 1);
}

TEST_P(DeviceSourcesTableTest, SourceIdCacheCreatesTheRowAndAgreesAcrossProviders)
{
    SourcesProvider provider(tables.sources.get());
    SourceIdCache cache(&provider, "radar-13");
    cache.init();
    const auto id = cache.id();
    ASSERT_TRUE(id);
    EXPECT_EQ(rowCount("sources"), 1);

    auto other = openSession("DB for other");
    ASSERT_TRUE(other.connection);
    SourcesProvider otherProvider(other.tables.sources.get());
    SourceIdCache otherCache(&otherProvider, "radar-13");
    otherCache.init();
    // The second session has its own connection and caches, so the equal id can only come from the
    // shared row.
    EXPECT_EQ(otherCache.id(), id);
    EXPECT_EQ(rowCount("sources"), 1);
}

TEST_P(DeviceSourcesTableTest, ConcurrentFirstUseOnSeveralConnectionsGivesOneId)
{
    constexpr int sessionCount = 4;
    std::vector<Session> sessions;
    for (int i = 0; i < sessionCount; ++i) {
        sessions.push_back(openSession("DB_Store_" + std::to_string(i)));
        ASSERT_TRUE(sessions.back().connection);
    }

    // A starting gate: the tasks wait on the shared future until set_value, so that their first
    // lookups fall as close together as possible.
    std::promise<void> start;
    const std::shared_future<void> started = start.get_future().share();
    std::vector<std::future<std::optional<int>>> ids;
    // The tasks hold references into sessions, which is safe to do only because the vector is full
    // and no longer grows. Each task works on its own connection.
    for (auto& session : sessions) {
        ids.push_back(std::async(std::launch::async, [&session, started]() {
            started.wait();
            SourcesProvider provider(session.tables.sources.get());
            SourceIdCache cache(&provider, "radar-shared");
            cache.init();
            return cache.id();
        }));
    }
    start.set_value();

    std::vector<std::optional<int>> results;
    for (auto& id : ids) {
        results.push_back(id.get());
    }
    // Needed before the comparison: if no session got an id, the empty results would all be equal
    // and the loop would pass.
    ASSERT_TRUE(results.front());
    for (const auto& id : results) {
        EXPECT_EQ(id, results.front());
    }
    // Sessions that lost the race must have taken over the winner's row instead of adding their
    // own.
    EXPECT_EQ(rowCount("sources"), 1);
    EXPECT_EQ(tables.sources->findSourceId("radar-shared"), results.front());
}

INSTANTIATE_TEST_SUITE_P(Dialects, DeviceSourcesTableTest, bothDialects(), dialectName);

} // namespace
} // namespace qel::archive::dao::tests
