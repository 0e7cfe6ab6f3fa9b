/*
 * Checks the threshold that a log statement compares its level with before the core is asked for a
 * record, so that a statement below it costs neither a record nor its message. A filter in the
 * core's settings counts the records the core starts to open, and capture sinks show which ones
 * got through. The threshold comes from the filters when a log is configured, opens fully when the
 * log goes, and has to be updated by a call when a sink is put on the core directly.
 */
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

#include <boost/log/core/core.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/utility/setup/filter_parser.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include "LogFixture.h"
#include "log/Logger.h"

namespace appkit::logger::test {
namespace {

using L = SeverityLevel;

// Every record the core opens runs its filter; "%Opened%" counts those runs and lets every record on.
std::atomic<int> openedRecords{0};

class OpenedFilterFactory : public boost::log::filter_factory<char>
{
public:
    // The filter parser calls this for a bare "%Opened%", one with no comparison behind the name.
    boost::log::filter on_exists_test(const boost::log::attribute_name&) override
    {
        return [](const boost::log::attribute_value_set&) {
            ++openedRecords;
            return true;
        };
    }
};

// A sink added on the core by hand, as the other folders' tests add their capture sinks.
class CountingBackend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding>
{
public:
    void consume(const boost::log::record_view&) { ++consumed; }

    std::atomic<int> consumed{0};
};

class SeverityThreshold : public LogFixture
{
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        // Has to come before configure(), because the name "Opened" is looked up when the
        // settings' filter is parsed.
        boost::log::register_filter_factory("Opened", boost::make_shared<OpenedFilterFactory>());
    }

    // The set-up itself may open records; only the statements of the test count.
    void configureCounted(const std::string& ini)
    {
        configure(ini);
        openedRecords = 0;
    }

