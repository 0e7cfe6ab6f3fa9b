#include <atomic>
#include <ostream>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testsupport/WaitUntil.h"

#include "log/BurstControl.h"

namespace appkit::logger {
namespace {

using namespace std::chrono_literals;

struct Step
{
    std::string key;
    std::chrono::milliseconds at;
    bool passes;
};

struct BurstCase
{
    const char* name;
    std::chrono::nanoseconds delay;
    std::vector<Step> steps;
};

void PrintTo(const BurstCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class BurstControlSequence : public ::testing::TestWithParam<BurstCase>
{
};

TEST_P(BurstControlSequence, PassesOneRecordPerDelayAndKey)
{
    BurstControl control(GetParam().delay);
    const auto start = std::chrono::steady_clock::now();
    for (const auto& step : GetParam().steps) {
        SCOPED_TRACE(step.key + " at " + std::to_string(step.at.count()) + " ms");
        EXPECT_EQ(control.verify(step.key, start + step.at), step.passes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    BurstControlSequence,
    ::testing::Values(
        // Dropped records do not move the window: it restarts at the third record.
        BurstCase{"WindowRestartsAtLastPassed",
                  100ms,
                  {{"radar", 0ms, true}, {"radar", 50ms, false}, {"radar", 120ms, true}, {"radar", 150ms, false},
                   {"radar", 219ms, false}, {"radar", 220ms, true}}},
        BurstCase{"KeysAreIndependent",
                  100ms,
                  {{"a", 0ms, true}, {"b", 10ms, true}, {"a", 20ms, false}, {"b", 90ms, false}, {"a", 100ms, true},
                   {"b", 110ms, true}}},
        BurstCase{"ZeroDelayPassesAll", 0ms, {{"a", 0ms, true}, {"a", 0ms, true}, {"a", 1ms, true}}},
        BurstCase{"NegativeDelayPassesAll", -5ms, {{"a", 0ms, true}, {"a", 0ms, true}, {"a", 2ms, true}}},
        BurstCase{"EmptyKeyIsAKey", 1s, {{"", 0ms, true}, {"", 10ms, false}}}),
    [](const ::testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

TEST(BurstControl, KeepsItsDelay)
{
    EXPECT_EQ(BurstControl(250ms).delay(), 250ms);
}

TEST(BurstControl, RealClockDropsAnImmediateRepeat)
{
    BurstControl control(1h);
    EXPECT_TRUE(control.verify("key"));
    EXPECT_FALSE(control.verify("key"));
    EXPECT_TRUE(control.verify("other"));
}

// Every thread hammers the same key and a key of its own: exactly one record per key passes.
TEST(BurstControl, IsSafeFromManyThreads)
{
    constexpr int threadCount = 8;
    constexpr int callsPerThread = 2000;
    BurstControl control(1h);
    std::atomic<int> sharedPassed{0};
    std::vector<int> ownPassed(threadCount, 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            const std::string own = "own-" + std::to_string(t);
            for (int i = 0; i < callsPerThread; ++i) {
                if (control.verify("shared"))
                    ++sharedPassed;
                if (control.verify(own))
                    ++ownPassed[t];
                // Many distinct keys grow the table while others read it.
                control.verify(own + "-" + std::to_string(i));
            }
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(sharedPassed.load(), 1);
    for (int t = 0; t < threadCount; ++t)
        EXPECT_EQ(ownPassed[t], 1) << "thread " << t;
}

struct OperandCase
{
    std::string relation;
    std::string operand;
    std::chrono::nanoseconds delay;
};

void PrintTo(const OperandCase& value, std::ostream* stream)
{
    *stream << value.relation << ' ' << ::testing::PrintToString(value.operand);
}

class DelayOperand : public ::testing::TestWithParam<OperandCase>
{
};

TEST_P(DelayOperand, GivesTheDelay)
{
    EXPECT_EQ(delayFromOperand(GetParam().relation, GetParam().operand), GetParam().delay);
}

INSTANTIATE_TEST_SUITE_P(Operands,
                         DelayOperand,
                         ::testing::Values(OperandCase{"delay_ms", "250", 250ms},
                                           OperandCase{"delay_s", "2", 2s},
                                           OperandCase{"delay_ms", "0", 0ms},
                                           OperandCase{"delay_ms", "-20", -20ms},
                                           OperandCase{"delay_s", "  +7", 7s},
                                           OperandCase{"delay_ms", "15ms", 15ms},
                                           // The largest operand in seconds still fits in 64-bit nanoseconds.
                                           OperandCase{"delay_s", "2147483647", std::chrono::seconds(2147483647)},
                                           OperandCase{"delay_s", "-2147483648", std::chrono::seconds(-2147483648LL)}));

TEST(DelayOperand, NonNumbersAndHugeNumbersFail)
{
    for (const char* operand : {"abc", "", " ", "ms"}) {
        SCOPED_TRACE(operand);
        try {
            delayFromOperand("delay_ms", operand);
            FAIL() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "stol");
        }
    }
    for (const char* operand : {"2147483648", "-2147483649", "99999999999999999999"}) {
        SCOPED_TRACE(operand);
        try {
            delayFromOperand("delay_s", operand);
            FAIL() << "no exception";
        } catch (const std::out_of_range& error) {
            EXPECT_STREQ(error.what(), "stol");
        }
    }
}

} // namespace
} // namespace appkit::logger

namespace {

using appkit::logger::RecordQuota;
using appkit::logger::SeverityLevel;

// What a quota writes itself: the summaries of keys whose window ended.
struct Written
{
    std::vector<std::pair<SeverityLevel, std::string>> records;

    RecordQuota::Writer writer()
    {
        return [this](SeverityLevel severity, const std::string& text) { records.emplace_back(severity, text); };
    }
};

RecordQuota::Summary summaryOf(const std::string& address)
{
    return {SeverityLevel::WARNING, "Refused from " + address, address};
}

// The first few of a key in a window pass, the rest are counted, and the first after the window passes with
// their count; keys are apart.
TEST(RecordQuota, PassesTheFirstFewThenOneWithTheCount)
{
    Written written;
    RecordQuota quota(3, std::chrono::minutes(1), RecordQuota::defaultMaxKeys, written.writer());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
    {
        const RecordQuota::Pass pass = quota.check("401 a", summaryOf("a"), start + std::chrono::seconds(i));
        EXPECT_TRUE(pass.passes);
        EXPECT_EQ(pass.heldBack, 0u);
    }
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_FALSE(quota.check("401 a", summaryOf("a"), start + std::chrono::seconds(10 + i)).passes);
    }
    EXPECT_TRUE(quota.check("401 b", summaryOf("b"), start + std::chrono::seconds(20)).passes);
    const RecordQuota::Pass later = quota.check("401 a", summaryOf("a"), start + std::chrono::seconds(61));
    EXPECT_TRUE(later.passes);
    EXPECT_EQ(later.heldBack, 7u);
    EXPECT_TRUE(quota.check("401 a", summaryOf("a"), start + std::chrono::seconds(62)).passes);
    // Its count went with its own record, not as a summary as well.
    EXPECT_TRUE(written.records.empty());
}

// A key is dropped when its window is over, whether it comes again or not; what it held back is written then
// as one record, so that a client's many keys are neither kept nor lost from the count.
TEST(RecordQuota, DropsEveryKeyWhenItsWindowEndsWithItsCountWritten)
{
    Written written;
    RecordQuota quota(2, std::chrono::minutes(1), RecordQuota::defaultMaxKeys, written.writer());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 1000; ++i)
    {
        quota.check("400 once " + std::to_string(i), summaryOf("10.0.0.1"), start + std::chrono::milliseconds(i));
    }
    for (int i = 0; i < 12; ++i)
    {
        quota.check("400 many", summaryOf("10.0.0.2"), start + std::chrono::seconds(1));
    }
    EXPECT_EQ(quota.keys(), 1001u);
    EXPECT_TRUE(written.records.empty());
    EXPECT_TRUE(quota.check("401 other", summaryOf("10.0.0.3"), start + std::chrono::seconds(62)).passes);
    EXPECT_EQ(quota.keys(), 1u);
    ASSERT_EQ(written.records.size(), 1u);
    EXPECT_EQ(written.records[0].first, SeverityLevel::WARNING);
    EXPECT_EQ(written.records[0].second, "Refused from 10.0.0.2 (10 more from 10.0.0.2 not logged)");
}

// Keys past the bound are counted together and that count is written once their window is over.
TEST(RecordQuota, HoldsABoundedNumberOfKeys)
{
    Written written;
    RecordQuota quota(5, std::chrono::minutes(1), 100, written.writer());
    const auto start = std::chrono::steady_clock::now();
    std::size_t passed = 0;
    for (int i = 0; i < 1000; ++i)
    {
        passed += quota.check("403 " + std::to_string(i), summaryOf(std::to_string(i)), start).passes ? 1 : 0;
    }
    EXPECT_EQ(passed, 100u);
    EXPECT_EQ(quota.keys(), 100u);
    quota.check("403 later", summaryOf("later"), start + std::chrono::minutes(1));
    EXPECT_EQ(quota.keys(), 1u);
    ASSERT_EQ(written.records.size(), 1u);
    EXPECT_EQ(written.records[0].second, "Log quota full: 900 records of further kinds and addresses not logged");
}

// Records of one kind from many addresses each pass their own key's quota; the ceiling over all of them holds
// those past its room, counts them by kind and sums each kind up in one record once a minute.
TEST(RecordQuota, TheCeilingHoldsACrowdAndSumsItUpByKind)
{
    Written written;
    RecordQuota quota(5, std::chrono::minutes(1), RecordQuota::defaultMaxKeys, written.writer());
    quota.setCeiling(10, 20);
    const auto start = std::chrono::steady_clock::now();
    std::size_t passed = 0;
    // 600 records of two kinds from 300 addresses within 3 s.
    for (int i = 0; i < 600; ++i)
    {
        const std::string address = "10.0." + std::to_string(i / 2 / 256) + "." + std::to_string(i / 2 % 256);
        const std::string kind = i % 2 == 0 ? "Refused: 400" : "Refused: 404";
        passed += quota.check(kind + " " + address, {SeverityLevel::WARNING, kind, address},
                              start + std::chrono::milliseconds(5 * i))
                      .passes
                      ? 1
                      : 0;
    }
    // Its burst, then ten a second.
    EXPECT_GE(passed, 20u + 29u);
    EXPECT_LE(passed, 20u + 30u);
    EXPECT_TRUE(written.records.empty());
    // A minute after the first record it held, the next record brings the sums.
    EXPECT_TRUE(quota.check("Refused: 401 10.1.0.1", {SeverityLevel::WARNING, "Refused: 401", "10.1.0.1"},
                            start + std::chrono::seconds(64))
                    .passes);
    ASSERT_EQ(written.records.size(), 2u);
    std::size_t held = 0;
    for (const auto& [severity, text] : written.records)
    {
        EXPECT_EQ(severity, SeverityLevel::WARNING);
        EXPECT_EQ(text.rfind("Refused: 40", 0), 0u) << text;
        EXPECT_NE(text.find(" more not logged, above 10 records a second)"), std::string::npos) << text;
        held += std::stoul(text.substr(std::string("Refused: 400 (").size()));
    }
    EXPECT_EQ(held + passed, 600u);
}

// Records of events that are not a client's doing pass whatever the ceiling holds, and take its room: the
// clients' records after them wait for it.
TEST(RecordQuota, EventsPassTheCeilingAndTakeItsRoom)
{
    Written written;
    RecordQuota quota(5, std::chrono::minutes(1), RecordQuota::defaultMaxKeys, written.writer());
    quota.setCeiling(10, 10);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_TRUE(quota.check("client " + std::to_string(i), summaryOf(std::to_string(i)), start).passes);
    }
    EXPECT_FALSE(quota.check("client 10", summaryOf("10"), start).passes);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_TRUE(quota.check("event " + std::to_string(i), summaryOf(std::to_string(i)),
                                RecordQuota::Origin::Event, start)
                        .passes);
    }
    // The events' own quota still holds per key.
    for (int i = 0; i < 5; ++i)
    {
        quota.check("event 0", summaryOf("0"), RecordQuota::Origin::Event, start);
    }
    EXPECT_FALSE(quota.check("event 0", summaryOf("0"), RecordQuota::Origin::Event, start).passes);
    // Ten events of debt: 0.9 s later there is no room yet for a client, 2.1 s later there is.
    EXPECT_FALSE(quota.check("client 11", summaryOf("11"), start + std::chrono::milliseconds(900)).passes);
    EXPECT_TRUE(quota.check("client 12", summaryOf("12"), start + std::chrono::milliseconds(2100)).passes);
}

// A flood that stops: what the quota held, by key and by the ceiling, is written within about a minute of it
// without a later record to bring it.
TEST(RecordQuota, WritesWhatItHeldWhenNoRecordComesAgain)
{
    std::mutex mutex;
    std::vector<std::string> lines;
    RecordQuota quota(2, std::chrono::minutes(1), RecordQuota::defaultMaxKeys,
                      [&](SeverityLevel, const std::string& text) {
                          const std::lock_guard<std::mutex> lock(mutex);
                          lines.push_back(text);
                      });
    quota.setCeiling(10, 10);
    // The flood's minute ends half a second from now.
    const auto start = std::chrono::steady_clock::now() - std::chrono::minutes(1) + std::chrono::milliseconds(500);
    std::size_t passed = 0;
    for (int i = 0; i < 20; ++i)
    {
        const std::string address = "10.0.0." + std::to_string(i);
        for (int k = 0; k < 4; ++k)
        {
            passed += quota.check("Refused " + address, {SeverityLevel::WARNING, "Refused", address}, start).passes;
        }
    }
    ASSERT_EQ(passed, 10u);
    const auto written = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return lines;
    };
    // The keys' counts while the ceiling has room, then the ceiling's sum of the rest.
    ASSERT_TRUE(testsupport::waitUntil([&] { return written().size() == 11; }))
        << written().size();
    const std::vector<std::string> got = written();
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ(got[static_cast<std::size_t>(i)],
                  "Refused (2 more from 10.0.0." + std::to_string(i) + " not logged)");
    }
    EXPECT_EQ(got[10], "Refused (50 more not logged, above 10 records a second)");
    EXPECT_EQ(quota.keys(), 0u);
}

