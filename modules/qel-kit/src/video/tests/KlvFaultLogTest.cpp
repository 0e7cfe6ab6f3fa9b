/*
 * Drives FaultLog with a clock moved by hand, so minutes pass without waiting, and compares the
 * complete list of captured ERROR records. Each test reports faults, advances the clock between
 * reports where time matters, and checks which became records and which were only counted. A
 * dropped fault shows up only as a number in the next record.
 */
#include "video/KlvFaultLog.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace klv_fault_log_test {
namespace {

using appkit::logger::SeverityLevel;
using qel::video::detector::klv::FaultLog;
using namespace std::chrono_literals;

// A clock the test moves by hand.
struct HandClock
{
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

    FaultLog::Clock clock()
    {
        // Captures this, so the HandClock must outlive each log that uses it; the tests declare it
        // first.
        return [this] { return now; };
    }
};

const std::string valueLength = "Invalid KLV data Value length";

TEST(KlvFaultLogTest, AFaultEverySecondGivesOneRecordAMinuteWithTheCountOfTheItemsDroppedBetween)
{
    testsupport::LogCapture log;
    HandClock time;
    FaultLog faults("Camera dev1/s0", time.clock());

    // Reports fall at seconds 0 to 72. Those at 0 and 60 are recorded, with seconds 1 to 59
    // counted as 59; the 12 after that wait for a record that never comes.
    for (int second = 0; second < 73; ++second) {
        faults.report(valueLength);
        time.now += 1s;
    }

    EXPECT_EQ(log.messages(SeverityLevel::ERROR),
              (std::vector<std::string>{"[Camera dev1/s0]: " + valueLength,
                                        "[Camera dev1/s0]: " + valueLength
                                            + "; 59 more faulty KLV items dropped since the last record"}));
}

TEST(KlvFaultLogTest, AFaultAfterAQuietMinuteIsRecordedAtOnceAndCountsOnlyWhatWasDropped)
{
    testsupport::LogCapture log;
    HandClock time;
    FaultLog faults("s", time.clock());

    faults.report("first");
    time.now += 59s;
    faults.report("dropped");
    // Exactly 60 s after the first record is already enough for a new one.
    time.now += 1s;
    faults.report("second");
    // The count was spent on the second record, so the third carries none.
    time.now += 10min;
    faults.report("third");

    EXPECT_EQ(log.messages(SeverityLevel::ERROR),
              (std::vector<std::string>{"[s]: first",
                                        "[s]: second; 1 more faulty KLV items dropped since the last record",
                                        "[s]: third"}));
}

TEST(KlvFaultLogTest, EachStreamHasItsOwnMinute)
{
    testsupport::LogCapture log;
    HandClock time;
    FaultLog first("Camera dev1/s0", time.clock());
    FaultLog second("Camera dev1/s1", time.clock());

    // Time stands still: each log writes its first report and drops the other four.
    for (int i = 0; i < 5; ++i) {
        first.report(valueLength);
        second.report(valueLength);
    }

    EXPECT_EQ(log.messages(SeverityLevel::ERROR),
              (std::vector<std::string>{"[Camera dev1/s0]: " + valueLength, "[Camera dev1/s1]: " + valueLength}));
}

} // namespace
} // namespace klv_fault_log_test
