/*
 * Checks the log from settings to output: ini text goes through configure, statements emit
 * records, and the tests compare what the sinks received. Plain tests cover record contents,
 * attributes, lifetime and local time, while parameterised ones walk tables of filters, set-up
 * errors and formats. The rate limiter is state of the whole process, and its delay is fixed by
 * the first delay filter evaluated. Tests that depend on that delay therefore skip when an earlier
 * test has left an unsuitable limiter, and limited channels get names not used before.
 */
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <QDate>
#include <QString>

#include <boost/log/attributes/current_process_name.hpp>
#include <boost/log/exceptions.hpp>
#include <boost/log/sources/channel_logger.hpp>
#include <boost/log/sources/severity_logger.hpp>
#include <boost/log/utility/manipulators/add_value.hpp>
#include <boost/log/utility/setup/settings_parser.hpp>

#include <gtest/gtest.h>

#include "LogFixture.h"
#include "log/BurstControl.h"
#include "log/LogParams.h"
#include "log/Logger.h"
#include "log/LoggerCore.h"

namespace appkit::logger::test {
namespace {

using namespace std::chrono_literals;

// Ends inside the [Sinks.Capture] section, so keys appended by captureWith belong to that sink. A
// [Core] section therefore has to be put in front of this text, not behind it.
const char* const captureAll = "[Sinks.Capture]\nDestination=Capture\nName=main\n";

std::string captureWith(const std::string& keys)
{
    return std::string(captureAll) + keys;
}

std::vector<std::string> textsOf(const std::vector<testsupport::LogRecord>& records)
{
    std::vector<std::string> texts;
    for (const auto& record : records)
        texts.push_back(record.text);
    return texts;
}

// A record of a named function, so that "Function" can be checked.
void logFromHelper()
{
    APPKIT_LOG(SeverityLevel::INFO) << "from helper";
}

// Its only work is a log statement in the destructor, which checks that the tilde survives when
// the function name is reduced to its unqualified form.
struct LoggingOnDestruction
{
    ~LoggingOnDestruction() { APPKIT_LOG(SeverityLevel::INFO) << "from destructor"; }
};

// ----- set-up ---------------------------------------------------------------------------------

using LogSetup = LogFixture;

TEST_F(LogSetup, RecordCarriesChannelSeverityAndStatementValues)
{
    configure(captureWith("Format=\"%Message%\"\n"));
    // The statement has to stay on the very next line, since its line number is compared with the
    // one in the record.
    const int line = __LINE__ + 1;
    APPKIT_LOG(SeverityLevel::WARNING) << "value " << 42 << ' ' << QString::fromUtf8("Grüße") << ' ' << 2.5;

    const auto records = capturedRecords();
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records.front();
    EXPECT_EQ(record.text, "value 42 Grüße 2.5");
    EXPECT_EQ(record.severity, SeverityLevel::WARNING);
    EXPECT_EQ(record.channel, std::string("__default"));
    EXPECT_EQ(record.line, line);
    EXPECT_EQ(record.file, std::string(__FILE__));
    // GoogleTest places the code of a test in a method called TestBody, hence this name.
    EXPECT_EQ(record.function, std::string("TestBody"));
}

TEST_F(LogSetup, ThreadsLoggingAtOnceEachWriteEveryRecordWithTheChannel)
{
    configure(captureAll);
    constexpr int threads = 4;
    constexpr int perThread = 200;
    std::atomic<int> ready{0};
    std::vector<std::thread> loggers;
    for (int t = 0; t < threads; ++t) {
        loggers.emplace_back([t, &ready]() {
            // All begin together, so that their statements overlap.
            ready.fetch_add(1);
            while (ready.load() < threads) {
                std::this_thread::yield();
            }
            for (int i = 0; i < perThread; ++i)
                APPKIT_LOG(SeverityLevel::INFO) << t << ":" << i;
        });
    }
    for (auto& logger : loggers)
        logger.join();

    const auto records = capturedRecords();
    ASSERT_EQ(records.size(), static_cast<std::size_t>(threads * perThread));
    // The records may arrive in any order, so the texts are compared as a set. Each of the 4 * 200
    // = 800 texts, from "0:0" to "3:199", occurs once; a doubled or garbled record that repeats
    // another would make the set smaller than the record list.
    std::set<std::string> texts;
    for (const auto& record : records) {
        EXPECT_EQ(record.channel, std::string("__default"));
        texts.insert(record.text);
    }
    EXPECT_EQ(texts.size(), records.size());
}

TEST_F(LogSetup, FunctionIsTheUnqualifiedName)
{
    configure(captureAll);
    logFromHelper();
    {
        // The inner scope ends the object's life, and so writes its record, before the records are
        // read.
        LoggingOnDestruction object;
    }
    const auto records = capturedRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].function, std::string("logFromHelper"));
    EXPECT_EQ(records[1].function, std::string("~LoggingOnDestruction"));
}