// A quota that ends, or is flushed for a server that stops, writes what it holds at once: the keys' counts and
// the ceiling's sums, whatever their windows.
TEST(RecordQuota, WritesWhatItHoldsWhenFlushedOrEnded)
{
    for (const bool flushed : {true, false})
    {
        SCOPED_TRACE(flushed ? "flushed" : "ended");
        Written written;
        {
            RecordQuota quota(1, std::chrono::minutes(1), RecordQuota::defaultMaxKeys, written.writer());
            quota.setCeiling(10, 2);
            // Ahead of the clock: no room comes back before the end.
            const auto start = std::chrono::steady_clock::now() + std::chrono::hours(1);
            for (int i = 0; i < 3; ++i)
            {
                const std::string address = "10.0.0." + std::to_string(i);
                for (int k = 0; k < 3; ++k)
                {
                    quota.check("Refused " + address, {SeverityLevel::WARNING, "Refused", address}, start);
                }
            }
            ASSERT_TRUE(written.records.empty());
            if (flushed)
            {
                quota.flush();
                EXPECT_EQ(quota.keys(), 0u);
            }
        }
        // Two addresses' first records passed, the third's was held by the ceiling; each key held two more, which
        // the ceiling holds too.
        std::vector<std::string> texts;
        for (const auto& record : written.records)
        {
            texts.push_back(record.second);
        }
        EXPECT_EQ(texts, (std::vector<std::string>{"Refused (7 more not logged, above 10 records a second)"}))
            << testing::PrintToString(texts);
    }
}

