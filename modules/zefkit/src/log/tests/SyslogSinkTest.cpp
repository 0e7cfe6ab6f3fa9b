/*
 * Sends records through the CustomSyslog destination and checks the datagrams that arrive on the
 * loopback interface. For each case the test writes a settings file, sets up a log from it, logs
 * the records, takes the log down and only then reads. That works because the receiver is bound
 * before the first log exists, so the datagrams wait in its socket. A marker with the process
 * number ends each message and tells this run's datagrams from others on the port.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include <boost/log/core/core.hpp>

#include <gtest/gtest.h>

#include "log/Log2.h"
#include "log/Logger.h"

namespace appkit::logger {
namespace {

// Stands in for the syslog server: the datagrams sent to 127.0.0.1, port 514.
class SyslogReceiver
{
public:
    SyslogReceiver()
    {
        // Failures are kept in error() and not thrown, so a caller has to look there before it
        // waits for datagrams.
        socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (socket_ < 0) {
            error_ = std::string("socket: ") + std::strerror(errno);
            return;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(514);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
            error_ = std::string("cannot bind UDP 127.0.0.1:514 (root needed, port free): ") + std::strerror(errno);
    }

    ~SyslogReceiver()
    {
        if (socket_ >= 0)
            ::close(socket_);
    }

    // A copy would close the same socket a second time.
    SyslogReceiver(const SyslogReceiver&) = delete;
    SyslogReceiver& operator=(const SyslogReceiver&) = delete;

    const std::string& error() const { return error_; }

    // The next datagram that holds the marker, or nothing when none came in time.
    std::optional<std::string> receive(const std::string& marker, std::chrono::milliseconds timeout)
    {
        // One deadline for the whole call, so foreign datagrams cannot stretch the wait.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Whole milliseconds, rounded down: less than one left ends the wait, so poll never
            // gets a negative time, which would mean waiting for ever.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd descriptor{socket_, POLLIN, 0};
            // A time-out or an interrupted call goes round again, and the deadline check decides.
            if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buffer[2048];
            const ssize_t size = ::recv(socket_, buffer, sizeof(buffer), 0);
            if (size <= 0)
                continue;
            std::string datagram(buffer, static_cast<std::size_t>(size));
            if (datagram.find(marker) != std::string::npos)
                return datagram;
        }
    }

private:
    int socket_ = -1;
    std::string error_;
};

struct Record
{
    SeverityLevel level;
    std::string text;
};

struct Datagram
{
    int priority; // facility user (1) * 8 + syslog level
    std::string message;
};

struct SyslogCase
{
    const char* name;
    std::string ini;
    std::vector<Record> records;
    std::vector<Datagram> expected;
};

using L = SeverityLevel;

// One test for every case: there is one port 514, and the test runner may start tests in parallel.
TEST(CustomSyslogSink, SendsRecordsToTheSyslogServer)
{
    SyslogReceiver receiver;
    ASSERT_TRUE(receiver.error().empty()) << receiver.error();

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string iniPath = folder.filePath("syslog.log.ini").toStdString();
    const std::string marker = "m" + std::to_string(::getpid());
    const std::string format = "Format=\"[%Severity%] %Message%\"\n";

    // A priority is 8 plus the syslog level: WARNING is 8 + 4 = 12, ERROR 11, FATAL 10 and DEBUG
    // 15. TRACE goes out as 14 like INFO, so it ranks above DEBUG there. Only the records that
    // pass the filters are expected, in the order they were logged.
    const std::vector<SyslogCase> cases = {
        // Message text alone, default target, everything the core lets through.
        {"OnlyDestination",
         "[Core]\nFilter=\"%Severity% >= WARNING\"\n[Sinks.Syslog]\nDestination=CustomSyslog\n",
         {{L::INFO, "below"}, {L::WARNING, "plain"}, {L::FATAL, "plain fatal"}},
         {{12, "plain"}, {10, "plain fatal"}}},
        {"LevelMapping",
         "[Sinks.Syslog]\nDestination=CustomSyslog\nTargetAddress=127.0.0.1\n" + format,
         {{L::TRACE, "level"}, {L::DEBUG, "level"}, {L::INFO, "level"}, {L::WARNING, "level"}, {L::ERROR, "level"},
          {L::FATAL, "level"}},
         {{14, "[TRACE] level"}, {15, "[DEBUG] level"}, {14, "[INFO] level"}, {12, "[WARNING] level"},
          {11, "[ERROR] level"}, {10, "[FATAL] level"}}},
        {"SinkFilter",
         "[Sinks.Syslog]\nDestination=CustomSyslog\nTargetAddress=localhost\nFilter=\"%Severity% >= INFO and "
         "%Channel% = __default\"\n" + format,
         {{L::DEBUG, "dropped"}, {L::TRACE, "dropped"}, {L::INFO, "kept"}},
         {{14, "[INFO] kept"}}},
    };

    // <priority>Mmm dd hh:mm:ss host message
    const std::regex datagramForm(R"(<(\d+)>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d \S+ (.*))");
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The core is shared by the whole process; a WARNING filter left from the first case would
        // swallow the lower levels of the second.
        boost::log::core::get()->reset_filter();
        {
            // The block closes the file, so the text is written out before the log reads it.
            std::ofstream file(iniPath, std::ios::trunc);
            file << testCase.ini;
        }
        {
            // Ends with this block, so the logs of two cases never exist at the same time.
            Log2 log(iniPath);
            for (const auto& record : testCase.records)
                APPKIT_LOG(record.level) << record.text << " " << marker;
        }
        // Records are sent in order, so a record that should have been dropped would come first.
        for (const auto& expected : testCase.expected) {
            const auto datagram = receiver.receive(marker, std::chrono::seconds(10));
            ASSERT_TRUE(datagram.has_value()) << "no datagram for '" << expected.message << "'";
            // Holds positions in the datagram's text, which therefore has to live as long as it
            // does.
            std::smatch parts;
            ASSERT_TRUE(std::regex_match(*datagram, parts, datagramForm)) << *datagram;
            EXPECT_EQ(std::stoi(parts[1]), expected.priority) << *datagram;
            EXPECT_EQ(parts[2].str(), expected.message + " " + marker);
        }
    }
    boost::log::core::get()->reset_filter();
}

} // namespace
} // namespace appkit::logger