TEST_F(LogSetup, EveryRecordCarriesTheGlobalAttributes)
{
    configure(captureAll);
    APPKIT_LOG(SeverityLevel::INFO) << "first";
    // Joining at once fixes the order of the two records, which the checks on line id and time
    // stamp need, while the second still comes from another thread.
    std::thread([] { APPKIT_LOG(SeverityLevel::INFO) << "second"; }).join();

    const auto records = capturedRecords();
    ASSERT_EQ(records.size(), 2u);
    for (const auto& record : records) {
        ASSERT_TRUE(record.lineId.has_value());
        ASSERT_TRUE(record.timeStamp.has_value());
        EXPECT_FALSE(record.timeStamp->is_special());
        EXPECT_EQ(record.processId, static_cast<long>(::getpid()));
        EXPECT_TRUE(record.threadId.has_value());
        EXPECT_EQ(record.appName, boost::log::aux::get_process_name());
    }
    // The difference is exactly one only because no other record is made between the two
    // statements.
    EXPECT_EQ(*records[1].lineId, *records[0].lineId + 1);
    EXPECT_LE(*records[0].timeStamp, *records[1].timeStamp);
    EXPECT_NE(records[0].threadId, records[1].threadId);
    // Ties the test to the name of its executable; renaming that breaks this check and the
    // "Statement" format case.
    EXPECT_EQ(records[0].appName, std::string("zefkit_log_tests"));
}

TEST_F(LogSetup, MessageOfARejectedRecordIsNeverEvaluated)
{
    configure(captureWith("Filter=\"%Severity% >= INFO\"\n"));
    int evaluated = 0;
    // The counter shows whether the streamed operands were evaluated at all: DEBUG fails the
    // filter and leaves it at 0, INFO passes and raises it to 1.
    const auto count = [&evaluated] {
        ++evaluated;
        return "counted";
    };
    APPKIT_LOG(SeverityLevel::DEBUG) << count();
    EXPECT_EQ(evaluated, 0);
    APPKIT_LOG(SeverityLevel::INFO) << count();
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(textsOf(capturedRecords()), std::vector<std::string>{"counted"});
}

TEST_F(LogSetup, NoRecordReachesTheSinksAfterDestruction)
{
    configure(captureAll);
    APPKIT_LOG(SeverityLevel::INFO) << "before";
    // The capture outlives the log and can still be read, so a FATAL record that slipped through
    // after this point would show up in it.
    log_.reset();
    APPKIT_LOG(SeverityLevel::FATAL) << "after";
    EXPECT_EQ(textsOf(capturedRecords()), std::vector<std::string>{"before"});
}

TEST_F(LogSetup, MissingFileThrows)
{
    try {
        Log2 log(pathOf("does-not-exist.ini"));
        // By default FAIL records the failure and returns without throwing, so the handler below
        // sees only what the constructor threw.
        FAIL() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_STRNE(error.what(), "");
    }
}

TEST_F(LogSetup, ParsedSettingsConfigureToo)
{
    std::istringstream ini(captureWith("Filter=\"%Severity% = ERROR\"\n"));
    const boost::log::settings settings = boost::log::parse_settings(ini);
    // Held in the fixture's member, so that TearDown destroys this log just like one made by
    // configure.
    log_ = std::make_unique<Log2>(settings);
    APPKIT_LOG(SeverityLevel::WARNING) << "dropped";
    APPKIT_LOG(SeverityLevel::ERROR) << "kept";
    EXPECT_EQ(textsOf(capturedRecords()), std::vector<std::string>{"kept"});
}

