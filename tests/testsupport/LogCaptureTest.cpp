// The capture of log records that the tests share, with records of other threads around its end.

#include "testsupport/LogCapture.h"
#include "testsupport/WaitUntil.h"

#include <boost/log/core/record.hpp>
#include <boost/log/sources/logger.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

namespace logcapturetest {

using testsupport::LogCapture;

bool holds(const LogCapture& capture, const std::string& message)
{
    for (const auto& record : capture.records()) {
        if (record.message == message) {
            return true;
        }
    }
    return false;
}

// Another thread opens a record while the capture's sink is in the core, and gives it on only after that capture's
// end: the record holds the sink until then, and lets go of it inside Boost.Log. Relaxed flags say when each side
// is done; they order nothing for ThreadSanitizer.
TEST(LogCapture, ARecordOpenedBeforeTheCapturesEndAndGivenOnAfterReachesNoLaterCapture)
{
    std::optional<LogCapture> first(std::in_place);
    std::atomic<bool> opened{false};
    std::atomic<bool> firstGone{false};
    bool wasOpen = false;
    std::thread other([&]() {
        boost::log::sources::logger logger;
        boost::log::record record = logger.open_record();
        wasOpen = static_cast<bool>(record);
        if (record) {
            boost::log::record_ostream stream(record);
            stream << "opened before the end";
        }
        opened.store(true, std::memory_order_relaxed);
        if (testsupport::spinUntil(firstGone) && record) {
            logger.push_record(std::move(record));
        }
    });
    const bool seenOpen = testsupport::spinUntil(opened);
    first.reset();
    LogCapture second;
    firstGone.store(true, std::memory_order_relaxed);
    other.join();
    ASSERT_TRUE(seenOpen);
    EXPECT_TRUE(wasOpen);
    EXPECT_FALSE(holds(second, "opened before the end"));
    // The core still gives records to a capture.
    boost::log::sources::logger logger;
    BOOST_LOG(logger) << "after";
    EXPECT_TRUE(holds(second, "after"));
}

} // namespace logcapturetest
