/*
 * Checks that a ServerSource moves its whole record to a new host or leaves it untouched, and
 * which texts pass as host and folder names. Two helpers build a settings record with known ids,
 * ports and passwords. The tests hand it to a source, change the host and compare settings(), the
 * signals and the log with the record that went in. The name checks are free functions, run over a
 * table of texts and at their length limits.
 */
#include "archivecore/server/ServerSource.h"
#include "archivecore/server/SourceNames.h"

#include "testsupport/LogCapture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <vector>

namespace server_source_test {

using appkit::logger::SeverityLevel;
using qel::archive::core::SourceCameraStreamSettings;
using qel::archive::core::SourceSettings;
using qel::archive::core::SourceSignals;
using qel::archive::server::ServerSource;

// The id goes into three fields, so streams stay distinguishable: stream("a", "pa") has id "a",
// name "camera a" and path "live/a". The login is fixed to "old-login", so that a change to
// "new-login" shows.
SourceCameraStreamSettings stream(const char* id, const char* password)
{
    SourceCameraStreamSettings settings;
    settings.stream = {QString::fromLatin1(id), std::string("camera ") + id,
                       qel::video::backend::core::StreamType::full_size};
    settings.rtsp.host = QStringLiteral("10.0.0.1");
    settings.rtsp.port = 8554;
    settings.rtsp.path = QStringLiteral("live/") + QString::fromLatin1(id);
    settings.rtsp.login = QStringLiteral("old-login");
    settings.rtsp.password = QString::fromLatin1(password);
    settings.rtsp.protocols = zef::gst::RtspProtocols::Tcp;
    return settings;
}

// Both endpoints share the host but differ in port, 8080 for HTTP and 8081 for the broadcast feed.
// A host change that swapped or overwrote the endpoints as a whole would therefore show in the
// port checks.
SourceSettings record(std::vector<SourceCameraStreamSettings> streams)
{
    SourceSettings settings;
    settings.id = QStringLiteral("src-1");
    settings.name = "North mast";
    settings.deviceId = QStringLiteral("radar-7");
    settings.http = {QStringLiteral("10.0.0.1"), 8080};
    settings.broadcast = {QStringLiteral("10.0.0.1"), 8081};
    settings.streams = std::move(streams);
    return settings;
}

// One row of the host-change table: the streams at the start, the arguments of changeHost and the
// expected outcome. A row with taken false leaves the password list empty, since the test returns
// before reading it.
struct ChangeHostCase
{
    const char* name;
    std::vector<SourceCameraStreamSettings> streams;
    const char* host;
    // Empty means that no new password is given: the streams then keep what they had, as the first
    // row of the table expects.
    const char* password;
    bool taken;
    // The password each stream has afterwards.
    std::vector<const char*> passwords;
};

// gtest prints the parameter of a failing test through this operator; without it the report would
// show the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ChangeHostCase& c)
{
    return os << c.name;
}

class ServerSourceChangeHost : public ::testing::TestWithParam<ChangeHostCase>
{
};

TEST_P(ServerSourceChangeHost, MovesEndpointsAndStreamsOrRefusesTheHost)
{
    const auto& c = GetParam();
    const SourceSettings before = record(c.streams);
    ServerSource source(before);
    // Both spies are attached before changeHost runs, because a spy counts what is emitted after
    // its creation.
    QSignalSpy changed(source.sourceSignals().get(), &SourceSignals::hostChanged);
    QSignalSpy renamed(source.sourceSignals().get(), &SourceSignals::nameChanged);
    testsupport::LogCapture log;

    source.changeHost(QString::fromLatin1(c.host), QStringLiteral("new-login"), QString::fromLatin1(c.password));

    const SourceSettings after = source.settings();
    EXPECT_EQ(renamed.count(), 0);
    // A refused host leaves no partial change: no signal, the same endpoints, the same RTSP
    // settings, and one WARNING that quotes the text. For the empty host the text sought ends
    // after "invalid host: ".
    if (!c.taken) {
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(source.host(), "10.0.0.1");
        EXPECT_EQ(after.http.host, before.http.host);
        // An assertion that ends the test, because the loop below indexes both lists with the same
        // counter.
        ASSERT_EQ(after.streams.size(), before.streams.size());
        for (std::size_t i = 0; i < after.streams.size(); ++i) {
            EXPECT_EQ(after.streams[i].rtsp, before.streams[i].rtsp);
        }
        EXPECT_EQ(log.count(SeverityLevel::WARNING, std::string("invalid host: ") + c.host), 1) << log.dump();
        return;
    }
    // Ends the test on a wrong count, since the next line reads the arguments of the first signal.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), QString::fromLatin1(c.host));
    EXPECT_EQ(source.host(), c.host);
    EXPECT_EQ(after.http.host, QString::fromLatin1(c.host));
    EXPECT_EQ(after.broadcast.host, QString::fromLatin1(c.host));
    EXPECT_EQ(after.http.port, 8080);
    EXPECT_EQ(after.broadcast.port, 8081);
    EXPECT_EQ(after.id, before.id);
    EXPECT_EQ(after.deviceId, before.deviceId);
    EXPECT_EQ(after.name, before.name);
    // A row must list one password for each of its streams, as the loop reads c.passwords and
    // before.streams at the same index.
    ASSERT_EQ(after.streams.size(), c.passwords.size());
    for (std::size_t i = 0; i < after.streams.size(); ++i) {
        const auto& rtsp = after.streams[i].rtsp;
        EXPECT_EQ(rtsp.host, QString::fromLatin1(c.host));
        EXPECT_EQ(rtsp.login, QStringLiteral("new-login"));
        // In the row without a password, stream 0 is expected to keep "pa" and stream 1 its empty
        // text: an empty stored password is a value of its own and is not filled from a neighbour.
        EXPECT_EQ(rtsp.password, QString::fromLatin1(c.passwords[i])) << "stream " << i;
        EXPECT_EQ(rtsp.port, before.streams[i].rtsp.port);
        EXPECT_EQ(rtsp.path, before.streams[i].rtsp.path);
        EXPECT_EQ(rtsp.protocols, before.streams[i].rtsp.protocols);
        EXPECT_EQ(after.streams[i].stream.id, before.streams[i].stream.id);
    }
    // Despite its name the count is that of the streams in the record, so the row "NoStreams"
    // expects 0.
    EXPECT_EQ(source.sourcesCount(), static_cast<int>(c.streams.size()));
}

// The last argument turns the row's name into the test's name. gtest accepts letters, digits and
// underscores there and needs the names to differ within the suite.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerSourceChangeHost,
    ::testing::Values(
        ChangeHostCase{"NoPasswordKeepsEachStored", {stream("a", "pa"), stream("b", "")}, "cam.example", "", true,
                       {"pa", ""}},
        ChangeHostCase{"PasswordReplaces", {stream("a", "pa"), stream("b", "pb")}, "192.168.1.20", "secret", true,
                       {"secret", "secret"}},
        ChangeHostCase{"NoStreams", {}, "fd00::5", "secret", true, {}},
        ChangeHostCase{"InvalidHostRefused", {stream("a", "pa")}, "bad host/../x", "secret", false, {}},
        ChangeHostCase{"EmptyHostRefused", {stream("a", "pa")}, "", "", false, {}}),
    [](const ::testing::TestParamInfo<ChangeHostCase>& info) { return std::string(info.param.name); });

