/*
 * Checks how loadConfig turns a YAML settings file into Settings, and whether the settings
 * reference page agrees with the reader. A table of file variants, made by editing one good text,
 * is written into a temporary folder and loaded; the result and the captured log records are
 * compared with what each row expects. Further tests cover the written form, the shipped file and
 * readFromNode alone. The last group edits the shipped or the good file key by key, using the
 * page's table and settingsKeys() as the lists to hold against each other.
 */
#include "archivecore/settings/Settings.h"
#include "archivecore/settings/SettingsVsYaml.h"

#include "testsupport/DocText.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WorkingFolder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qel::archive::server::tests {
namespace settings_test {

using appkit::logger::SeverityLevel;
using zef::gst::RtspProtocols;

// The base text of nearly every case. The cases edit it by searching for exact pieces such as
// "port: 8082}\n", so a change of spacing, order or values here has to be carried into fileCases()
// and goodSettings().
const char* const goodFile = R"(rest_entry:
  http_server: {host: "127.0.0.1", port: 8081}
  broadcast_server: {host: "127.0.0.1", port: 8082}
source_entry:
  service: {http_port: 9000, broadcast_port: 9001}
  video_server: {http_port: 9100, rtsp_port: 554, rtsp_protocols: "tcp+udp"}
cleanup_policy:
  video_cleanup_period: 1
  video_store_limit: 2
  video_store_reserve: 3
  db_cleanup_period: 4
  db_store_limit: 1
video_collector:
  hls_segment_duration: 6
)";

// What goodFile must load as. Bounds the file does not mention keep the values a
// default-constructed Settings gives them, so comparing with this also checks the defaults.
Settings goodSettings()
{
    Settings settings;
    settings.restEntry.httpServer.host = "127.0.0.1";
    settings.restEntry.httpServer.port = 8081;
    settings.restEntry.broadcastServer.host = "127.0.0.1";
    settings.restEntry.broadcastServer.port = 8082;
    // Filled by position: the service's HTTP and broadcast ports, then the video server's HTTP and
    // RTSP ports, then the protocols. Reordering the struct's members would silently move the
    // ports.
    settings.sourceEntry = {9000, 9001, 9100, 554, RtspProtocols::Tcp | RtspProtocols::Udp};
    // The file gives the two store limits in days, the struct holds hours: video_store_limit 2
    // becomes 48 and db_store_limit 1 becomes 24. The periods and the reserve are taken over
    // unchanged.
    settings.cleanup = {1, 48, 3, 4, 24};
    settings.videoCollector.hlsSegmentDurationSeconds = 6;
    return settings;
}

// Replaces the first occurrence only. A piece that is not found records a failure and leaves the
// text as it was, so that a case cannot quietly test the unedited file after goodFile changed.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One row of the table. With expected set, invalidKey and reason are not looked at; without it, a
// null invalidKey demands that the ERROR names no key at all. The unknown keys are checked in both
// cases.
struct FileCase
{
    const char* name;
    std::optional<std::string> content; // none: no file at all
    std::optional<Settings> expected;   // none: the file is not used, with one ERROR
    const char* invalidKey = nullptr;   // the key the ERROR names, when the file is read at all
    const char* reason = nullptr;       // how the ERROR ends, when checked
    // The default lets a row stop after the last member it needs; an empty list demands that no
    // WARNING is logged.
    std::vector<std::string> unknown = {}; // the keys named in a WARNING each, in order
};

