/*
 * Checks that what is printed through Qt's message functions arrives as records of the log and not
 * on standard error. Each row of the table pairs a printing function with the level and the exact
 * text its record must have. The fixture installs the log's handler before each test and puts the
 * former one back afterwards, because Qt has one handler for the whole process. The test body
 * watches the captured records and standard error over the same call, so a message that goes to
 * both places fails.
 */
#include "log/QtMessages.h"

#include "testsupport/LogCapture.h"

#include <QBuffer>
#include <QLoggingCategory>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace appkit::logger {
namespace {

Q_LOGGING_CATEGORY(testCategory, "qel.test")

// What a process writes to its standard error while a function runs.
std::string standardErrorOf(const std::function<void()>& run)
{
    int pipeEnds[2] = {-1, -1};
    // Neither end blocks: printing more than the pipe holds loses the rest instead of hanging, as
    // nobody reads until the function has returned.
    EXPECT_EQ(::pipe2(pipeEnds, O_NONBLOCK), 0);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    run();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(pipeEnds[1]);
    std::string written;
    char buffer[4096];
    // The write end and its duplicate are closed by now, so read gives 0 after the last byte and
    // the loop ends.
    for (ssize_t n = 0; (n = ::read(pipeEnds[0], buffer, sizeof(buffer))) > 0;)
    {
        written.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeEnds[0]);
    return written;
}

struct QtMessageCase
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    const char* name;
    std::function<void()> print;
    SeverityLevel level;
    std::string record;
};

void PrintTo(const QtMessageCase& value, std::ostream* stream)
{
    *stream << value.name;
}

class QtMessagesThroughTheLog : public ::testing::TestWithParam<QtMessageCase>
{
protected:
    void SetUp() override
    {
        previous = installQtMessageHandler();
    }
    void TearDown() override
    {
        qInstallMessageHandler(previous);
    }

    QtMessageHandler previous = nullptr;
};

// Every message Qt prints is one record of the log, of its level, escaped on one line; nothing reaches the
// console.
TEST_P(QtMessagesThroughTheLog, EachMessageIsOneEscapedRecord)
{
    testsupport::LogCapture log;
    const std::string console = standardErrorOf(GetParam().print);
    EXPECT_EQ(console, "");
    const auto records = log.records();
    // Stops here when there is no record, since front() of an empty list is undefined.
    ASSERT_EQ(records.size(), 1U) << log.dump();
    EXPECT_EQ(records.front().severity, GetParam().level);
    EXPECT_EQ(records.front().message, GetParam().record);
    EXPECT_EQ(records.front().channel, std::string(defaultChannel));
    EXPECT_TRUE(log.unfitRecords().empty()) << log.dump();
}

// Control characters are expected as \x and two hex digits, so a line feed (10) reads \x0a and a
// tab \x09; a backslash is doubled, which keeps a printed one apart from an escape. A named
// category stands before the colon, and 3000 bytes are cut to maxQtMessageBytes with three dots
// added.
INSTANTIATE_TEST_SUITE_P(
    Messages, QtMessagesThroughTheLog,
    ::testing::Values(
        QtMessageCase{"Debug", [] { qDebug("a debug line"); }, SeverityLevel::DEBUG, "Qt: a debug line"},
        QtMessageCase{"Info", [] { qInfo("an info line"); }, SeverityLevel::INFO, "Qt: an info line"},
        QtMessageCase{"Warning", [] { qWarning("two\nlines\tand\x1b[31m a colour"); }, SeverityLevel::WARNING,
                      "Qt: two\\x0alines\\x09and\\x1b[31m a colour"},
        QtMessageCase{"Critical", [] { qCritical("a \\ backslash"); }, SeverityLevel::ERROR, "Qt: a \\\\ backslash"},
        QtMessageCase{"Category", [] { qCWarning(testCategory, "in a category"); }, SeverityLevel::WARNING,
                      "Qt qel.test: in a category"},
        QtMessageCase{"QtsOwnClass",
                      [] {
                          QBuffer closed;
                          closed.write("x");
                      },
                      SeverityLevel::WARNING, "Qt: QIODevice::write (QBuffer): device not open"},
        // The SQL classes' warnings of a connection that is not open come with the failure the database layer logs.
        QtMessageCase{"SqlQueryWarning", [] { qWarning("QSqlQuery::prepare: database not open"); },
                      SeverityLevel::DEBUG, "Qt: QSqlQuery::prepare: database not open"},
        QtMessageCase{"SqlDriverWarning", [] { qWarning("QPSQLDriver::beginTransaction: Database not open"); },
                      SeverityLevel::DEBUG, "Qt: QPSQLDriver::beginTransaction: Database not open"},
        QtMessageCase{"OtherSqlWarningStays",
                      [] { qWarning("QSqlDatabasePrivate::removeDatabase: connection 'x' is still in use"); },
                      SeverityLevel::WARNING, "Qt: QSqlDatabasePrivate::removeDatabase: connection 'x' is still in use"},
        QtMessageCase{"FromAnotherThread", [] { std::thread([] { qWarning("from a thread"); }).join(); },
                      SeverityLevel::WARNING, "Qt: from a thread"},
        QtMessageCase{"LongMessageIsCut",
                      [] { qWarning("%s", std::string(3000, 'y').c_str()); }, SeverityLevel::WARNING,
                      "Qt: " + std::string(maxQtMessageBytes, 'y') + "..."}),
    [](const ::testing::TestParamInfo<QtMessageCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace appkit::logger