TEST(ServerSource, TryChangeHostTellsWhetherTheHostWasTaken)
{
    ServerSource source(record({stream("a", "pa")}));
    EXPECT_TRUE(source.tryChangeHost(QStringLiteral("cam-2.local"), QStringLiteral("l"), QString()));
    // A label may not begin with a hyphen. The refused call must leave the host of the call before
    // it, which the last check reads.
    EXPECT_FALSE(source.tryChangeHost(QStringLiteral("-cam"), QStringLiteral("l"), QString()));
    EXPECT_EQ(source.host(), "cam-2.local");
}

TEST(ServerSource, ReportsTheRecordAndItsStreams)
{
    const SourceSettings settings = record({stream("a", "pa"), stream("b", "pb")});
    ServerSource source(settings);
    EXPECT_EQ(source.id(), QStringLiteral("src-1"));
    EXPECT_EQ(source.name(), "North mast");
    EXPECT_EQ(source.deviceId(), QStringLiteral("radar-7"));
    ASSERT_EQ(source.sourcesCount(), 2);
    EXPECT_EQ(source.stream(0)->id(), QStringLiteral("a"));
    EXPECT_EQ(source.stream(1)->name(), "camera b");
    // Streams are numbered 0 and 1 here, so index 2, one past the end, and index -1 are the
    // nearest wrong values on either side. Both must throw instead of reaching into the list.
    EXPECT_THROW(source.stream(source.sourcesCount()), std::out_of_range);
    EXPECT_THROW(source.stream(-1), std::out_of_range);
}