// Builds the rows from goodFile with one or more edits and goodSettings() with the matching
// members changed. An edit nested in another works on the text the inner one returns, so its
// search piece must still be there.
std::vector<FileCase> fileCases()
{
    Settings emptyProtocols = goodSettings();
    // The expected set is asked of the parser itself, so this row checks that the reader passes
    // the text on, not which protocols come out.
    emptyProtocols.sourceEntry.rtspProtocols = RtspProtocols::parseToProtocols("");
    Settings bigLimit = goodSettings();
    // 100,000,000 days are 2,400,000,000 hours, more than the 2,147,483,647 a signed 32-bit number
    // holds. The LL makes the product 64 bits wide here; the reader has to do the same for the row
    // to pass.
    bigLimit.cleanup.dbStoreLimitHours = 100000000LL * 24;
    Settings smallBacklog = goodSettings();
    // Only the message count is given in this row's file, so backlogBytes has to stay at its
    // default.
    smallBacklog.feedStore.backlogMessages = 5000;
    Settings largeFeedBacklog = goodSettings();
    largeFeedBacklog.feedStore.backlogMessages = 5000;
    // 2 GiB is 2,147,483,648, one more than the largest signed 32-bit value, so a reader that
    // converts through int fails this row.
    largeFeedBacklog.feedStore.backlogBytes = 2LL * 1024 * 1024 * 1024;
    Settings telemetryRows = goodSettings();
    telemetryRows.telemetryStore.backlogRows = 10;
    Settings telemetryBytes = goodSettings();
    telemetryBytes.telemetryStore.backlogBytes = 4096;
    // Four of the track bounds are given and live_points_per_source is left out: a section given
    // in part must keep the defaults of the rest.
    Settings trackBounds = goodSettings();
    trackBounds.tracks.livePointsPerTrack = 100;
    trackBounds.tracks.liveEventsPerSource = 7;
    trackBounds.tracks.storeBacklogPoints = 9;
    trackBounds.tracks.answerMaxBytes = 1048576;
    return {
        {"Good", std::string(goodFile), goodSettings()},
        {"PushAndFeedBoundsGiven",
         replaced(replaced(goodFile, "port: 8082}\n", "port: 8082}\n  broadcast_max_clients: 100\n  broadcast_max_clients_per_address: 4\n"
                                                             "  broadcast_max_queued_bytes: 67108864\n"),
                  "\"tcp+udp\"}\n", "\"tcp+udp\"}\n  feed_max_message_bytes: 1048576\n"),
         [] {
             Settings bounded = goodSettings();
             bounded.restEntry.broadcastMaxClients = 100;
             bounded.restEntry.broadcastMaxClientsPerAddress = 4;
             // 64 * 1024 * 1024 is the 67108864 written in the file text.
             bounded.restEntry.broadcastMaxQueuedBytes = 64 * 1024 * 1024;
             bounded.sourceEntry.feedMaxMessageBytes = 1048576;
             return bounded;
         }()},
        {"HttpBoundsGiven",
         replaced(goodFile, "port: 8082}\n", "port: 8082}\n  http_max_connections: 500\n  http_max_requests_per_address: 4\n"),
         [] {
             Settings bounded = goodSettings();
             bounded.restEntry.httpMaxConnections = 500;
             bounded.restEntry.httpMaxRequestsPerAddress = 4;
             return bounded;
         }()},
        {"HttpReservedWorkersGiven", replaced(goodFile, "port: 8082}\n", "port: 8082}\n  http_reserved_workers: 0\n"),
         [] {
             Settings bounded = goodSettings();
             // Zero is accepted for this key, while http_max_connections and the other bounds
             // refuse it in their own rows. The rows after this one pin the limits on both sides:
             // 33 and -1 are refused.
             bounded.restEntry.httpReservedWorkers = 0;
             return bounded;
         }()},
        {"HttpReservedWorkersMoreThanHalf", replaced(goodFile, "port: 8082}\n", "port: 8082}\n  http_reserved_workers: 33\n"),
         std::nullopt, "rest_entry > http_reserved_workers"},
        {"HttpReservedWorkersNegative", replaced(goodFile, "port: 8082}\n", "port: 8082}\n  http_reserved_workers: -1\n"),
         std::nullopt, "rest_entry > http_reserved_workers"},
        {"HttpConnectionsZero", replaced(goodFile, "port: 8082}\n", "port: 8082}\n  http_max_connections: 0\n"),
         std::nullopt, "rest_entry > http_max_connections"},
        {"HttpHeldBytesGiven", replaced(goodFile, "port: 8082}\n", "port: 8082}\n  http_max_held_bytes: 1048576\n"),
         [] {
             Settings bounded = goodSettings();
             bounded.restEntry.httpMaxHeldBytes = 1048576;
             return bounded;
         }()},
        {"HttpHeldBytesZero", replaced(goodFile, "port: 8082}\n", "port: 8082}\n  http_max_held_bytes: 0\n"),
         std::nullopt, "rest_entry > http_max_held_bytes"},
        {"HttpRequestsPerAddressAWord",
         replaced(goodFile, "port: 8082}\n", "port: 8082}\n  http_max_requests_per_address: some\n"), std::nullopt,
         "rest_entry > http_max_requests_per_address"},
        {"PushBoundZero", replaced(goodFile, "port: 8082}\n", "port: 8082}\n  broadcast_max_clients: 0\n"), std::nullopt,
         "rest_entry > broadcast_max_clients"},
        {"PushQueuedBoundZero", replaced(goodFile, "port: 8082}\n", "port: 8082}\n  broadcast_max_queued_bytes: 0\n"),
         std::nullopt, "rest_entry > broadcast_max_queued_bytes"},
        {"PushBoundPerAddressNegative",
         replaced(goodFile, "port: 8082}\n", "port: 8082}\n  broadcast_max_clients_per_address: -1\n"), std::nullopt,
         "rest_entry > broadcast_max_clients_per_address"},
        {"FeedBoundAWord", replaced(goodFile, "\"tcp+udp\"}\n", "\"tcp+udp\"}\n  feed_max_message_bytes: much\n"),
         std::nullopt, "source_entry > feed_max_message_bytes"},
        {"EmptyProtocolsGiveTheDefaultSet",
         replaced(goodFile, "rtsp_protocols: \"tcp+udp\"", "rtsp_protocols: \"\""), emptyProtocols},
        {"DayCountBeyond32BitHours", replaced(goodFile, "db_store_limit: 1", "db_store_limit: 100000000"), bigLimit},
        {"FeedBacklogGiven", std::string(goodFile) + "feed_store:\n  backlog_messages: 5000\n", smallBacklog},
        {"FeedBacklogZero", std::string(goodFile) + "feed_store:\n  backlog_messages: 0\n", std::nullopt,
         "feed_store > backlog_messages"},
        // Each optional key is optional alone, and a section left empty is one without keys.
        {"FeedStoreWithoutBacklog", std::string(goodFile) + "feed_store: {}\n", goodSettings()},
        {"FeedBacklogBytesAlone", std::string(goodFile) + "feed_store:\n  backlog_bytes: 2147483648\n",
         [] {
             Settings bounded = goodSettings();
             // backlog_messages is absent from this row's section, so the byte bound must be
             // readable without it and the count must stay at its default.
             bounded.feedStore.backlogBytes = 2LL * 1024 * 1024 * 1024;
             return bounded;
         }()},
        {"FeedStoreLeftEmpty", std::string(goodFile) + "feed_store:\n", goodSettings()},
        {"TelemetryStoreLeftEmpty", std::string(goodFile) + "telemetry_store:\n", goodSettings()},
        {"TracksLeftEmpty", std::string(goodFile) + "tracks:\n", goodSettings()},
        // A required key moved into another section: the unknown key, and the missing one by its name.
        {"RequiredKeyMovedIntoAnotherSection",
         replaced(goodFile, "video_collector:\n  hls_segment_duration: 6\n",
                  "video_collector:\ntracks:\n  hls_segment_duration: 6\n"),
         std::nullopt, "video_collector > hls_segment_duration", "\": missing", {"tracks > hls_segment_duration"}},
        {"SectionsKeysNotIndented",
         replaced(goodFile,
                  "cleanup_policy:\n  video_cleanup_period: 1\n  video_store_limit: 2\n  video_store_reserve: 3\n"
                  "  db_cleanup_period: 4\n  db_store_limit: 1\n",
                  "cleanup_policy:\nvideo_cleanup_period: 1\nvideo_store_limit: 2\nvideo_store_reserve: 3\n"
                  "db_cleanup_period: 4\ndb_store_limit: 1\n"),
         std::nullopt, "cleanup_policy > video_cleanup_period", "\": missing",
         {"video_cleanup_period", "video_store_limit", "video_store_reserve", "db_cleanup_period", "db_store_limit"}},
        {"EndpointLeftEmpty", replaced(goodFile, "http_server: {host: \"127.0.0.1\", port: 8081}", "http_server:"),
         std::nullopt, "rest_entry > http_server", "\": the key \"host\" is missing"},
        // Its keys indented as the section's own: they are the outer section's, unknown there.
        {"ServiceKeysNotIndented",
         replaced(goodFile, "service: {http_port: 9000, broadcast_port: 9001}",
                  "service:\n  http_port: 9000\n  broadcast_port: 9001"),
         std::nullopt, "source_entry > service > http_port", "\": missing",
         {"source_entry > http_port", "source_entry > broadcast_port"}},
        {"VideoServerLeftEmpty",
         replaced(goodFile, "video_server: {http_port: 9100, rtsp_port: 554, rtsp_protocols: \"tcp+udp\"}", "video_server:"),
         std::nullopt, "source_entry > video_server > http_port", "\": missing"},
        {"FeedBacklogBytesGiven",
         std::string(goodFile) + "feed_store:\n  backlog_messages: 5000\n  backlog_bytes: 2147483648\n",
         largeFeedBacklog},
        {"FeedBacklogBytesZero", std::string(goodFile) + "feed_store:\n  backlog_messages: 5000\n  backlog_bytes: 0\n",
         std::nullopt, "feed_store > backlog_bytes"},
        {"FeedBacklogBytesAWord",
         std::string(goodFile) + "feed_store:\n  backlog_messages: 5000\n  backlog_bytes: lots\n", std::nullopt,
         "feed_store > backlog_bytes"},
        {"TelemetryRowsGiven", std::string(goodFile) + "telemetry_store:\n  backlog_rows: 10\n", telemetryRows},
        {"TelemetryBytesGiven", std::string(goodFile) + "telemetry_store:\n  backlog_bytes: 4096\n", telemetryBytes},
        {"TelemetryStoreEmptyKeepsTheDefaults", std::string(goodFile) + "telemetry_store: {}\n", goodSettings()},
        {"TelemetryRowsZero", std::string(goodFile) + "telemetry_store:\n  backlog_rows: 0\n", std::nullopt,
         "telemetry_store > backlog_rows"},
        {"TelemetryBytesNegative", std::string(goodFile) + "telemetry_store:\n  backlog_bytes: -5\n", std::nullopt,
         "telemetry_store > backlog_bytes"},
        {"TelemetryStoreNotAMap", std::string(goodFile) + "telemetry_store: 5\n", std::nullopt, "telemetry_store"},
        {"TrackBoundsGivenInPart",
         std::string(goodFile)
             + "tracks:\n  live_points_per_track: 100\n  live_events_per_source: 7\n  store_backlog_points: 9\n"
               "  answer_max_bytes: 1048576\n",
         trackBounds},
        {"TrackBoundsEmptyKeepTheDefaults", std::string(goodFile) + "tracks: {}\n", goodSettings()},
        {"TrackBoundZero", std::string(goodFile) + "tracks:\n  live_points_per_source: 0\n", std::nullopt,
         "tracks > live_points_per_source"},
        {"TrackBoundAWord", std::string(goodFile) + "tracks:\n  answer_max_bytes: large\n", std::nullopt,
         "tracks > answer_max_bytes"},
        {"TrackBoundsNotAMap", std::string(goodFile) + "tracks: 5\n", std::nullopt, "tracks"},
        {"MissingFile", std::nullopt, std::nullopt, nullptr, "': No such file or directory"},
        {"EmptyFile", std::string(""), std::nullopt, nullptr, "': the file holds no settings"},
        {"NotAMapping", std::string("- 1\n- 2\n"), std::nullopt, "rest_entry"},
        {"BadSyntax", std::string("rest_entry: [\n"), std::nullopt},
        {"NoVideoCollector", replaced(goodFile, "video_collector:\n  hls_segment_duration: 6\n", ""), std::nullopt,
         "video_collector"},
        {"PortAsAWord", replaced(goodFile, "rtsp_port: 554", "rtsp_port: many"), std::nullopt,
         "source_entry > video_server > rtsp_port"},
        {"EndpointPortOutOfRange", replaced(goodFile, "port: 8082", "port: 70000"), std::nullopt,
         "rest_entry > broadcast_server"},
        {"StoreLimitEmpty", replaced(goodFile, "video_store_limit: 2", "video_store_limit:"), std::nullopt,
         "cleanup_policy > video_store_limit"},
        {"MissingKeyInAMap", replaced(goodFile, "broadcast_port: 9001", "other: 9001"), std::nullopt,
         "source_entry > service > broadcast_port", "\": missing", {"source_entry > service > other"}},
        // A misspelt optional key leaves its bound at the default: said once, the file is used.
        {"MisspeltOptionalKey", replaced(goodFile, "port: 8082}\n", "port: 8082}\n  http_max_conections: 100\n"),
         goodSettings(), nullptr, nullptr, {"rest_entry > http_max_conections"}},
        // A misspelt required key: the unknown key and the missing one, and nothing of the file is used.
        {"MisspeltRequiredKey", replaced(goodFile, "hls_segment_duration: 6", "hls_segment_duraton: 6"), std::nullopt,
         "video_collector > hls_segment_duration", "\": missing", {"video_collector > hls_segment_duraton"}},
        {"UnknownSection", std::string(goodFile) + "feed_stores:\n  backlog_messages: 5000\n", goodSettings(), nullptr,
         nullptr, {"feed_stores"}},
        {"UnknownKeysInEndpointsAndParts",
         replaced(replaced(replaced(goodFile, "port: 8081}", "port: 8081, tls: true}"), "rtsp_protocols: \"tcp+udp\"}",
                           "rtsp_protocols: \"tcp+udp\", rtsp_path: x}"),
                  "db_store_limit: 1\n", "db_store_limit: 1\n  db_store_limits: 2\n")
             + "telemetry_store:\n  backlog_row: 10\n" + "tracks:\n  answer_max_byte: 5\n",
         goodSettings(), nullptr, nullptr,
         {"rest_entry > http_server > tls", "source_entry > video_server > rtsp_path", "cleanup_policy > db_store_limits",
          "telemetry_store > backlog_row", "tracks > answer_max_byte"}},
        {"MissingPortOfAnEndpoint", replaced(goodFile, "{host: \"127.0.0.1\", port: 8081}", "{host: \"127.0.0.1\", prt: 8081}"),
         std::nullopt, "rest_entry > http_server", "\": the key \"port\" is missing", {"rest_entry > http_server > prt"}},
    };
}

