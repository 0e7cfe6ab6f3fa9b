/*
 * Runs writes of several tables over a connection that refuses the commit, and checks that the
 * caller hears of the failure, that the store keeps its earlier content and that no rollback
 * follows. A case prepares its rows through the fixture's own tables, then writes through a second
 * set of tables built on a RecordingDatabase that wraps the same connection. The store is compared
 * through the fixture's tables, so the refusal does not touch the reading. The same write then
 * runs again with commits allowed, to show that the first attempt left nothing in its way.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qel::archive::dao::tests {
namespace {

using appkit::logger::SeverityLevel;
using qel::archive::broadcastmessage::BroadcastMessage;
using qel::archive::hls::Segment;
using qel::archive::telemetries::Telemetry;

// All that the writes below can change in the store.
struct StoreState
{
    long long sources;
    long long broadcastMessages;
    long long telemetries;
    long long hlsSegments;
    long long versions;
    // Row counts cannot show a value changed in place; this catches an update such as 7 to 9.
    std::optional<int> schemaVersion;
};

bool operator==(const StoreState& left, const StoreState& right)
{
    return left.sources == right.sources && left.broadcastMessages == right.broadcastMessages
        && left.telemetries == right.telemetries && left.hlsSegments == right.hlsSegments
        && left.versions == right.versions
        && left.schemaVersion == right.schemaVersion;
}

// EXPECT_NE needs this operator; before C++20 the compiler does not derive it from ==.
bool operator!=(const StoreState& left, const StoreState& right)
{
    return !(left == right);
}

// GoogleTest finds this function by the argument's type and prints these counts when a comparison
// fails, instead of raw bytes.
void PrintTo(const StoreState& state, std::ostream* os)
{
    *os << "{sources " << state.sources << ", broadcast messages " << state.broadcastMessages << ", telemetries "
        << state.telemetries << ", HLS segments " << state.hlsSegments << ", versions " << state.versions << ", schema "
        << (state.schemaVersion ? std::to_string(*state.schemaVersion) : std::string("none")) << "}";
}

struct FailedCommitCase
{
    const char* name;
    // Rows the write needs first, stored through the real connection; may be empty.
    std::function<void(Tables&)> prepare;
    // One write in a transaction of its own; whether it told of success.
    std::function<bool(Tables&, int sourceId)> write;
    // The DEBUG records of the write whose commit fails.
    std::vector<std::string> debugRecords;
};

void PrintTo(const FailedCommitCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailedCommitTest : public WithSource<DialectCaseTest<FailedCommitCase>>
{
protected:
    // The braces fill StoreState by position and the counts share one type, so a swapped pair
    // would still compile. Keep the order of the fields.
    StoreState state()
    {
        return {rowCount("sources"), rowCount("broadcast_message"), rowCount("radar_telemetry"), rowCount("hls_segments"),
                rowCount("versions"),
                tables.versions->currentSchemaVersion()};
    }
};

TEST_P(FailedCommitTest, StoresNothingAndReportsTheFailure)
{
    const auto& c = testCase();
    // An empty std::function throws when called, so cases with nothing to prepare skip the call.
    if (c.prepare) {
        c.prepare(tables);
        // An ASSERT inside the lambda returns from the lambda alone; this check is what stops the
        // test.
        ASSERT_FALSE(HasFatalFailure());
    }
    // Taken after prepare, so the prepared rows belong to the state that must be kept.
    const StoreState before = state();
    RecordingDatabase recording(*db);
    Tables refusing = makeTables(dialect(), &recording);
    recording.refuseCommit(true);
    LogCapture log;

    EXPECT_FALSE(c.write(refusing, sourceId));

    EXPECT_EQ(state(), before);
    // One begin also for HlsSegmentRowIds, which selects before it deletes: the select opens no
    // transaction.
    EXPECT_EQ(recording.begins(), 1);
    EXPECT_EQ(recording.commits(), 1);
    // The connection ends a transaction whose commit failed; the table must not roll it back again.
    EXPECT_EQ(recording.rollbacks(), 0);
    // The whole list must match, order included. For HlsSegmentRowIds this rules out a "Deleted
    // ..." record after the refused commit.
    EXPECT_EQ(log.messages(SeverityLevel::DEBUG), c.debugRecords);
    // The connection logs the failed commit itself; the tables add no error record of their own.
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();

    // The failed write left no transaction open: the same write is stored once the commit goes through.
    recording.refuseCommit(false);
    // The write runs in full again. HlsSegmentRowIds selects its two rows anew and finds them
    // because the refused delete took nothing.
    EXPECT_TRUE(c.write(refusing, sourceId));
    EXPECT_NE(state(), before);
}

// Each case runs once per dialect. Empty braces in second place mean nothing to prepare, in last
// place that no DEBUG record is expected.
INSTANTIATE_TEST_SUITE_P(
    Writes, FailedCommitTest,
    ::testing::Combine(
        bothDialects(),
        ::testing::Values(
            FailedCommitCase{"BroadcastMessages", {},
                             [](Tables& t, int sourceId) {
                                 return t.broadcastMessages->insert(
                                     {BroadcastMessage{R"({"n":1})", T0}, BroadcastMessage{R"({"n":2})", T0.addSecs(1)}},
                                     sourceId);
                             },
                             {"Insert broadcast messages ..."}},
            FailedCommitCase{"Telemetries", {},
                             [](Tables& t, int sourceId) {
                                 return t.telemetry->insert(
                                     {Telemetry{T0, "mode", "1"}, Telemetry{T0.addSecs(1), "temperature", "41.5"}},
                                     sourceId);
                             },
                             {"Insert telemetries ..."}},
            FailedCommitCase{"SchemaVersionInsert", {},
                             [](Tables& t, int) { return t.versions->insertSchemaVersion(7); }, {}},
            FailedCommitCase{"SchemaVersionUpdate",
                             [](Tables& t) { ASSERT_TRUE(t.versions->insertSchemaVersion(7)); },
                             [](Tables& t, int) { return t.versions->updateSchemaVersion(9); }, {}},
            FailedCommitCase{"HlsSegment", {},
                             [](Tables& t, int sourceId) {
                                 return t.hls->addSegment(sourceId, "stream-1", Segment{T0, 6000, "2024-03-05/1.ts"});
                             },
                             {}},
            FailedCommitCase{"HlsSegmentRowIds",
                             [](Tables& t) {
                                 const auto source = t.sources->ensureSourceId("radar-1");
                                 ASSERT_TRUE(source);
                                 ASSERT_TRUE(t.hls->addSegment(*source, "stream-1", Segment{T0, 6000, "a/1.ts"}));
                                 // Starts 6 s after the first segment, just where its 6000 ms end.
                                 ASSERT_TRUE(
                                     t.hls->addSegment(*source, "stream-1", Segment{T0.addSecs(6), 6000, "a/2.ts"}));
                             },
                             [](Tables& t, int) {
                                 std::vector<long long> rowIds;
                                 for (const auto& selected : t.hls->selectSegmentsToRemoveLast(10)) {
                                     rowIds.push_back(selected.rowId);
                                 }
                                 return t.hls->removeSegments(rowIds);
                             },
                             {"Select HLS segments to remove ...", "Selected 2 HLS segments to remove"}},
            FailedCommitCase{"NewSource", {},
                             [](Tables& t, int) { return t.sources->ensureSourceId("radar-new").has_value(); }, {}})),
    dialectCaseName<FailedCommitCase>);

} // namespace
} // namespace qel::archive::dao::tests