TEST(ServerSource, HostIsTheFeedEndpointsHost)
{
    SourceSettings settings = record({});
    // record() gives both endpoints one host, which would hide which of them host() reads. Setting
    // the feed endpoint apart tells them apart; after changeHost both must agree again.
    settings.broadcast.host = QStringLiteral("feed.example");
    ServerSource source(settings);
    EXPECT_EQ(source.host(), "feed.example");
    source.changeHost(QStringLiteral("both.example"), QString(), QString());
    EXPECT_EQ(source.host(), "both.example");
    EXPECT_EQ(source.settings().http.host, QStringLiteral("both.example"));
}

// One text with the verdicts of both checks, which differ: "a b" is refused as a host but accepted
// as a folder name.
struct NameCase
{
    const char* text;
    bool host;
    bool folder;
};

// The quotes keep the empty text and texts with blanks visible in a failure report.
std::ostream& operator<<(std::ostream& os, const NameCase& c)
{
    return os << '"' << c.text << '"';
}

class SourceNamesCheck : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(SourceNamesCheck, TellsHostsAndFolderNames)
{
    const auto& c = GetParam();
    // Several rows hold UTF-8 sequences; read as Latin-1 each of their bytes would become a
    // character of its own.
    const QString text = QString::fromUtf8(c.text);
    EXPECT_EQ(qel::archive::server::isValidHost(text), c.host);
    EXPECT_EQ(qel::archive::server::isFolderName(text), c.folder);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SourceNamesCheck,
    ::testing::Values(NameCase{"localhost", true, true}, NameCase{"Cam-1.Example.org", true, true},
                      NameCase{"1st.example", true, true}, NameCase{"127.0.0.1", true, true},
                      NameCase{"255.255.255.255", true, true}, NameCase{"256.1.1.1", false, true},
                      NameCase{"1.2.3", false, true}, NameCase{"01.2.3.4", false, true},
                      NameCase{"::1", true, true}, NameCase{"fd00::1:2", true, true},
                      NameCase{"fe80::1%eth0", false, true}, NameCase{"[::1]", false, true},
                      NameCase{"", false, false}, NameCase{".", false, false}, NameCase{"..", false, false},
                      NameCase{"a..b", false, true}, NameCase{"-a.example", false, true},
                      NameCase{"a-.example", false, true}, NameCase{"a_b", false, true},
                      NameCase{"a b", false, true}, NameCase{"a/b", false, false}, NameCase{"a\\b", false, false},
                      NameCase{"example.", false, true}, NameCase{"r\xc3\xa4" "dar", false, true},
                      NameCase{"..hidden", false, true}, NameCase{"a\nb", false, false},
                      NameCase{"a\rb", false, false}, NameCase{"a\tb", false, false}, NameCase{"a\x7f" "b", false, false},
                      NameCase{"a\xc2\x85" "b", false, false}, NameCase{"a\xe2\x80\xa8" "b", false, false},
                      NameCase{"a\xe2\x80\xa9" "b", false, false}, NameCase{"a\x1b[31m", false, false},
                      NameCase{"a\xc2\xa0" "b", false, true}));

TEST(SourceNames, FolderNamesAreAtMost128Bytes)
{
    EXPECT_TRUE(qel::archive::server::isFolderName(QString(128, QLatin1Char('a'))));
    EXPECT_FALSE(qel::archive::server::isFolderName(QString(129, QLatin1Char('a'))));
    // Bytes of UTF-8, not characters.
    EXPECT_TRUE(qel::archive::server::isFolderName(QString(64, QChar(0xe4))));
    // This character takes two bytes in UTF-8: 64 of them make 128 bytes and pass, 65 make 130 and
    // fail, though 65 characters are far below the limit.
    EXPECT_FALSE(qel::archive::server::isFolderName(QString(65, QChar(0xe4))));
}

TEST(SourceNames, LabelAndNameLengths)
{
    const QString label63(63, QLatin1Char('a'));
    EXPECT_TRUE(qel::archive::server::isValidHost(label63));
    EXPECT_FALSE(qel::archive::server::isValidHost(label63 + QLatin1Char('a')));
    // Three labels of 63, one of 61 and three dots: 253 characters, the most a name may have.
    const QString longest = QStringList{label63, label63, label63, QString(61, QLatin1Char('b'))}.join('.');
    // Guards the construction above, so that the two checks below really stand at the limit and
    // one past it.
    ASSERT_EQ(longest.size(), 253);
    EXPECT_TRUE(qel::archive::server::isValidHost(longest));
    // The last label grows from 61 to 62 characters and is still within its own limit of 63, so
    // the total of 254 is what refuses the name.
    EXPECT_FALSE(qel::archive::server::isValidHost(longest + QLatin1Char('b')));
}

} // namespace server_source_test