// The folder is a member, so each row gets a fresh one and no file of an earlier row can be picked
// up.
class SettingsFile : public ::testing::TestWithParam<FileCase>
{
protected:
    testsupport::WorkingFolder folder;
};

// Writes the row's file, loads it and checks the log as strictly as the result: the number of
// records of every severity is fixed, so an additional message fails a row too.
TEST_P(SettingsFile, IsReadWholeOrNotAtAll)
{
    const FileCase& testCase = GetParam();
    // loadConfig takes no path and reports '../etc/qel-archive.yaml', so this folder is the one it
    // reads only while the working directory lies directly below the root.
    const auto etc = folder.root() / "etc";
    std::filesystem::create_directories(etc);
    // Without content the folder exists and the file does not, which is what makes the MissingFile
    // row end in "No such file or directory".
    if (testCase.content) {
        // The stream is a temporary: it is flushed and closed at the end of the statement, before
        // loadConfig opens the file.
        std::ofstream(etc / "qel-archive.yaml") << *testCase.content;
    }
    // Created after the file is set up and before the load, so the counts below are about
    // loadConfig's own records.
    testsupport::LogCapture log;

    const std::optional<Settings> settings = loadConfig();

    // Every unknown key once, in the order of the file, whether the file is used or not.
    const auto warnings = log.messages(SeverityLevel::WARNING);
    // Has to stop the test on a mismatch, since the loop below indexes testCase.unknown by the
    // number of warnings.
    ASSERT_EQ(warnings.size(), testCase.unknown.size()) << log.dump();
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(warnings[i], "Unknown key \"" + testCase.unknown[i]
                                   + "\" in archive config '../etc/qel-archive.yaml': not used");
    }
    const auto errors = log.messages(SeverityLevel::ERROR);
    if (testCase.expected) {
        ASSERT_TRUE(settings) << log.dump();
        EXPECT_TRUE(*settings == *testCase.expected);
        // A file in use leaves nothing in the log but its unknown-key warnings, so a record of any
        // other severity is a failure.
        EXPECT_EQ(log.records().size(), testCase.unknown.size()) << log.dump();
        return;
    }
    EXPECT_FALSE(settings);
    ASSERT_EQ(errors.size(), 1u) << log.dump();
    // rfind with position 0 can match at the start only, so this asks whether the message begins
    // with the text.
    EXPECT_EQ(errors[0].rfind("Unable to load archive config '../etc/qel-archive.yaml': ", 0), 0u) << errors[0];
    // The file and its first invalid key are the cause an operator looks for: the one record of the failure.
    ASSERT_EQ(log.records().size(), 1u + testCase.unknown.size()) << log.dump();
    // The quote and colon in front close the file's path, and the quote and colon appended below
    // close the key's. For EndpointLeftEmpty the text sought ends in "rest_entry > http_server":
    // so a message naming a deeper key, such as one ending in "> host", does not match.
    const std::string named = "': invalid key \"";
    if (testCase.invalidKey != nullptr) {
        EXPECT_NE(errors[0].find(named + testCase.invalidKey + "\": "), std::string::npos) << errors[0];
    } else {
        // Rows such as MissingFile, EmptyFile and BadSyntax fail before a key is read, so a key in
        // their message would mislead.
        EXPECT_EQ(errors[0].find(named), std::string::npos) << errors[0];
    }
    if (testCase.reason != nullptr) {
        const std::string reason = testCase.reason;
        // Guards the subtraction below: with a message shorter than the reason the unsigned
        // difference would wrap, and substr would throw instead of reporting the text.
        ASSERT_GE(errors[0].size(), reason.size()) << errors[0];
        // Compares the end of the message. The reason "\": missing" starts with the quote that
        // closes the key, so nothing may stand between the key and the word.
        EXPECT_EQ(errors[0].substr(errors[0].size() - reason.size()), reason) << errors[0];
    }
}

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsFile, ::testing::ValuesIn(fileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Goes through real text with Dump and Load, not just through the node, so that quoting and number
// formats are covered. It also holds encode to the file's units: 48 hours must be written as 2
// days, or decode would multiply them by 24 again.
TEST(SettingsYaml, WrittenFormReadsBackTheSame)
{
    const Settings settings = goodSettings();
    const YAML::Node node = YAML::convert<Settings>::encode(settings);
    Settings back;
    ASSERT_TRUE(YAML::convert<Settings>::decode(YAML::Load(YAML::Dump(node)), back));
    EXPECT_TRUE(back == settings);
}

// The shipped file names every backlog bound with its default, and no byte bound holds less than its count bound's
// worth of ordinary messages of 1 KiB.
TEST(SettingsYaml, ShippedBacklogsAreTheDefaultsAndHoldTheirCountOfOrdinaryMessages)
{
    testsupport::WorkingFolder folder;
    const auto etc = folder.root() / "etc";
    std::filesystem::create_directories(etc);
    // QEL_DIST_ETC must be a string literal, because it is joined with the file name at compile
    // time.
    std::filesystem::copy_file(QEL_DIST_ETC "/qel-archive.yaml", etc / "qel-archive.yaml");
    testsupport::LogCapture log;
    const std::optional<Settings> loaded = loadConfig();
    ASSERT_TRUE(loaded) << log.dump();
    // An empty log also shows that the shipped file has no unknown key, as each would have left a
    // WARNING.
    ASSERT_TRUE(log.records().empty()) << log.dump();
    const Settings& shipped = *loaded;
    EXPECT_TRUE(shipped.feedStore == FeedStore{});
    EXPECT_TRUE(shipped.telemetryStore == TelemetryStoreBounds{});
    EXPECT_TRUE(shipped.tracks == TrackBounds{});
    // The file is parsed a second time without the reader, because Settings cannot tell a key
    // given at its default from one left out.
    const YAML::Node file = YAML::LoadFile((etc / "qel-archive.yaml").string());
    EXPECT_TRUE(file["feed_store"]["backlog_bytes"].IsDefined());
    EXPECT_TRUE(file["telemetry_store"]["backlog_rows"].IsDefined());
    EXPECT_TRUE(file["telemetry_store"]["backlog_bytes"].IsDefined());
    // A count bound of 120,000 messages, the least accepted below, asks for a byte bound of at
    // least 122,880,000. The 64-bit type keeps the products from overflowing.
    constexpr std::int64_t ordinaryMessage = 1024;
    EXPECT_GE(shipped.feedStore.backlogBytes, shipped.feedStore.backlogMessages * ordinaryMessage);
    EXPECT_GE(shipped.telemetryStore.backlogBytes, shipped.telemetryStore.backlogRows * ordinaryMessage);
    // Two minutes of a table locked while a source sends 1,000 messages a second wait whole.
    EXPECT_GE(shipped.feedStore.backlogMessages, 120000);
}

TEST(SettingsYaml, ReadFromNodeLeavesTheTargetAloneOnFailure)
{
    const YAML::Node node = YAML::Load("{a: 5, b: word}");
    // 7 is neither the value of "a" nor the 0 of an empty int, so any early write to the target
    // would show.
    int value = 7;
    EXPECT_THROW(YAML::readFromNode(node, "b", value), YAML::BadConversion);
    EXPECT_EQ(value, 7);
    // "c" is not in the map: the lookup gives an undefined node, which readFromNode turns into
    // InvalidNode before any conversion is tried.
    EXPECT_THROW(YAML::readFromNode(node, "c", value), YAML::InvalidNode);
    EXPECT_EQ(value, 7);
    // The counterpart of the two failures: a conversion that succeeds does reach the target.
    YAML::readFromNode(node, "a", value);
    EXPECT_EQ(value, 5);
}


// ----- the settings reference (docs/settings.md) --------------------------------------------------------------------

const char* const referencePage = "docs/settings.md";

// A key of the reference's table of the service's settings: its path, and whether the table calls it optional.
struct DocumentedKey
{
    std::string path;
    bool optional = false;
    // The cell as the page has it, words included; leadingNumber takes the number out of it where
    // a test needs one.
    std::string defaultText;
};

// The size is tested first because front() and back() are undefined on an empty cell; a single
// backtick is returned as it is.
std::string withoutBackticks(const std::string& cell)
{
    return cell.size() >= 2 && cell.front() == '`' && cell.back() == '`' ? cell.substr(1, cell.size() - 2) : cell;
}

// Reads the page's table into a map by path. Of the cells, the first is the path, the third the
// default and the fourth "required" or "optional". A row with fewer than five cells is reported
// and skipped, and of a path listed twice the first row is kept.
std::map<std::string, DocumentedKey> documentedKeys()
{
    std::map<std::string, DocumentedKey> keys;
    for (const auto& row : testsupport::docTableRows(referencePage, "| Key of qel-archive.yaml |")) {
        EXPECT_GE(row.size(), 5u) << (row.empty() ? std::string() : row[0]);
        if (row.size() < 5) {
            continue;
        }
        EXPECT_TRUE(row[3] == "required" || row[3] == "optional") << row[0] << ": " << row[3];
        const DocumentedKey key{withoutBackticks(row[0]), row[3] == "optional", row[2]};
        EXPECT_TRUE(keys.emplace(key.path, key).second) << "listed twice: " << key.path;
    }
    return keys;
}

// Gives the form the page and the log messages use: section "feed_store" with key
// "backlog_messages" is "feed_store > backlog_messages", and a key with an empty section stands
// alone.
std::string pathOf(const SettingsKey& key)
{
    return std::string(key.section).empty() ? std::string(key.key) : std::string(key.section) + " > " + key.key;
}

// The number a default cell starts with ("200,000 (200 s at ...)" gives 200000); none when it starts otherwise.
std::optional<long long> leadingNumber(const std::string& text)
{
    std::string digits;
    for (const char c : text) {
        // The cast is needed because isdigit is undefined for negative values, which the bytes of
        // non-ASCII characters are where char is signed.
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            digits += c;
        } else if (c != ',' || digits.empty()) {
            // A comma is passed over only after a digit. Units are not understood: "64 MiB" would
            // give 64, so a default has to be written out in the key's own unit to be comparable.
            break;
        }
    }
    return digits.empty() ? std::nullopt : std::optional<long long>(std::stoll(digits));
}