// A standard sink of Boost.Log with the kit's filter and formatters, writing into a file.
TEST_F(LogSetup, TextFileSinkGetsFilteredAndFormattedRecords)
{
    const std::string logFile = pathOf("service.log");
    // A record has to pass both filters. All three statements satisfy the core's channel test, and
    // the DEBUG one is then stopped by the sink's severity test.
    configure("[Core]\nFilter=\"%Channel% = __default\"\n"
              "[Sinks.File]\nDestination=TextFile\nFileName=\"" + logFile + "\"\nAutoFlush=true\n"
              "Filter=\"%Severity% >= INFO\"\nFormat=\"%Severity% <%Message%>\"\n");
    APPKIT_LOG(SeverityLevel::DEBUG) << "not written";
    APPKIT_LOG(SeverityLevel::INFO) << "hello " << QString::fromUtf8("Привет");
    APPKIT_LOG(SeverityLevel::FATAL) << "bye";
    log_.reset();

    std::ifstream file(logFile);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), "INFO <hello Привет>\nFATAL <bye>\n");
}

// ----- filters --------------------------------------------------------------------------------

// Records of the system's channel, of another channel, without a channel, and with a channel
// value that is not a string.
enum class Origin
{
    Default,
    Radar,
    NoChannel,
    IntChannel
};

// Each origin uses a source that yields the wanted channel attribute. The integer channel logger
// attaches no severity, so level has no effect for IntChannel; this is why a filter such as
// "%Severity% >= INFO" drops that record whatever level the caller passes.
void logFrom(Origin origin, SeverityLevel level, const std::string& text)
{
    switch (origin) {
    case Origin::Default:
        APPKIT_LOG(level) << text;
        break;
    case Origin::Radar: {
        AppLogger logger;
        // The channel is given with the statement, so the logger needs none when it is
        // constructed.
        BOOST_LOG_CHANNEL_SEV(logger, "radar", level) << text;
        break;
    }
    case Origin::NoChannel: {
        boost::log::sources::severity_logger_mt<SeverityLevel> logger;
        BOOST_LOG_SEV(logger, level) << text;
        break;
    }
    case Origin::IntChannel: {
        boost::log::sources::channel_logger_mt<int> logger(boost::log::keywords::channel = 7);
        BOOST_LOG(logger) << text;
        break;
    }
    }
}

