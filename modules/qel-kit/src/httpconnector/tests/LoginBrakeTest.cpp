// The brake's table when it is full: locks are never forgotten for a newcomer.

#include "httpconnector/LoginBrake.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

namespace loginbraketest {

using appkit::logger::SeverityLevel;

std::string addressOf(std::size_t i)
{
    return "10.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
}

// A table full of locks answers a new address 429 until its first lock ends, rather than forget one; an address a
// right password came from is still checked, in room of its own.
TEST(LoginBrake, ATableFullOfLocksRefusesNewcomersAndKeepsEveryLock)
{
    testsupport::LogCapture log;
    std::atomic<http::SteadyTime> time{http::SteadyTime(std::chrono::hours(100))};
    http::LoginBrake brake([&time] { return time.load(); });
    brake.begin(QStringLiteral("admin"), "10.9.0.1").succeeded();
    const http::SteadyTime start = time.load();
    for (std::size_t i = 0; i < http::LoginBrake::maxKept; ++i)
    {
        for (int k = 0; k < http::LoginBrake::maxFailures; ++k)
        {
            http::LoginBrake::Try guess = brake.begin(QStringLiteral("guess"), addressOf(i));
            ASSERT_EQ(guess.lockedFor(), std::chrono::seconds::zero()) << addressOf(i);
            guess.failed();
        }
        time = time.load() + std::chrono::milliseconds(2);
    }
    // The first lock ends 60 s after it began.
    const auto firstEnds = start + http::LoginBrake::lockTime;
    const http::LoginBrake::Try newcomer = brake.begin(QStringLiteral("operator"), "10.9.0.2");
    EXPECT_EQ(newcomer.lockedFor(), std::chrono::ceil<std::chrono::seconds>(firstEnds - time.load()));
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "LoginBrake: logins from 10.9.0.2 refused for "), 1) << log.dump();
    EXPECT_GT(brake.begin(QStringLiteral("guess"), addressOf(0)).lockedFor(), std::chrono::seconds::zero());
    EXPECT_GT(brake.begin(QStringLiteral("admin"), addressOf(0)).lockedFor(), std::chrono::seconds::zero());
    {
        http::LoginBrake::Try rightful = brake.begin(QStringLiteral("admin"), "10.9.0.1");
        EXPECT_EQ(rightful.lockedFor(), std::chrono::seconds::zero());
        EXPECT_TRUE(rightful.fromARightfulAddress());
        rightful.succeeded();
    }
    // Once the first lock is over, a newcomer takes its place.
    time = firstEnds;
    http::LoginBrake::Try later = brake.begin(QStringLiteral("operator"), "10.9.0.2");
    EXPECT_EQ(later.lockedFor(), std::chrono::seconds::zero());
    later.failed();
    EXPECT_GT(brake.begin(QStringLiteral("guess"), addressOf(1)).lockedFor(), std::chrono::seconds::zero());
}

} // namespace loginbraketest