// Splits at " > ", three characters long. In "source_entry > service > http_port" the separators
// are at 12 and 22, so the parts start at 0, 15 and 25. The rest is appended after the loop, so
// there is at least one part and back() is valid.
std::vector<std::string> pathParts(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at = path.find(" > "); at != std::string::npos; at = path.find(" > ", from)) {
        parts.push_back(path.substr(from, at - from));
        from = at + 3;
    }
    parts.push_back(path.substr(from));
    return parts;
}

// Every key path of a settings file, outer keys before their inner ones, in the file's order.
void collectPaths(const YAML::Node& node, const std::string& prefix, std::vector<std::string>& paths)
{
    // Ends the recursion: a scalar, a list or a section left empty has its own path listed by the
    // caller and adds none below it.
    if (!node.IsMap()) {
        return;
    }
    for (const auto& entry : node) {
        const std::string path = prefix.empty() ? entry.first.Scalar() : prefix + " > " + entry.first.Scalar();
        paths.push_back(path);
        collectPaths(entry.second, path, paths);
    }
}

class SettingsReference : public ::testing::Test
{
protected:
    // Loads the text as the settings file of a working folder of its own.
    std::optional<Settings> load(const std::string& text, testsupport::LogCapture& log)
    {
        // The folder lives for this call only, so a caller may load many texts in turn without one
        // finding another's file.
        testsupport::WorkingFolder folder;
        std::filesystem::create_directories(folder.root() / "etc");
        std::ofstream(folder.root() / "etc" / "qel-archive.yaml") << text;
        // The capture is the caller's and is reused in loops; clearing it just before the load
        // leaves the records of the latest load to look at.
        log.clear();
        return loadConfig();
    }