// Without a ceiling nothing is held beyond the keys' own quota.
TEST(RecordQuota, WithoutACeilingEveryKeyPassesItsFirstFew)
{
    RecordQuota quota(1, std::chrono::minutes(1));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5000; ++i)
    {
        EXPECT_TRUE(quota.check(std::to_string(i), summaryOf(std::to_string(i)), start).passes);
    }
}

} // namespace

namespace {

using appkit::logger::RecordQuota;
using appkit::logger::SeverityLevel;

// A full quota never counts an event with the others: it lets go of the oldest key of a client record, writing
// what that key held back, and of the oldest event's key only when no client's is left.
TEST(RecordQuota, AFullQuotaLetsGoOfClientKeysForAnEvent)
{
    Written written;
    RecordQuota quota(1, std::chrono::minutes(1), 10, written.writer());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10; ++i)
    {
        const std::string address = "10.0.0." + std::to_string(i);
        quota.check("client " + address, {SeverityLevel::WARNING, "Refused", address},
                    start + std::chrono::milliseconds(i));
    }
    // The oldest key held two records back.
    quota.check("client 10.0.0.0", {SeverityLevel::WARNING, "Refused", "10.0.0.0"}, start + std::chrono::seconds(1));
    quota.check("client 10.0.0.0", {SeverityLevel::WARNING, "Refused", "10.0.0.0"}, start + std::chrono::seconds(1));
    EXPECT_FALSE(quota.check("client further", summaryOf("further"), start + std::chrono::seconds(2)).passes);
    for (int i = 0; i < 10; ++i)
    {
        const std::string address = "10.1.0." + std::to_string(i);
        EXPECT_TRUE(quota.check("event " + address, {SeverityLevel::ERROR, "Failed", address},
                                RecordQuota::Origin::Event, start + std::chrono::seconds(3))
                        .passes)
            << address;
        EXPECT_EQ(quota.keys(), 10u);
    }
    ASSERT_EQ(written.records.size(), 1u);
    EXPECT_EQ(written.records[0].second, "Refused (2 more from 10.0.0.0 not logged)");
    // Only events' keys left: the oldest of them goes, and its own record of the next window passes again.
    EXPECT_TRUE(quota.check("event 10.2.0.0", {SeverityLevel::ERROR, "Failed", "10.2.0.0"},
                            RecordQuota::Origin::Event, start + std::chrono::seconds(4))
                    .passes);
    EXPECT_TRUE(quota.check("event 10.1.0.0", {SeverityLevel::ERROR, "Failed", "10.1.0.0"},
                            RecordQuota::Origin::Event, start + std::chrono::seconds(5))
                    .passes);
    EXPECT_EQ(quota.keys(), 10u);
    // A client's record of a new key still finds the quota full.
    EXPECT_FALSE(quota.check("client later", summaryOf("later"), start + std::chrono::seconds(6)).passes);
}