    boost::shared_ptr<CountingBackend> addSinkByHand()
    {
        auto backend = boost::make_shared<CountingBackend>();
        boost::log::core::get()->add_sink(
            boost::make_shared<boost::log::sinks::synchronous_sink<CountingBackend>>(backend));
        return backend;
    }
};

// The core runs its filter before those of the sinks, so a record counts here even when every sink
// then refuses it.
const std::string countedCore = "[Core]\nFilter=\"%Opened%\"\n";
const std::string infoSink = "[Sinks.Info]\nDestination=Capture\nFilter=\"%Severity% >= INFO\"\n";
const std::string traceSink = "[Sinks.Trace]\nDestination=Capture\n";
const std::string warningOnlySink = "[Sinks.Warning]\nDestination=Capture\nFilter=\"%Severity% = WARNING\"\n";

struct ThresholdCase
{
    const char* name;
    std::string ini;
    SeverityLevel level;
    bool opened; // the core opened a record for the statement
    bool kept;   // a sink took it, so its message was evaluated
};

void PrintTo(const ThresholdCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class SeverityThresholdCase : public SeverityThreshold, public ::testing::WithParamInterface<ThresholdCase>
{
};

TEST_P(SeverityThresholdCase, OpensOnlyRecordsThatSomeSinkMayTake)
{
    configureCounted(GetParam().ini);
    int evaluated = 0;
    const auto message = [&evaluated] {
        ++evaluated;
        return "message";
    };
    APPKIT_LOG(GetParam().level) << message();

    EXPECT_EQ(openedRecords, GetParam().opened ? 1 : 0);
    EXPECT_EQ(evaluated, GetParam().kept ? 1 : 0);
    EXPECT_EQ(capturedRecords().size(), GetParam().kept ? 1u : 0u);
}

// With the sink for WARNING alone the threshold is WARNING (3): INFO (2) stops there, while ERROR
// (4) passes, is counted by the core filter and then dropped by the sink, so it is opened but not
// kept. In the core filter cases the counter stands first, so a count of 0 for INFO shows that the
// core's own level raises the threshold although the sink takes everything. "> FATAL" matches no
// level, so not even FATAL opens a record.
INSTANTIATE_TEST_SUITE_P(
    Settings,
    SeverityThresholdCase,
    ::testing::Values(
        ThresholdCase{"TraceBelowTheOnlySink", countedCore + infoSink, L::TRACE, false, false},
        ThresholdCase{"DebugBelowTheOnlySink", countedCore + infoSink, L::DEBUG, false, false},
        ThresholdCase{"AtTheSinkLevel", countedCore + infoSink, L::INFO, true, true},
        ThresholdCase{"AboveTheSinkLevel", countedCore + infoSink, L::FATAL, true, true},
        ThresholdCase{"TraceWithATraceSinkBeside", countedCore + infoSink + traceSink, L::TRACE, true, true},
        ThresholdCase{"BelowTheCoreFilter", "[Core]\nFilter=\"(%Opened%) and %Severity% >= WARNING\"\n" + traceSink,
                      L::INFO, false, false},
        ThresholdCase{"AtTheCoreFilter", "[Core]\nFilter=\"(%Opened%) and %Severity% >= WARNING\"\n" + traceSink,
                      L::WARNING, true, true},
        ThresholdCase{"BelowALevelOfItsOwn", countedCore + warningOnlySink, L::INFO, false, false},
        // Only the lowest level is kept: a record above it still goes to the filters, which drop it.
        ThresholdCase{"AboveALevelOfItsOwn", countedCore + warningOnlySink, L::ERROR, true, false},
        ThresholdCase{"NoLevelTaken",
                      countedCore + "[Sinks.None]\nDestination=Capture\nFilter=\"%Severity% > FATAL\"\n",
                      L::FATAL, false, false}),
    [](const ::testing::TestParamInfo<ThresholdCase>& info) { return std::string(info.param.name); });

TEST_F(SeverityThreshold, EvaluatesTheLevelOnce)
{
    configureCounted(countedCore + infoSink);
    int evaluated = 0;
    // A statement that used its level expression once for the threshold and again for the record
    // would count 3 here, not 2.
    const auto level = [&evaluated](SeverityLevel value) {
        ++evaluated;
        return value;
    };
    APPKIT_LOG(level(L::DEBUG)) << "dropped";
    APPKIT_LOG(level(L::INFO)) << "kept";
    EXPECT_EQ(evaluated, 2);
    ASSERT_EQ(capturedRecords().size(), 1u);
    EXPECT_EQ(capturedRecords().front().severity, L::INFO);
}

TEST_F(SeverityThreshold, FollowsANewConfiguration)
{
    configureCounted(countedCore + infoSink);
    APPKIT_LOG(L::DEBUG) << "dropped";
    EXPECT_EQ(openedRecords, 0);

    // The old log goes before the next one is configured; the captured records outlast that, as
    // the count of 1 at the end shows.
    log_.reset();
    configureCounted(countedCore + traceSink);
    APPKIT_LOG(L::DEBUG) << "kept";
    EXPECT_EQ(openedRecords, 1);

    log_.reset();
    configureCounted(countedCore + infoSink);
    APPKIT_LOG(L::DEBUG) << "dropped again";
    EXPECT_EQ(openedRecords, 0);
    EXPECT_EQ(capturedRecords().size(), 1u);
}

// Tests elsewhere add their capture sinks on the core without a Log2.
TEST_F(SeverityThreshold, SinkAddedByHandAfterTheLogWentSeesEveryLevel)
{
    configureCounted(countedCore + infoSink);
    log_.reset();
    const auto backend = addSinkByHand();
    // A threshold left at INFO by the former log would stop this statement before the sink saw it.
    APPKIT_LOG(L::TRACE) << "trace";
    EXPECT_EQ(backend->consumed, 1);
}

TEST_F(SeverityThreshold, UpdateTakesInASinkAddedByHand)
{
    configureCounted(countedCore + infoSink);
    const auto backend = addSinkByHand();
    // Putting a sink on the core does not change the threshold, which is still INFO, so TRACE gets
    // no record.
    APPKIT_LOG(L::TRACE) << "before the update";
    EXPECT_EQ(backend->consumed, 0);

    // Takes the new sink, which has no filter, into account and lowers the threshold to TRACE; the
    // configured sink still refuses the record by its own filter.
    updateSeverityThreshold();
    APPKIT_LOG(L::TRACE) << "after the update";
    EXPECT_EQ(backend->consumed, 1);
    EXPECT_TRUE(capturedRecords().empty());
}

TEST_F(SeverityThreshold, ResetLetsEveryLevelThrough)
{
    configureCounted(countedCore + infoSink);
    // Only the threshold is opened; the sink's filter stays, so the record is counted by the core
    // but not captured.
    resetSeverityThreshold();
    APPKIT_LOG(L::TRACE) << "dropped by the filters";
    EXPECT_EQ(openedRecords, 1);
    EXPECT_TRUE(capturedRecords().empty());
}

} // namespace
} // namespace appkit::logger::test