    // A file that cannot be opened gives an empty text, which loads as no settings and so stops
    // the calling test at its first assertion.
    static std::string shippedText()
    {
        std::ifstream file(QEL_DIST_ETC "/qel-archive.yaml");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
};

// The reference lists every key the reader takes, no other, each optional exactly when the reader takes it so: a key
// added to the reader (which must list it, or name it unknown) and not to the page fails here.
TEST_F(SettingsReference, ListsEveryKeyTheReaderTakes)
{
    // Both sides are gathered into maps by path, so the order of the page and of settingsKeys()
    // does not matter, while a differing optional flag counts as much as a missing key.
    std::map<std::string, bool> read;
    for (const SettingsKey& key : settingsKeys()) {
        EXPECT_TRUE(read.emplace(pathOf(key), key.optional).second) << "the reader lists twice: " << pathOf(key);
    }
    std::map<std::string, bool> documented;
    for (const auto& [path, key] : documentedKeys()) {
        documented.emplace(path, key.optional);
    }
    ASSERT_FALSE(documented.empty()) << referencePage << " has no table of the keys of qel-archive.yaml";
    EXPECT_EQ(documented, read);
}

// Each key of the shipped file left out alone: an optional one keeps what the shipped file gives (the shipped values
// are the defaults), a required one fails the file naming it as missing.
TEST_F(SettingsReference, EachKeyOfTheShippedFileLeftOutAloneDoesWhatThePageSays)
{
    const auto documented = documentedKeys();
    testsupport::LogCapture log;
    const std::optional<Settings> shipped = load(shippedText(), log);
    ASSERT_TRUE(shipped) << log.dump();
    std::vector<std::string> paths;
    // Sections are listed along with their keys, so a whole section such as "feed_store" is left
    // out in its turn as well.
    collectPaths(YAML::Load(shippedText()), "", paths);
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths) {
        const auto entry = documented.find(path);
        ASSERT_NE(entry, documented.end()) << "the shipped file's key " << path << " is not in " << referencePage;
        // Parsed anew for each path: a YAML::Node is a handle to shared data, so removing a key
        // from a copy would remove it for all later rounds too.
        YAML::Node root = YAML::Load(shippedText());
        const std::vector<std::string> parts = pathParts(path);
        YAML::Node holder = root;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            // reset points the handle at the inner node. A plain assignment would instead replace
            // the content of the node held, and so overwrite the tree under root. For "rest_entry
            // > http_server > port" holder moves from root to rest_entry to http_server, and
            // "port" is removed there.
            holder.reset(holder[parts[i]]);
        }
        ASSERT_TRUE(holder.remove(parts.back())) << path;