// These names serve both as message texts and as expected values, so each origin needs a different
// one.
const char* originName(Origin origin)
{
    switch (origin) {
    case Origin::Default:
        return "default";
    case Origin::Radar:
        return "radar";
    case Origin::NoChannel:
        return "none";
    case Origin::IntChannel:
        return "int";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

struct ChannelCase
{
    const char* name;
    // Placed between the double quotes of the ini value, so a quote inside it has to reach the ini
    // text with a backslash, which the C++ literal spells \\\".
    std::string filter;
    std::set<Origin> passing;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter of
// a failing test; without it the struct would appear as raw bytes.
void PrintTo(const ChannelCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class ChannelFilter : public LogFixture, public ::testing::WithParamInterface<ChannelCase>
{
};

TEST_P(ChannelFilter, PassesTheExpectedOrigins)
{
    configure(captureWith("Filter=\"" + GetParam().filter + "\"\n"));
    const Origin origins[] = {Origin::Default, Origin::Radar, Origin::NoChannel, Origin::IntChannel};
    for (Origin origin : origins)
        logFrom(origin, SeverityLevel::INFO, originName(origin));
    // Built in the order in which the records were logged, so the comparison checks their order as
    // well as the selection.
    std::vector<std::string> expected;
    for (Origin origin : origins) {
        if (GetParam().passing.count(origin))
            expected.push_back(originName(origin));
    }
    EXPECT_EQ(textsOf(capturedRecords()), expected);
}

// A comparison lets a record pass when its channel is missing or is not a string, whatever the
// operator: both "= radar" and "!= __default" pass NoChannel and IntChannel. The existence test is
// strict instead, so "%Channel%" passes just the two string channels and "not %Channel%" just the
// other two. In "WithSeverity" the integer channel drops out because of its missing severity, not
// because of its channel.
INSTANTIATE_TEST_SUITE_P(
    Filters,
    ChannelFilter,
    ::testing::Values(
        ChannelCase{"Exists", "%Channel%", {Origin::Default, Origin::Radar}},
        ChannelCase{"EqualsDefault", "%Channel% = __default", {Origin::Default, Origin::NoChannel, Origin::IntChannel}},
        ChannelCase{"DiffersFromDefault", "%Channel% != __default", {Origin::Radar, Origin::NoChannel, Origin::IntChannel}},
        ChannelCase{"EqualsRadar", "%Channel% = radar", {Origin::Radar, Origin::NoChannel, Origin::IntChannel}},
        ChannelCase{"QuotedOperand", "%Channel% = \\\"radar\\\"", {Origin::Radar, Origin::NoChannel, Origin::IntChannel}},
        ChannelCase{"WithSeverity",
                    "%Channel% = __default and %Severity% >= INFO",
                    {Origin::Default, Origin::NoChannel}},
        ChannelCase{"NotExists", "not %Channel%", {Origin::NoChannel, Origin::IntChannel}}),
    [](const ::testing::TestParamInfo<ChannelCase>& info) { return std::string(info.param.name); });

struct SeverityCase
{
    const char* name;
    std::string filter;
    std::set<SeverityLevel> passing;
};

void PrintTo(const SeverityCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class SeverityFilter : public LogFixture, public ::testing::WithParamInterface<SeverityCase>
{
};

TEST_P(SeverityFilter, ComparesInLevelOrder)
{
    // The filter sits in the core here, not in the sink as in the channel tests, so a rejected
    // record never gets as far as a sink.
    configure("[Core]\nFilter=\"" + GetParam().filter + "\"\n" + captureAll);
    const SeverityLevel levels[] = {SeverityLevel::TRACE,   SeverityLevel::DEBUG, SeverityLevel::INFO,
                                    SeverityLevel::WARNING, SeverityLevel::ERROR, SeverityLevel::FATAL};
    std::vector<std::string> expected;
    for (SeverityLevel level : levels) {
        // The level is its own message text, so the test also requires that streaming a level
        // gives the same text as toString.
        APPKIT_LOG(level) << level;
        if (GetParam().passing.count(level))
            expected.push_back(toString(level));
    }
    EXPECT_EQ(textsOf(capturedRecords()), expected);
}

using L = SeverityLevel;
// The operators follow the order of the levels, not their spelling: "< DEBUG" passes TRACE alone,
// although TRACE comes after DEBUG in the alphabet. The bare "%Severity%" only asks whether the
// attribute is present and so passes all six levels.
INSTANTIATE_TEST_SUITE_P(
    Filters,
    SeverityFilter,
    ::testing::Values(SeverityCase{"Equal", "%Severity% = INFO", {L::INFO}},
                      SeverityCase{"NotEqual", "%Severity% != INFO", {L::TRACE, L::DEBUG, L::WARNING, L::ERROR, L::FATAL}},
                      SeverityCase{"Less", "%Severity% < DEBUG", {L::TRACE}},
                      SeverityCase{"Greater", "%Severity% > ERROR", {L::FATAL}},
                      SeverityCase{"LessOrEqual", "%Severity% <= DEBUG", {L::TRACE, L::DEBUG}},
                      SeverityCase{"GreaterOrEqual", "%Severity% >= WARNING", {L::WARNING, L::ERROR, L::FATAL}},
                      SeverityCase{"Exists", "%Severity%", {L::TRACE, L::DEBUG, L::INFO, L::WARNING, L::ERROR, L::FATAL}}),
    [](const ::testing::TestParamInfo<SeverityCase>& info) { return std::string(info.param.name); });

// The limiter keeps every key for the life of the process, so each test limits channels of its
// own, and every delay is long enough that a repeat within the test is always inside the window.
using DelayFilter = LogFixture;

// Under ctest every test runs in a process of its own, where its own filter creates the limiter;
// run in one process, an earlier test may have created it with a delay too short for the repeats.
bool limiterTooShortForRepeats()
{
    const BurstControl* existing = existingBurstControl();
    // Without a limiter the answer is false, because the test's own filter will then create one.
    // An existing delay of exactly one hour is still long enough, as the comparison is strict; one
    // of 250 ms is not.
    return existing && existing->delay() < std::chrono::nanoseconds(1h);
}

class DelayFilterOperand : public LogFixture, public ::testing::WithParamInterface<std::string>
{
};

// Three rounds of three origins make 9 records, and none may be held back. The result must not
// depend on the delay in force, so unlike the tests on limited channels this one needs no skip,
// even if an earlier test created the limiter.
TEST_P(DelayFilterOperand, PassesEveryDefaultAndChannellessRecord)
{
    configure(captureWith("Filter=\"%Channel% " + GetParam() + "\"\n"));
    for (int i = 0; i < 3; ++i) {
        logFrom(Origin::Default, SeverityLevel::INFO, "default");
        logFrom(Origin::NoChannel, SeverityLevel::INFO, "none");
        logFrom(Origin::IntChannel, SeverityLevel::INFO, "int");
    }
    EXPECT_EQ(capturedRecords().size(), 9u);
}

// Covers a zero, a negative, a short and a long delay, to show that the operand makes no
// difference to these origins.
INSTANTIATE_TEST_SUITE_P(Operands,
                         DelayFilterOperand,
                         ::testing::Values("delay_ms 0", "delay_ms -100", "delay_ms 250", "delay_s 3600"));

TEST_F(DelayFilter, LimitsEachOtherChannel)
{
    if (limiterTooShortForRepeats())
        GTEST_SKIP() << "an earlier test of this process created the limiter with a short delay";
    configure(captureWith("Filter=\"%Channel% delay_s 3600\"\n"));
    const std::string first = uniqueChannel("first");
    const std::string second = uniqueChannel("second");
    AppLogger logger;
    for (int i = 0; i < 3; ++i) {
        // The macro sets the logger's channel for this statement, so one logger can alternate
        // between both names.
        BOOST_LOG_CHANNEL_SEV(logger, first, SeverityLevel::INFO) << first << " " << i;
        BOOST_LOG_CHANNEL_SEV(logger, second, SeverityLevel::INFO) << second << " " << i;
        APPKIT_LOG(SeverityLevel::INFO) << "default " << i;
    }
    // Round 0 is the first sight of both limited channels, so each passes once; rounds 1 and 2
    // fall inside the window and add only their default records. A limiter with one common window
    // for all channels would lose the second channel's "0" too.
    EXPECT_EQ(textsOf(capturedRecords()),
              (std::vector<std::string>{first + " 0", second + " 0", "default 0", "default 1", "default 2"}));
}

// The limiter takes the delay of the first filter evaluated in the process; the test runner starts
// every test in a process of its own, where this filter is the first.
class FirstDelayFilter : public LogFixture, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(FirstDelayFilter, WithoutPositiveDelayPassesEveryRecord)
{
    // Any existing limiter rules this test out, not just one with a short delay, because its delay
    // would apply in place of the operand under test.
    if (existingBurstControl())
        GTEST_SKIP() << "an earlier test of this process created the limiter";
    configure(captureWith("Filter=\"%Channel% " + GetParam() + "\"\n"));
    const std::string channel = uniqueChannel("unlimited");
    AppLogger logger;
    for (int i = 0; i < 3; ++i)
        BOOST_LOG_CHANNEL_SEV(logger, channel, SeverityLevel::INFO) << i;
    // The three records follow one another at once, so even a small positive delay would normally
    // swallow the repeats.
    EXPECT_EQ(textsOf(capturedRecords()), (std::vector<std::string>{"0", "1", "2"}));
}

// Zero and a negative value are tried with different units, so both relations are covered.
INSTANTIATE_TEST_SUITE_P(Operands, FirstDelayFilter, ::testing::Values("delay_ms 0", "delay_s -1"));

// Pairs the relation as written in a filter with the delay the limiter must report for it.
struct DelayUnitCase
{
    std::string relation;
    std::chrono::nanoseconds delay;
};

void PrintTo(const DelayUnitCase& value, std::ostream* stream)
{
    *stream << ::testing::PrintToString(value.relation);
}

class DelayFilterUnit : public LogFixture, public ::testing::WithParamInterface<DelayUnitCase>
{
};

TEST_P(DelayFilterUnit, CreatesTheLimiterWithItsDelay)
{
    // The delay is fixed when the limiter is created, so an existing one would answer with its own
    // value instead of this case's.
    if (existingBurstControl())
        GTEST_SKIP() << "an earlier test of this process created the limiter";
    configure(captureWith("Filter=\"%Channel% " + GetParam().relation + "\"\n"));
    AppLogger logger;
    // The limiter is created when the filter is evaluated, so a record has to be logged before the
    // pointer can be checked.
    BOOST_LOG_CHANNEL_SEV(logger, uniqueChannel("unit"), SeverityLevel::INFO) << "x";
    ASSERT_NE(existingBurstControl(), nullptr);
    EXPECT_EQ(existingBurstControl()->delay(), GetParam().delay);
}

// When both cases run in one process, the first creates the limiter and the second skips.
INSTANTIATE_TEST_SUITE_P(Operands,
                         DelayFilterUnit,
                         ::testing::Values(DelayUnitCase{"delay_ms 250", 250ms}, DelayUnitCase{"delay_s 2", 2s}));

// The core's filter runs before the sink's, so it creates the limiter; the sink's filter then
// sees the channel already passed and drops the record.
TEST_F(DelayFilter, AllFiltersShareOneLimiter)
{
    if (limiterTooShortForRepeats())
        GTEST_SKIP() << "an earlier test of this process created the limiter with a short delay";
    const BurstControl* before = existingBurstControl();
    // A limiter left by an earlier test keeps its delay, so the expectation is taken from it.
    // Otherwise the core's 3600 s must win over the 7200 s of the sink, whose filter is evaluated
    // later.
    const std::chrono::nanoseconds expectedDelay = before ? before->delay() : std::chrono::nanoseconds(3600s);
    configure("[Core]\nFilter=\"%Channel% delay_s 3600\"\n" + captureWith("Filter=\"%Channel% delay_s 7200\"\n"));
    const std::string channel = uniqueChannel("shared");
    AppLogger logger;
    BOOST_LOG_CHANNEL_SEV(logger, channel, SeverityLevel::INFO) << "limited";
    APPKIT_LOG(SeverityLevel::INFO) << "default";

    ASSERT_NE(existingBurstControl(), nullptr);
    EXPECT_EQ(existingBurstControl()->delay(), expectedDelay);
    // Asking with yet another delay has to give back the same object instead of creating a second
    // limiter.
    EXPECT_EQ(&burstControl(1ms), existingBurstControl());
    EXPECT_EQ(textsOf(capturedRecords()), std::vector<std::string>{"default"});
}

TEST_F(DelayFilter, IsSafeWhenEveryThreadLogs)
{
    if (limiterTooShortForRepeats())
        GTEST_SKIP() << "an earlier test of this process created the limiter with a short delay";
    configure(captureWith("Filter=\"%Channel% delay_s 3600\"\n"));
    const std::string channel = uniqueChannel("threads");
    constexpr int threadCount = 8;
    constexpr int recordsPerThread = 200;
    // Holds the threads back until all of them have been created, so that their first records
    // compete for the single pass of the channel.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            // Each thread has its own logger; what they share is the channel name and, through the
            // filter, the limiter.
            AppLogger logger;
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < recordsPerThread; ++i) {
                BOOST_LOG_CHANNEL_SEV(logger, channel, SeverityLevel::INFO) << "limited";
                APPKIT_LOG(SeverityLevel::INFO) << "default";
            }
        });
    }
    go = true;
    for (auto& thread : threads)
        thread.join();

    int limited = 0;
    int byDefault = 0;
    // The conditional expression selects the counter itself, not its value, so the addition
    // changes the chosen variable.
    for (const auto& record : capturedRecords())
        (record.text == "limited" ? limited : byDefault) += 1;
    // All 8 * 200 = 1600 attempts use one channel within one window, so exactly one may pass
    // however the threads interleave. Two would mean that checking and marking the channel are not
    // a single step. The 1600 default records must all arrive.
    EXPECT_EQ(limited, 1);
    EXPECT_EQ(byDefault, threadCount * recordsPerThread);
}

// ----- set-up failures ------------------------------------------------------------------------

enum class Failure
{
    Runtime,
    InvalidArgument,
    OutOfRange,
    ParseError,
    InvalidValue
};

struct FailureCase
{
    const char* name;
    std::string ini;
    // Names the exception type that has to leave the constructor; the test maps it to a
    // dynamic_cast.
    Failure kind;
    std::string text; // exact what(), or empty for any non-empty text
};

void PrintTo(const FailureCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class SetupFailure : public LogFixture, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(SetupFailure, LeavesTheConstructor)
{
    const auto& param = GetParam();
    try {
        configure(param.ini);
        FAIL() << "no exception";
    } catch (const std::exception& error) {
        // The casts accept derived types too. Boost.Log's parse_error and invalid_value derive
        // from std::runtime_error, so the Runtime check alone would accept them, and the exact
        // text in those cases makes the difference. invalid_argument and out_of_range are logic
        // errors and cannot pass as Runtime.
        switch (param.kind) {
        case Failure::Runtime:
            EXPECT_NE(dynamic_cast<const std::runtime_error*>(&error), nullptr) << typeid(error).name();
            break;
        case Failure::InvalidArgument:
            EXPECT_NE(dynamic_cast<const std::invalid_argument*>(&error), nullptr) << typeid(error).name();
            break;
        case Failure::OutOfRange:
            EXPECT_NE(dynamic_cast<const std::out_of_range*>(&error), nullptr) << typeid(error).name();
            break;
        case Failure::ParseError:
            EXPECT_NE(dynamic_cast<const boost::log::parse_error*>(&error), nullptr) << typeid(error).name();
            break;
        case Failure::InvalidValue:
            EXPECT_NE(dynamic_cast<const boost::log::invalid_value*>(&error), nullptr) << typeid(error).name();
            break;
        }
        if (param.text.empty())
            EXPECT_STRNE(error.what(), "");
        else
            EXPECT_EQ(std::string(error.what()), param.text);
    }
}

// The errors must surface while the log is being constructed, since no case logs a record.
// Severities are accepted by full name only, so "WARN" and "3" are both refused. A relation word
// the channel filter does not know is named in the message, whereas an ordering sign such as "<"
// on a channel is a parse error. The text "stol" is what libstdc++ puts into that function's
// exceptions, so the cases expecting it depend on that library. The last two cases show that the
// syslog destination parses its filter and format as well.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    SetupFailure,
    ::testing::Values(
        FailureCase{"ChannelContains",
                    "[Core]\nFilter=\"%Channel% contains abc\"\n",
                    Failure::Runtime,
                    "Unsupported filter relation: contains"},
        FailureCase{"ChannelBeginsWith",
                    "[Core]\nFilter=\"%Channel% begins_with abc\"\n",
                    Failure::Runtime,
                    "Unsupported filter relation: begins_with"},
        FailureCase{"ChannelOrdering", "[Core]\nFilter=\"%Channel% < abc\"\n", Failure::ParseError, ""},
        FailureCase{"DelayOfLetters", "[Core]\nFilter=\"%Channel% delay_ms abc\"\n", Failure::InvalidArgument, "stol"},
        FailureCase{"DelayTooLarge", "[Core]\nFilter=\"%Channel% delay_s 3000000000\"\n", Failure::OutOfRange, "stol"},
        FailureCase{"SeverityShortName",
                    "[Core]\nFilter=\"%Severity% >= WARN\"\n",
                    Failure::Runtime,
                    "No conversion to SeverityLevel"},
        FailureCase{"SeverityNumber",
                    captureWith("Filter=\"%Severity% = 3\"\n"),
                    Failure::Runtime,
                    "No conversion to SeverityLevel"},
        FailureCase{"UnknownDestination",
                    "[Sinks.X]\nDestination=Nowhere\n",
                    Failure::InvalidValue,
                    "The sink destination is not supported: Nowhere"},
        FailureCase{"MalformedFilter", captureWith("Filter=\"%Severity% >=\"\n"), Failure::ParseError, ""},
        FailureCase{"MalformedFormat", captureWith("Format=\"%Message\"\n"), Failure::ParseError, ""},
        FailureCase{"SyslogFilter", "[Sinks.S]\nDestination=CustomSyslog\nFilter=\"%Channel% matches x\"\n",
                    Failure::Runtime, "Unsupported filter relation: matches"},
        FailureCase{"SyslogFormat", "[Sinks.S]\nDestination=CustomSyslog\nFormat=\"%Severity\"\n", Failure::ParseError, ""}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// ----- formatters -----------------------------------------------------------------------------

struct FormatCase
{
    const char* name;
    std::string format;
    // Decides whether the record carries a "Params" value, so that the same format can be tried
    // with and without it.
    bool withParams;
    // Regular expression for the whole formatted text, needed because time stamps and line numbers
    // change from run to run.
    std::string pattern;
};

void PrintTo(const FormatCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class Formatter : public LogFixture, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P(Formatter, WritesTheRecord)
{
    configure(captureWith("Format=\"" + GetParam().format + "\"\n"));
    // No statement of the system attaches "Params"; a record of the logger's own carries it here.
    if (GetParam().withParams)
        BOOST_LOG_SEV(APPKIT_LOGGER::get(), SeverityLevel::WARNING)
            << boost::log::add_value("Params", LogParams{"a", "b", "c"}) << "hello";
    else
        APPKIT_LOG(SeverityLevel::WARNING) << "hello";
    const auto records = capturedRecords();
    ASSERT_EQ(records.size(), 1u);
    // regex_match has to cover the entire text, so "<>" fails as soon as anything stands between
    // or around the brackets.
    EXPECT_TRUE(std::regex_match(records.front().text, std::regex(GetParam().pattern)))
        << "'" << records.front().text << "' does not match " << GetParam().pattern;
}

// Without an argument the time stamp has a three-letter month name and six decimals of a second;
// with one it follows the given pattern. A missing "Params" value writes nothing and leaves the
// surrounding text intact, where a present one is written as its three parts joined by ", ".
INSTANTIATE_TEST_SUITE_P(
    Formats,
    Formatter,
    ::testing::Values(
        FormatCase{"Severity", "[%Severity%] %Message%", false, R"(\[WARNING\] hello)"},
        FormatCase{"TimeStampWithFormat", "%TimeStamp(format=\\\"%Y-%m-%d %H:%M\\\")%", false,
                   R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2})"},
        FormatCase{"TimeStampPlain", "%TimeStamp%", false, R"(\d{4}-[A-Z][a-z]{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6})"},
        FormatCase{"Params", "<%Params%>", true, R"(<a, b, c>)"},
        FormatCase{"ParamsAbsent", "<%Params%>", false, R"(<>)"},
        FormatCase{"Statement", "%Function%:%Line% %AppName%", false, R"(TestBody:\d+ zefkit_log_tests)"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(LogSetup, TimeStampFormatUsesLocalTime)
{
    configure(captureWith("Format=\"%TimeStamp(format=\\\"%Y-%m-%d\\\")%\"\n"));
    // The date is read before and after the statement because midnight may fall in between, and
    // either value is accepted. currentDate gives the local date, so a stamp in UTC would fail
    // whenever the two dates differ.
    const std::string before = QDate::currentDate().toString(Qt::ISODate).toStdString();
    APPKIT_LOG(SeverityLevel::INFO) << "x";
    const std::string after = QDate::currentDate().toString(Qt::ISODate).toStdString();
    const auto records = capturedRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records.front().text == before || records.front().text == after) << records.front().text;
}

TEST_F(LogSetup, SeverityFormatterRejectsAValueWithoutName)
{
    configure(captureWith("Format=\"%Severity%\"\n"));
    try {
        // The cast makes a level that has no name. Formatting runs inside the logging statement,
        // so the formatter's exception comes out of the statement itself and can be caught here.
        APPKIT_LOG(static_cast<SeverityLevel>(6)) << "x";
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "No conversion from SeverityLevel");
    }
}

} // namespace
} // namespace appkit::logger::test