// What a key's count and the ceiling's sum say of the records they count: their own text while they share one,
// else the kind's.
struct CountCase
{
    const char* name;
    std::vector<std::string> texts;
    std::string count;
    std::string sum;
};

void PrintTo(const CountCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class RecordQuotaCount : public ::testing::TestWithParam<CountCase>
{
};

TEST_P(RecordQuotaCount, NamesTheTextOfTheRecordsItCounts)
{
    const CountCase& c = GetParam();
    const std::string kind = "Request failed: 503 refused by its handler";
    {
        Written written;
        RecordQuota quota(1, std::chrono::minutes(1), RecordQuota::defaultMaxKeys, written.writer());
        const auto start = std::chrono::steady_clock::now();
        quota.check("503 a", {SeverityLevel::ERROR, "Request failed: 503 first", "a", kind}, start);
        for (const std::string& text : c.texts)
        {
            EXPECT_FALSE(quota.check("503 a", {SeverityLevel::ERROR, text, "a", kind}, start).passes);
        }
        quota.flush();
        ASSERT_EQ(written.records.size(), 1u);
        EXPECT_EQ(written.records[0].second, c.count);
    }
    {
        Written written;
        RecordQuota quota(5, std::chrono::minutes(1), RecordQuota::defaultMaxKeys, written.writer());
        quota.setCeiling(1, 1);
        const auto start = std::chrono::steady_clock::now() + std::chrono::hours(1);
        quota.check("503 first", {SeverityLevel::ERROR, "Request failed: 503 first", "first", kind}, start);
        for (std::size_t i = 0; i < c.texts.size(); ++i)
        {
            const std::string address = std::to_string(i);
            EXPECT_FALSE(quota.check("503 " + address, {SeverityLevel::ERROR, c.texts[i], address, kind}, start).passes);
        }
        quota.flush();
        ASSERT_EQ(written.records.size(), 1u);
        EXPECT_EQ(written.records[0].second, c.sum);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordQuotaCount,
    ::testing::Values(
        CountCase{"OneReason",
                  {"Request failed: 503 Database unavailable", "Request failed: 503 Database unavailable",
                   "Request failed: 503 Database unavailable"},
                  "Request failed: 503 Database unavailable (3 more from a not logged)",
                  "Request failed: 503 Database unavailable (3 more not logged, above 1 records a second)"},
        CountCase{"ReasonsThatDiffer",
                  {"Request failed: 503 Database unavailable", "Request failed: 503 Token cache away",
                   "Request failed: 503 Database unavailable"},
                  "Request failed: 503 refused by its handler (3 more from a not logged)",
                  "Request failed: 503 refused by its handler (3 more not logged, above 1 records a second)"}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// The ceiling's sum of a kind that names addresses: the first ones with the records held of each, then how many
// addresses more.
TEST(RecordQuota, TheSumOfAKindNamesItsFirstAddresses)
{
    Written written;
    RecordQuota quota(5, std::chrono::minutes(1), RecordQuota::defaultMaxKeys, written.writer());
    quota.setCeiling(1, 1);
    const auto start = std::chrono::steady_clock::now() + std::chrono::hours(1);
    quota.check("taken", summaryOf("taken"), start);
    for (int i = 0; i < 30; ++i)
    {
        const std::string address = "10.0.0." + std::to_string(i);
        RecordQuota::Summary summary{SeverityLevel::WARNING, "Locked", address};
        summary.namesAddresses = true;
        for (int k = 0; k < (i == 3 ? 2 : 1); ++k)
        {
            EXPECT_FALSE(quota.check("Locked " + address, summary, start).passes);
        }
    }
    quota.flush();
    std::string named;
    for (int i = 0; i < 20; ++i)
    {
        named += (i == 0 ? "" : ", ") + std::string("10.0.0.") + std::to_string(i) + (i == 3 ? " (2)" : " (1)");
    }
    ASSERT_EQ(written.records.size(), 1u);
    EXPECT_EQ(written.records[0].second,
              "Locked (31 more not logged, above 1 records a second) from " + named + " and 10 more addresses");
}

} // namespace