        const std::optional<Settings> without = load(YAML::Dump(root), log);

        if (entry->second.optional) {
            ASSERT_TRUE(without) << path << ": " << log.dump();
            // Can hold only if the shipped file gives each optional key its default, so a changed
            // value in the shipped file fails here too.
            EXPECT_TRUE(*without == *shipped) << path;
            EXPECT_TRUE(log.records().empty()) << path << ": " << log.dump();
        } else {
            EXPECT_FALSE(without) << path;
            const auto errors = log.messages(SeverityLevel::ERROR);
            ASSERT_EQ(errors.size(), 1u) << path << ": " << log.dump();
            // An endpoint's reader names its own key after the endpoint's path.
            EXPECT_TRUE(errors[0].find("invalid key \"" + path + "\": missing") != std::string::npos
                        || errors[0].find("the key \"" + parts.back() + "\" is missing") != std::string::npos)
                << path << ": " << errors[0];
        }
    }
}

// An optional key given at the default the page names reads as the key left out.
TEST_F(SettingsReference, DefaultsThePageNamesAreTheReadersOwn)
{
    testsupport::LogCapture log;
    // goodFile leaves out bounds such as http_max_connections, so this result holds the reader's
    // own defaults for them.
    const std::optional<Settings> without = load(goodFile, log);
    ASSERT_TRUE(without) << log.dump();
    int checked = 0;
    for (const auto& [path, key] : documentedKeys()) {
        const std::optional<long long> value = leadingNumber(key.defaultText);
        // Required keys have no default to compare, and an optional key whose cell does not start
        // with a number, as a section's may not, cannot be set to one.
        if (!key.optional || !value) {
            continue;
        }
        YAML::Node root = YAML::Load(goodFile);
        const std::vector<std::string> parts = pathParts(path);
        YAML::Node holder = root;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            // goodFile has no section such as "tracks", so an empty map is put in for the key to
            // go into. An existing section is kept with its other keys, which the load still
            // needs.
            if (!holder[parts[i]].IsMap()) {
                holder[parts[i]] = YAML::Node(YAML::NodeType::Map);
            }
            holder.reset(holder[parts[i]]);
        }
        holder[parts.back()] = *value;

        const std::optional<Settings> given = load(YAML::Dump(root), log);

        ASSERT_TRUE(given) << path << " = " << *value << ": " << log.dump();
        EXPECT_TRUE(*given == *without) << path << ": the page's default " << *value << " is not the reader's";
        ++checked;
    }
    // Keeps the test from passing on an empty loop, as when the cells are reworded so that they no
    // longer start with a number.
    EXPECT_GE(checked, 18) << "the page names too few defaults as numbers";
}

} // namespace settings_test
} // namespace qel::archive::server::tests
