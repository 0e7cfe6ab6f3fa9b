/*
 * Runs the archive service as a process of its own, inside a tree of settings and cache files made
 * for the test, and judges it by its log, exit code, HTTP answers, push frames and stored data.
 * The parameterised start-up tests change one thing in a prepared tree and compare what the
 * service logs and how it ends. The fixtures from RunningService on also put a fake device behind
 * the service; a test writes the tree with prepare(), adjusts it, and then starts the process,
 * since settings have to be on disk by then. ServiceOutage takes the database away from a running
 * service, WholeService adds a camera and reads back what was recorded, and RunningServiceSources
 * adds and removes sources. ArchiveReader looks into the database through a connection of the
 * test's own, so stored rows are checked without asking the service.
 */
#include "ServiceRuntime.h"

#include "FakeDeviceService.h"
#include "httpconnector/HtpasswdAuthStorage.h"
#include "httpconnector/Httplib.h"
#include "testsupport/ApiCall.h"
#include "testsupport/DocText.h"
#include "testsupport/PrivatePostgres.h"
#include "testsupport/RtspTestServer.h"
#include "testsupport/WaitUntil.h"
#include "core/tracks/Track.h"
#include "core/tracks/TrackId.h"
#include "core/tracks/TrackPoint.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QTcpServer>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace service_api_test {

namespace fs = std::filesystem;
using fake_device_service::Answer;
using fake_device_service::FakeDeviceService;
using qel::archive::servicetest::lineOf;
using qel::archive::servicetest::RuntimeTree;
using qel::archive::servicetest::ServiceProcess;
using namespace std::chrono_literals;

using testsupport::waitUntil;

int freePort()
{
    return qel::archive::servicetest::freeListeningPort();
}

// A body that is no JSON, or whose top level is not an object, gives an empty object rather than
// an error. Chained value() calls on the result then yield empty values, and
// AnswersEveryPathWithItsStatus uses the emptiness to tell a plain-text answer from a JSON one.
QJsonObject parse(const std::string& body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

std::string env(const char* name)
{
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    // Unset and set-but-empty look the same to callers, which is what the skip checks on
    // QEL_TEST_PG_HOST rely on.
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The addresses one run of the service uses. The same object is written into the settings and then
// read by the test for its clients and expected log texts, so a change made after the settings
// were written has to be written again.
struct Endpoints
{
    std::string httpHost = "127.0.0.1";
    // The initialiser runs for each new Endpoints, so every test asks for its ports anew instead
    // of sharing one pair chosen when the program started.
    int httpPort = freePort();
    std::string pushHost = "127.0.0.1";
    int pushPort = freePort();
    // The start-up cases keep this value, as they add no source and so give the service no device
    // to ask. RunningService::SetUp puts the fake device's ports here, which has to happen before
    // prepare() writes them out.
    int deviceHttpPort = 1;
    int deviceFeedPort = 1;
};

void writeServiceSettings(const RuntimeTree& tree, const Endpoints& endpoints)
{
    // Writes the whole settings file, so calling it again replaces edits made to the file in
    // between. The hosts stand in quotes so that an empty one stays an empty YAML string; without
    // them the value would read as null, and the empty-host cases would test something else.
    tree.writeEtc("qel-archive.yaml",
                  "rest_entry:\n"
                  "  http_server: {host: \"" + endpoints.httpHost + "\", port: " + std::to_string(endpoints.httpPort)
                      + "}\n"
                        "  broadcast_server: {host: \"" + endpoints.pushHost + "\", port: "
                      + std::to_string(endpoints.pushPort)
                      + "}\n"
                        "source_entry:\n"
                        "  service: {http_port: " + std::to_string(endpoints.deviceHttpPort)
                      + ", broadcast_port: " + std::to_string(endpoints.deviceFeedPort)
                      + "}\n"
                        "  video_server: {http_port: 8090, rtsp_port: 554, rtsp_protocols: \"tcp\"}\n"
                        "cleanup_policy:\n"
                        "  video_cleanup_period: 1\n  video_store_limit: 30\n  video_store_reserve: 2\n"
                        "  db_cleanup_period: 24\n  db_store_limit: 90\n"
                        "video_collector:\n  hls_segment_duration: 2\n");
}

// Kept as constants because each is needed twice: hashed into the user file by writeUsers and sent
// in the clear by curlLogin.
const char* const adminPassword = "admin-Pw-7";
const char* const operatorPassword = "operator-Pw-8";

void writeUsers(const RuntimeTree& tree)
{
    // One "name:hash" line per user. The second argument of apr1Md5 is the salt with its "$apr1$"
    // mark; since the salts are fixed, the file is the same in each run.
    // FirstStartWithoutHlsFolderServesTheFilesOfASourceAddedLater searches answers for that mark
    // to see whether the file leaked out.
    tree.writeEtc("qel-archive-passwd.conf",
                  "admin:" + http::HtpasswdAuthStorage::apr1Md5(adminPassword, "$apr1$Qw3rTy7u$").toStdString() + "\n"
                      + "operator:"
                      + http::HtpasswdAuthStorage::apr1Md5(operatorPassword, "$apr1$Zx8cVb2n$").toStdString() + "\n");
}

// A tree the service runs in: shipped defaults, the tests' log, SQLite, users, free ports.
void prepare(const RuntimeTree& tree, const Endpoints& endpoints)
{
    // The defaults go first, so that the files written after them win where both have the same
    // name.
    tree.copyShippedDefaults();
    tree.writeTestLogSettings();
    tree.writeSqliteSettings();
    writeServiceSettings(tree, endpoints);
    writeUsers(tree);
}

// ----- start-up refused ----------------------------------------------------------------------------------

// A change a start-up case makes to the prepared tree and its endpoints.
using TreeChange = std::function<void(const RuntimeTree&, Endpoints&)>;

// The tree of a start-up case: prepared, changed as the case says, and the port it holds (0 none, 1 the HTTP port,
// 2 the push port) taken by the holder; false when the port could not be taken.
bool prepareCase(const RuntimeTree& tree, Endpoints& endpoints, const TreeChange& change, int hold, QTcpServer& holder)
{
    // Both the tree and the endpoints belong to the caller, as does the holder: the port is taken
    // for as long as the caller keeps the holder alive, so it has to outlive the service process.
    prepare(tree, endpoints);
    // Runs after prepare(), so a case may delete or overwrite a file that is already there. It
    // gets the endpoints by reference: what it changes in them is seen by the listen() below and
    // later by the expected texts.
    change(tree, endpoints);
    // With hold 0 the expression is true at once and the holder is never touched. Listening comes
    // last because a case may have changed the port numbers first.
    return hold == 0
           || holder.listen(QHostAddress::LocalHost,
                            static_cast<quint16>(hold == 1 ? endpoints.httpPort : endpoints.pushPort));
}

// One reason for the service to refuse its start. A case is made of functions rather than finished
// strings because the ports are known only when the test has built its Endpoints, long after the
// table of cases was written down.
struct RefusalCase
{
    const char* name;
    TreeChange change;
    // Holds a port of the service while it starts: 0 none, 1 the HTTP port, 2 the push port.
    int hold;
    // Gives the text the log must hold, from the endpoints as the case left them. It may be just
    // the beginning of the message, since it is searched for within a line.
    std::function<std::string(const Endpoints&)> logged;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a case
// would be shown as the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* stream)
{
    *stream << c.name;
}

// Holds no state: the tree, the ports and the process are locals of the test body, so cases cannot
// influence one another.
class ServiceStartRefused : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(ServiceStartRefused, EndsWithOneAndSaysWhy)
{
    const RefusalCase& c = GetParam();
    RuntimeTree tree;
    Endpoints endpoints;
    QTcpServer holder;
    // The holder is declared before the process below, so it is destroyed after it and keeps the
    // port taken for the whole run.
    ASSERT_TRUE(prepareCase(tree, endpoints, c.change, c.hold, holder));
    ServiceProcess service(tree);
    ASSERT_TRUE(service.run({}, 60s)) << service.standardError().toStdString();
    // Checked apart from the code, because QProcess gives a meaningful exit code only for a
    // process that did not crash.
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 1) << service.standardError().toStdString();
    const std::string log = tree.logText();
    // lineOf gives the index of a line, or npos when there is none, so the indices below can be
    // compared to prove the order of records.
    const auto cause = lineOf(log, c.logged(endpoints));
    // Has to be fatal: causes.front() further down needs at least one matching line.
    ASSERT_NE(cause, std::string::npos) << log;
    // Above the level an operator filters on, whichever part refused.
    const std::vector<std::string> causes = qel::archive::servicetest::linesWith(log, c.logged(endpoints));
    // rfind with position 0 looks only at the start of the line, so this asks whether the line
    // begins with the level's tag.
    EXPECT_TRUE(causes.front().rfind("[ERROR]", 0) == 0 || causes.front().rfind("[FATAL]", 0) == 0) << causes.front();
    // The cause is told once, in the operator's terms: no second record of it, no type of the code's own.
    EXPECT_EQ(causes.size(), 1U) << log;
    EXPECT_EQ(log.find("exception::"), std::string::npos) << log;
    EXPECT_EQ(log.find("boost::"), std::string::npos) << log;
    // These words stand in the malformed line that UserFileWithALineNotAUser writes. The refusal
    // may tell the number of such a line but not its content, which could hold part of a password.
    // In the other cases the words appear nowhere.
    EXPECT_EQ(log.find("secret words"), std::string::npos) << log;
    EXPECT_EQ(lineOf(log, "Service is running"), std::string::npos) << log;
    // Taken down in order: the collectors still stop, and the stop's last record is the log's last line.
    EXPECT_NE(lineOf(log, "Stopping collectors and collectors threads"), std::string::npos) << log;
    // A missing record gives npos, the largest value. The first comparison below would then still
    // hold, but the second one would not, so both together also prove that this record exists.
    const auto stopping = lineOf(log, "Service stopping: the start failed");
    EXPECT_LT(cause, stopping) << log;
    EXPECT_LT(stopping, lineOf(log, "Stopping collectors and collectors threads")) << log;
    // An empty text is found in every line, so linesWith counts the whole log here. With 12 lines
    // the last has index 11, and 11 + 1 is 12. If the record were missing, npos + 1 would wrap to
    // 0 and differ from the count.
    EXPECT_EQ(lineOf(log, "Service stopped, exit code 1") + 1,
              qel::archive::servicetest::linesWith(log, "").size())
        << log;
}

// Each row gives the change, the port held and the expected text, and its name becomes the last
// part of the test's name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceStartRefused,
    ::testing::Values(
        RefusalCase{"HttpPortTaken", [](const RuntimeTree&, Endpoints&) {}, 1,
                    [](const Endpoints& e) { return "Can't listen host: 127.0.0.1 port: " + std::to_string(e.httpPort); }},
        RefusalCase{"PushPortTaken", [](const RuntimeTree&, Endpoints&) {}, 2,
                    [](const Endpoints& e) {
                        // Carries the system's reason as well, so a message that tells just host
                        // and port is not enough for the push server.
                        return "Can't listen host: 127.0.0.1 port: " + std::to_string(e.pushPort)
                            + ": Address already in use";
                    }},
        RefusalCase{"BrokenApiDescription",
                    [](const RuntimeTree& tree, Endpoints&) { tree.writeEtc("qel-archive-api.json", "{\"get_version\":"); },
                    0, [](const Endpoints&) { return std::string("Can't load the API description '../etc/qel-archive-api.json'"); }},
        RefusalCase{"MissingApiDescription",
                    [](const RuntimeTree& tree, Endpoints&) { fs::remove(tree.etc() / "qel-archive-api.json"); }, 0,
                    [](const Endpoints&) {
                        return std::string(
                            "Can't load the API description '../etc/qel-archive-api.json': No such file or directory");
                    }},
        RefusalCase{"ApiDescriptionWithoutAMethod",
                    [](const RuntimeTree& tree, Endpoints&) {
                        // Valid JSON that describes one method and leaves out the rest. This shows
                        // that the service compares the description with the methods it serves,
                        // and does not stop at reading the file.
                        tree.writeEtc("qel-archive-api.json",
                                      R"({"get_version": {"method": "GET", "permissions": {"groups": ["ADMIN"]}}})");
                    },
                    0, [](const Endpoints&) {
                        return std::string("Can't load the API description '../etc/qel-archive-api.json': it does not "
                                           "describe 'tracks/set_confirmation' with the method the service serves it "
                                           "with");
                    }},
        RefusalCase{"EmptyHttpHost",
                    [](const RuntimeTree& tree, Endpoints& e) {
                        // prepare() has already written the settings, so changing the endpoint
                        // alone would not reach the service; the file is written once more with
                        // the new value.
                        e.httpHost = "";
                        writeServiceSettings(tree, e);
                    },
                    0, [](const Endpoints& e) { return "Can't listen host:  port: " + std::to_string(e.httpPort); }},
        RefusalCase{"HttpPortZero",
                    [](const RuntimeTree& tree, Endpoints& e) {
                        // To the socket interface port 0 means "any free port". A service that
                        // accepted it would listen where no client could know, so this must end as
                        // a refusal like a port that is taken.
                        e.httpPort = 0;
                        writeServiceSettings(tree, e);
                    },
                    0, [](const Endpoints&) { return std::string("Can't listen host: 127.0.0.1 port: 0"); }},
        RefusalCase{"EmptyPushHost",
                    [](const RuntimeTree& tree, Endpoints& e) {
                        e.pushHost = "";
                        writeServiceSettings(tree, e);
                    },
                    0, [](const Endpoints& e) { return "Can't listen host:  port: " + std::to_string(e.pushPort); }},
        RefusalCase{"MissingUserFile",
                    [](const RuntimeTree& tree, Endpoints&) { fs::remove(tree.etc() / "qel-archive-passwd.conf"); }, 0,
                    [](const Endpoints&) {
                        return std::string(
                            "Can't read the user file '../etc/qel-archive-passwd.conf': No such file or directory");
                    }},
        RefusalCase{"UserFileWithALineNotAUser",
                    [](const RuntimeTree& tree, Endpoints&) {
                        tree.writeEtc("qel-archive-passwd.conf", "# users\nadmin:$6$salt$hash\noperator secret words\n");
                    },
                    0,
                    [](const Endpoints&) {
                        return std::string(
                            "Can't read the user file '../etc/qel-archive-passwd.conf': line 3 is not \"name:hash\"");
                    }}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// ----- wrong settings -------------------------------------------------------------------------------------

// The text of a file below the tree's root.
std::string fileText(const fs::path& file)
{
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(file);
    // The extra parentheses around the first iterator keep the compiler from reading such an
    // expression as a function declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tree's settings file with one text replaced.
void replaceInEtc(const RuntimeTree& tree, const std::string& name, const std::string& from, const std::string& to)
{
    // Replaces the first occurrence alone, so the text given has to be long enough to hit the
    // intended place.
    std::string text = fileText(tree.etc() / name);
    const auto at = text.find(from);
    // Throws instead of writing the file back unchanged. Otherwise, after a change to the
    // settings' wording, a case would go on with correct settings and report a misleading result.
    if (at == std::string::npos)
    {
        throw std::runtime_error(name + " holds no " + from);
    }
    text.replace(at, from.size(), to);
    tree.writeEtc(name, text);
}

// One fault in the settings or surroundings, with the full list of records it may raise. Unlike
// RefusalCase, which looks for one text, a case here fails on any further warning or error.
struct WrongSettingsCase
{
    const char* name;
    TreeChange change;
    // Holds a port of the service while it starts: 0 none, 1 the HTTP port, 2 the push port.
    int hold;
    // The service runs (and is stopped with SIGTERM), or ends by itself with exit code 1.
    bool runs;
    // Every WARNING, ERROR and FATAL record of the run, in order: each line holds its text.
    std::function<std::vector<std::string>(const Endpoints&)> records;
};

// Gives GoogleTest the case's name to print instead of the struct's bytes.
void PrintTo(const WrongSettingsCase& c, std::ostream* stream)
{
    *stream << c.name;
}

// Without state of its own, as the tree and the process are made in the test body.
class ServiceWrongSettings : public ::testing::TestWithParam<WrongSettingsCase>
{
};

// A wrong setting is said once, with what an operator needs to mend it, and nothing else is said of it: no record
// about settings the service then did not have, nor of a driver the file did not name.
TEST_P(ServiceWrongSettings, SaysWhatIsWrongOnceAndNothingElse)
{
    const WrongSettingsCase& c = GetParam();
    RuntimeTree tree;
    Endpoints endpoints;
    QTcpServer holder;
    ASSERT_TRUE(prepareCase(tree, endpoints, c.change, c.hold, holder));
    // A stored, empty source list: its first-start WARNING is no part of these runs.
    tree.writeFile("cache/qel-archive_sources.json", R"({"sources": []})");
    ServiceProcess service(tree);
    ASSERT_TRUE(service.start());
    // A case that runs is stopped only after the running record was seen, so that the log covers a
    // complete start; a signal sent earlier could cut off the very records the case counts. A case
    // that does not run needs no signal, and both kinds then wait for the exit below.
    if (c.runs)
    {
        ASSERT_TRUE(service.waitForError(QStringLiteral("Service is running"))) << tree.logText();
        service.signal(SIGTERM);
    }
    ASSERT_TRUE(service.waitForExit()) << tree.logText();
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), c.runs ? 0 : 1) << tree.logText();

    const std::string log = tree.logText();
    // Collects the raised records in log order. Only lines that begin with a level's tag count, so
    // the second line of a record that spans several would not be taken for another record.
    std::vector<std::string> raised;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("[WARNING]", 0) == 0 || line.rfind("[ERROR]", 0) == 0 || line.rfind("[FATAL]", 0) == 0)
        {
            raised.push_back(line);
        }
    }
    const std::vector<std::string> expected = c.records(endpoints);
    // Has to be fatal, since the loop below reads raised[i] for each expected index. Equal counts
    // are also what proves that nothing else was said.
    ASSERT_EQ(raised.size(), expected.size()) << log;
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        // Compares position by position, so the order of the records matters too. The expected
        // text may stand anywhere in the line.
        EXPECT_NE(raised[i].find(expected[i]), std::string::npos) << expected[i] << "\n" << log;
    }
    if (!c.runs)
    {
        EXPECT_EQ(lineOf(log, "Service is running"), std::string::npos) << log;
    }
}

// Names relative to the tree's etc folder, as writeEtc and replaceInEtc take them.
const char* const serviceFile = "qel-archive.yaml";
const char* const dbFile = "qel-archive-db.yaml";

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceWrongSettings,
    ::testing::Values(
        WrongSettingsCase{"MisspeltOptionalKey",
                          [](const RuntimeTree& tree, Endpoints&) {
                              // The new key goes in just before "source_entry:" with two spaces of
                              // indentation. In YAML that makes it a member of rest_entry, which
                              // is why the expected record names it "rest_entry >
                              // http_max_conections".
                              replaceInEtc(tree, serviceFile, "source_entry:\n", "  http_max_conections: 100\nsource_entry:\n");
                          },
                          0, true,
                          [](const Endpoints&) {
                              return std::vector<std::string>{
                                  "[WARNING] [loadConfig] Unknown key \"rest_entry > http_max_conections\" in archive "
                                  "config '../etc/qel-archive.yaml': not used"};
                          }},
        WrongSettingsCase{"MisspeltRequiredKey",
                          [](const RuntimeTree& tree, Endpoints&) {
                              // Renaming a required key is two faults at once: the new name is
                              // unknown, which gives the WARNING, and the old one is missing,
                              // which gives the ERROR and ends the start. The list expects them in
                              // that order.
                              replaceInEtc(tree, serviceFile, "hls_segment_duration:", "hls_segment_duraton:");
                          },
                          0, false,
                          [](const Endpoints&) {
                              return std::vector<std::string>{
                                  "[WARNING] [loadConfig] Unknown key \"video_collector > hls_segment_duraton\" in "
                                  "archive config '../etc/qel-archive.yaml': not used",
                                  "[ERROR] [loadConfig] Unable to load archive config '../etc/qel-archive.yaml': invalid "
                                  "key \"video_collector > hls_segment_duration\": missing"};
                          }},
        WrongSettingsCase{"NoSettingsFile",
                          [](const RuntimeTree& tree, Endpoints&) { fs::remove(tree.etc() / serviceFile); }, 0, false,
                          [](const Endpoints&) {
                              return std::vector<std::string>{"[ERROR] [loadConfig] Unable to load archive config "
                                                              "'../etc/qel-archive.yaml': No such file or directory"};
                          }},
        WrongSettingsCase{"HttpPortTaken", [](const RuntimeTree&, Endpoints&) {}, 1, false,
                          [](const Endpoints& e) {
                              // The same fault as in the refusal cases, here with the full text
                              // and with the proof that no second WARNING, ERROR or FATAL goes
                              // with it.
                              return std::vector<std::string>{"[FATAL] [listen] Can't listen host: 127.0.0.1 port: "
                                                              + std::to_string(e.httpPort)
                                                              + ": Address already in use"};
                          }},
        WrongSettingsCase{"PushPortTaken", [](const RuntimeTree&, Endpoints&) {}, 2, false,
                          [](const Endpoints& e) {
                              // The number and the words in brackets are Qt's own socket error;
                              // the part after them is the service's, with host, port and the
                              // system's reason.
                              return std::vector<std::string>{
                                  "[ERROR] [listenHere] Websocket server listen failed with 8 (The bound address is "
                                  "already in use): Can't listen host: 127.0.0.1 port: "
                                  + std::to_string(e.pushPort) + ": Address already in use"};
                          }},
        WrongSettingsCase{"UnknownDriver",
                          [](const RuntimeTree& tree, Endpoints&) {
                              // The expected record lists the drivers that are known, and nothing
                              // about the missing server settings of a driver that the file did
                              // not name.
                              replaceInEtc(tree, dbFile, "driver: sqlite", "driver: mysql");
                          },
                          0, false,
                          [](const Endpoints&) {
                              return std::vector<std::string>{
                                  "[ERROR] [loadSettings] Unable to load archive db configs '../etc/qel-archive-db.yaml': "
                                  "invalid key \"driver\": 'mysql' is not a known driver (known: \"postgres\", "
                                  "\"sqlite\")"};
                          }},
        WrongSettingsCase{"MisspeltDatabaseKey",
                          [](const RuntimeTree& tree, Endpoints&) { tree.writeEtc(dbFile, "driver: sqlite\nfiel: a.db\n"); },
                          0, false,
                          [](const Endpoints&) {
                              // As with the required key above: the unknown name is a warning, the
                              // absence of "file" is the error that ends the start.
                              return std::vector<std::string>{
                                  "[WARNING] [loadSettings] Unknown key \"fiel\" in archive db configs "
                                  "'../etc/qel-archive-db.yaml': not used",
                                  "[ERROR] [loadSettings] Unable to load archive db configs '../etc/qel-archive-db.yaml': "
                                  "invalid key \"file\": missing"};
                          }},
        WrongSettingsCase{"UnknownDatabaseKey",
                          [](const RuntimeTree& tree, Endpoints&) {
                              // All required keys are there and one more is unknown, so the
                              // service only warns and runs.
                              tree.writeEtc(dbFile, "driver: sqlite\nfile: archive.db\njournal: wal\n");
                          },
                          0, true,
                          [](const Endpoints&) {
                              return std::vector<std::string>{"[WARNING] [loadSettings] Unknown key \"journal\" in "
                                                              "archive db configs '../etc/qel-archive-db.yaml': not used"};
                          }},
        WrongSettingsCase{"SqliteFileNotADatabase",
                          [](const RuntimeTree& tree, Endpoints&) {
                              // Filled with bytes that lack SQLite's file header. An empty file
                              // would not do, because SQLite takes one of zero length for a new
                              // database. The name is the one in the expected record, so the
                              // service meets this file instead of making its own.
                              tree.writeFile("cache/archive.db", std::string(4096, 'x'));
                          },
                          0, false,
                          [](const Endpoints&) {
                              return std::vector<std::string>{
                                  "[ERROR] [reportFailedOpen] Can't open SQLite db: ../cache/archive.db error: file is not "
                                  "a database",
                                  "[ERROR] [initDb] Error during connecting to database"};
                          }},
        WrongSettingsCase{"SqliteFolderMissing",
                          [](const RuntimeTree& tree, Endpoints&) { tree.writeSqliteSettings("no-folder/archive.db"); },
                          0, false,
                          [](const Endpoints&) {
                              // SQLite creates a missing file but not a missing folder, so opening
                              // fails here. The first record names the path and the reason, the
                              // second the step of the start that failed because of it.
                              return std::vector<std::string>{
                                  "[ERROR] [reportFailedOpen] Can't open SQLite db: ../cache/no-folder/archive.db error: "
                                  "unable to open database file Error opening database: No such file or directory",
                                  "[ERROR] [initDb] Error during connecting to database"};
                          }}),
    [](const ::testing::TestParamInfo<WrongSettingsCase>& info) { return std::string(info.param.name); });

// ----- the running service -------------------------------------------------------------------------------

class RunningService : public ::testing::Test
{
protected:
    // Gives the fake device the answers the service needs to add it as a source: a login with two
    // tokens, a device id, and an empty camera list. The id "radar7" comes back in folder names,
    // playlist requests and log texts of the tests below, so changing it here means changing it
    // there.
    void SetUp() override
    {
        fake.setAnswer("login", {200,
                                 R"({"access_token":{"value":"device-access","secs_from_epoch":)" + later()
                                     + R"(},"refresh_token":{"value":"device-refresh","secs_from_epoch":)" + later()
                                     + "}}",
                                 "application/json"});
        fake.setAnswer("device/get_device_id", {200, R"({"id":"radar7"})", "application/json"});
        fake.setAnswer("cameras/find_all", {200, R"({"cameras":[]})", "application/json"});
        // prepare() writes these ports into the settings, so each test calls it after this.
        endpoints.deviceHttpPort = fake.httpEndpoint().port;
        endpoints.deviceFeedPort = fake.feedEndpoint().port;
    }

    // Needs a tree that prepare() has filled. The ASSERTs return from this function alone, so
    // callers wrap it in ASSERT_NO_FATAL_FAILURE to end the test as well.
    void startService()
    {
        service = std::make_unique<ServiceProcess>(tree);
        ASSERT_TRUE(service->start());
        ASSERT_TRUE(service->waitForError(QStringLiteral("Service is running"))) << service->standardError().toStdString();
        // Made after the running record, and shared by all calls of a test, so a read time-out set
        // on it lasts to the test's end.
        client = std::make_unique<httplib::Client>("127.0.0.1", endpoints.httpPort);
    }

    // The service started, and the admin's token in admin.
    void startServiceAsAdmin(std::string& admin)
    {
        // The token is handed out through the reference because fatal assertions may be used only
        // in functions that return nothing.
        ASSERT_NO_FATAL_FAILURE(startService());
        admin = curlLogin("admin", adminPassword);
        ASSERT_FALSE(admin.empty());
    }

    // Stops the service a test left running and expects a clean end, so each of these tests checks
    // the shutdown too. A test that stopped the process itself, was skipped, or failed before the
    // start finds nothing to do here.
    void TearDown() override
    {
        if (service && service->running())
        {
            service->signal(SIGTERM);
            EXPECT_TRUE(service->waitForExit());
            EXPECT_EQ(service->exitCode(), 0) << service->standardError().toStdString();
        }
    }

    static std::string later()
    {
        // One hour ahead, in seconds since the epoch, as the fake's tokens state their end. That
        // is well beyond a test's length, so no token expires during one.
        return std::to_string(QDateTime::currentSecsSinceEpoch() + 3600);
    }

    // Through curl, as an operator's script logs in.
    std::string curlLogin(const std::string& user, const std::string& password)
    {
        // The option -u sends the name and password as HTTP Basic credentials, and -s keeps
        // progress output away. When anything goes wrong, from a curl that is not installed to a
        // refused login, the chain of value() calls ends in an empty string, which callers check
        // for.
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-s"), QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-u"),
                    QString::fromStdString(user + ":" + password),
                    QStringLiteral("http://127.0.0.1:%1/api/v1/login").arg(endpoints.httpPort)});
        EXPECT_TRUE(curl.waitForFinished(30000));
        return parse(curl.readAllStandardOutput().toStdString())
            .value(QStringLiteral("access_token"))
            .toObject()
            .value(QStringLiteral("value"))
            .toString()
            .toStdString();
    }

    httplib::Result call(const std::string& method, const std::string& path, const std::string& token,
                         const std::string& body = "{}")
    {
        // The default body is an empty object, also for GET. The result is false when no answer
        // came at all, so tests check it before they read the status.
        return testsupport::apiCall(*client, method, path, token, body);
    }

    // While the test holds the archive, both kinds of query answer 503 with the server's text.
    void expectDatabaseUnavailable(const std::string& token)
    {
        // The service gives up only after its lock wait or the driver's busy wait.
        client->set_read_timeout(std::chrono::seconds(90));
        // One path for the tracks and one for the telemetry. The PostgreSQL test locks exactly the
        // two tables named for these, so both have to meet a lock.
        for (const char* path : {"provider/find_tracks", "provider/find_telemetries"})
        {
            const auto locked = call("POST", path, token);
            ASSERT_TRUE(locked) << path;
            EXPECT_EQ(locked->status, 503) << path << ": " << locked->body;
            EXPECT_EQ(locked->body, "Database unavailable") << path;
        }
    }

    // Members are destroyed in reverse order: first the client, then the process, then the tree
    // and last the fake device. So the files and the device outlast the service that uses them.
    FakeDeviceService fake;
    RuntimeTree tree;
    Endpoints endpoints;
    std::unique_ptr<ServiceProcess> service;
    std::unique_ptr<httplib::Client> client;
};

// One request and its expected answer. The user is a word, not a token, since tokens exist only
// after the service has started and the logins were made.
struct AnswerCase
{
    const char* method;
    const char* path;
    const char* user; // "admin", "operator", "" or "forged"
    const char* body;
    int status;
    const char* answer; // the whole body; null: not compared
};

// The rows run in order against one service without sources. Some build on that: the replay state
// is asked before and after a play and has to be STOPPED both times, as there is nothing to
// replay. No row may add a source, or later ones would see it.
TEST_F(RunningService, AnswersEveryPathWithItsStatus)
{
    prepare(tree, endpoints);
    ASSERT_NO_FATAL_FAILURE(startService());
    const std::string admin = curlLogin("admin", adminPassword);
    const std::string operatorToken = curlLogin("operator", operatorPassword);
    ASSERT_FALSE(admin.empty());
    ASSERT_FALSE(operatorToken.empty());
    const std::vector<AnswerCase> cases{
        {"GET", "get_version", "operator", "", 200, nullptr},
        {"GET", "source/find_all", "operator", "", 200, R"({"sources":[]})"},
        {"POST", "provider/find_tracks", "operator", "{}", 200, R"({"all_tracks_count":0,"tracks":[]})"},
        {"POST", "provider/find_tracks", "", "{}", 401, "Authorization needed"},
        {"POST", "provider/find_tracks", "forged", "{}", 401, "Token is not valid"},
        {"POST", "provider/find_track_preview", "operator", "{}", 400, "ids: Missing value"},
        {"POST", "provider/find_dates", "operator", R"({"device_id":"d","timeZone":3})", 400,
         "timeZone: Expected QJsonValue::String, got QJsonValue::Double"},
        {"POST", "provider/find_dates", "operator", R"({"device_id":"d","timeZone":"VVRD"})", 200, R"({"dates":[]})"},
        {"POST", "provider/find_segments", "operator", "{\"device_id\":", 400, nullptr},
        {"POST", "provider/find_telemetries", "operator", "{}", 200, R"({"telemetries":[]})"},
        {"POST", "provider/find_telemetries", "operator", R"({"tags":7})", 400,
         "tags: Expected QJsonValue::Array, got QJsonValue::Double"},
        {"POST", "broadcast/seek", "operator", "{}", 400, "seek: Missing value"},
        {"GET", "broadcast/get_state", "operator", "", 200, R"({"data":"STOPPED"})"},
        {"POST", "broadcast/play", "operator", "{}", 200, "{}"},
        {"GET", "broadcast/get_state", "operator", "", 200, R"({"data":"STOPPED"})"},
        {"DELETE", "source/delete", "admin", "{}", 400, "id: Missing value"},
        {"DELETE", "source/delete", "operator", R"({"id":"x"})", 403, "Operation not permitted"},
        {"POST", "source/add", "operator", R"({"name":"n","host":"127.0.0.1","credentials":{"device":{"login":"a"}}})",
         403, "Operation not permitted"},
        // No source "abc" was ever added: the method does not exist, as any unknown one.
        {"POST", "source/abc/change_host", "operator", R"({"host":"h"})", 404, ""},
        {"POST", "source/abc/change_host", "admin", R"({"name":"","host":"10.0.0.1","credentials":{"device":{"login":"a"}}})",
         404, ""},
        {"POST", "source/a-b/change_host", "admin", R"({"name":"","host":"10.0.0.1","credentials":{"device":{"login":"a"}}})",
         404, ""},
        {"POST", "tracks/set_confirmation", "operator", R"({"mark":"CONFIRMED"})", 400, "track_id: Missing value"},
    };
    for (const AnswerCase& c : cases)
    {
        const std::string user = c.user;
        // The forged token is one that no login gave out. The empty user sends an empty token, for
        // which the service is expected to ask for authorization rather than call the token wrong.
        const std::string token = user == "admin" ? admin : user == "operator" ? operatorToken
                                                          : user == "forged"   ? std::string(40, 'e')
                                                                               : std::string();
        const auto result = call(c.method, c.path, token, c.body);
        ASSERT_TRUE(result) << c.path;
        EXPECT_EQ(result->status, c.status) << c.method << " " << c.path << " " << c.body << ": " << result->body;
        if (c.answer != nullptr)
        {
            // JSON answers are compared as parsed objects, so spacing and the order of keys do not
            // matter. A text such as "Token is not valid" parses to an empty object and is
            // compared letter by letter. The body "{}" is empty as an object too, hence the
            // separate check for it.
            const QJsonObject asJson = parse(result->body);
            if (!asJson.isEmpty() || result->body == "{}")
            {
                EXPECT_EQ(asJson, parse(c.answer)) << c.path << ": " << result->body;
            }
            else
            {
                EXPECT_EQ(result->body, c.answer) << c.path;
            }
        }
    }
    // The table compares no body for get_version, so its values are checked here. They are those
    // of the service's current version and have to change together with it.
    const QJsonObject version = parse(call("GET", "get_version", admin)->body);
    EXPECT_EQ(version.value(QStringLiteral("minor")).toInt(), 12);
    EXPECT_EQ(version.value(QStringLiteral("build_date")).toString(), QStringLiteral("2023-06-16"));
}

// A table cell without the backticks around code.
std::string unquoted(const std::string& cell)
{
    // "`{}`" becomes "{}", and a cell without backticks comes back as it is. The size check comes
    // first, because front() and back() need a character, and because a lone backtick is both the
    // first and the last character without being a quoted cell.
    return cell.size() >= 2 && cell.front() == '`' && cell.back() == '`' ? cell.substr(1, cell.size() - 2) : cell;
}

// The API page's method table holds one row per method of the shipped API description, with its HTTP method and
// groups, and an example body the running service reads: 200, and no refusal of the request.
TEST_F(RunningService, AnswersTheDocumentedExampleOfEveryMethod)
{
    prepare(tree, endpoints);
    std::string admin;
    ASSERT_NO_FATAL_FAILURE(startServiceAsAdmin(admin));
    // Read from the tree, so this is the same description the running service loaded.
    QFile file(QString::fromStdString((tree.etc() / "qel-archive-api.json").string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject api = QJsonDocument::fromJson(file.readAll()).object();
    ASSERT_FALSE(api.isEmpty());

    // The rows are called in the table's order against one service, so later ones may depend on
    // earlier ones: a row with "{id}" needs the source that the row of "source/add" made.
    const auto rows = testsupport::docTableRows("docs/api.md", "| Method | HTTP | Groups | Example body |");
    std::set<QString> listed;
    for (const auto& row : rows)
    {
        ASSERT_GE(row.size(), 5u);
        const std::string method = unquoted(row[0]);
        listed.insert(QString::fromStdString(method));
        const QJsonObject entry = api.value(QString::fromStdString(method)).toObject();
        EXPECT_EQ(entry.value(QStringLiteral("method")).toString().toStdString(), row[1]) << method;
        QStringList groups;
        // The groups are joined in the description's order, so the table has to list them in that
        // order as well.
        for (const auto& group : entry.value(QStringLiteral("permissions")).toObject().value(QStringLiteral("groups")).toArray())
        {
            groups << group.toString();
        }
        EXPECT_EQ(groups.join(QStringLiteral(", ")).toStdString(), row[2]) << method;

        // A long dash in the table marks a method without a body.
        const std::string body = row[3] == "—" ? std::string() : unquoted(row[3]);
        std::string path = method;
        if (const auto id = path.find("{id}"); id != std::string::npos)
        {
            // A source's own method: that of the source the table's "source/add" added.
            const auto sources =
                parse(call("GET", "source/find_all", admin)->body).value(QStringLiteral("sources")).toArray();
            ASSERT_FALSE(sources.isEmpty()) << method;
            // The 4 is the length of "{id}". With the source id "abc", "source/{id}/x" becomes
            // "source/abc/x".
            path.replace(id, 4, sources.at(0).toObject().value(QStringLiteral("id")).toString().toStdString());
        }
        const auto answer = call(row[1], path, admin, body);
        ASSERT_TRUE(answer) << method;
        EXPECT_EQ(answer->status, 200) << method << " " << body << ": " << answer->body;
        // source/add answers a device's refusal as {"error": ...}; no other method refuses so.
        if (method != "source/add")
        {
            EXPECT_FALSE(parse(answer->body).contains(QStringLiteral("error"))) << method << ": " << answer->body;
        }
    }
    // The two sets are compared as a whole, so the test fails both for a row whose method the
    // description lacks and for a described method without a row.
    std::set<QString> described;
    for (const QString& method : api.keys())
    {
        described.insert(method);
    }
    EXPECT_EQ(listed, described);
}

TEST_F(RunningService, FirstStartWithoutHlsFolderServesTheFilesOfASourceAddedLater)
{
    prepare(tree, endpoints);
    // Makes sure the tree does not bring the folder along. Otherwise the check after the start
    // would not show that the service created it.
    ASSERT_FALSE(fs::exists(tree.cache() / "hls"));
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(fs::is_directory(tree.cache() / "hls"));
    const std::string admin = curlLogin("admin", adminPassword);
    const auto added = call("POST", "source/add", admin,
                            R"({"name":"North","host":"127.0.0.1","credentials":{"device":{"login":"radar"}}})");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    const QJsonObject source = parse(added->body);
    EXPECT_EQ(source.value(QStringLiteral("device_id")).toString(), QStringLiteral("radar7"));
    EXPECT_EQ(source.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
    // What a recorder of the new source writes below the folder is served as it is.
    fs::create_directories(tree.cache() / "hls" / "radar7" / "s1" / "20261216");
    {
        // The inner block ends the stream's life, which writes its buffer to disk before the file
        // is requested. The content is the size of one MPEG transport stream packet, 188 bytes,
        // and 'G' is 0x47, the byte such a packet starts with.
        std::ofstream segment(tree.cache() / "hls" / "radar7" / "s1" / "20261216" / "seg1.ts", std::ios::binary);
        segment << std::string(188, 'G');
    }
    const auto served = client->Get("/hls/radar7/s1/20261216/seg1.ts");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(served->body, std::string(188, 'G'));
    EXPECT_EQ(served->get_header_value("Content-Type"), "video/mp2t");
    // Nothing outside the folder.
    for (const char* path : {"/hls/../etc/qel-archive-passwd.conf", "/hls/%2e%2e/etc/qel-archive-passwd.conf",
                             "/etc/qel-archive-passwd.conf"})
    {
        const auto outside = client->Get(path);
        ASSERT_TRUE(outside) << path;
        EXPECT_NE(outside->status, 200) << path;
        EXPECT_EQ(outside->body.find("$apr1$"), std::string::npos) << path;
    }
    const auto listed = call("GET", "source/find_all", admin);
    ASSERT_TRUE(listed);
    EXPECT_EQ(parse(listed->body).value(QStringLiteral("sources")).toArray().size(), 1);
    // The collectors got the new source through the queued call: the fake's feed sees the service.
    ASSERT_TRUE(fake.waitForFeedClients(1, 30000)) << tree.logText();

    // A new host reaches collection: the source's link goes and comes back on the new host.
    const int seen = fake.feedConnectionsSeen();
    // "localhost" is another host name to the service but still leads to the same fake device, so
    // the new link can be seen on the same feed.
    const auto changed = call("POST", "source/" + source.value(QStringLiteral("id")).toString().toStdString()
                                          + "/change_host",
                              admin, R"({"name":"","host":"localhost","credentials":{"device":{"login":"radar"}}})");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200) << changed->body;
    // Both conditions are needed. More connections than before show that a link to the new host
    // was made, and exactly one client shows that the old link is gone.
    EXPECT_TRUE(waitUntil([&] { return fake.feedConnectionsSeen() > seen && fake.feedClients() == 1; }, 30s))
        << fake.feedConnectionsSeen() << " " << tree.logText();
    const auto relisted = parse(call("GET", "source/find_all", admin)->body).value(QStringLiteral("sources")).toArray();
    ASSERT_EQ(relisted.size(), 1);
    EXPECT_EQ(relisted.at(0).toObject().value(QStringLiteral("host")).toString(), QStringLiteral("localhost"));
}

// Two push clients have to be told the same events in the same order. The frames are collected per
// client, and the test drives the player over HTTP while it watches both lists.
TEST_F(RunningService, PlayerEventsReachTwoClientsInOrder)
{
    prepare(tree, endpoints);
    ASSERT_NO_FATAL_FAILURE(startService());
    const std::string admin = curlLogin("admin", adminPassword);
    const auto added = call("POST", "source/add", admin,
                            R"({"name":"North","host":"127.0.0.1","credentials":{"device":{"login":"radar"}}})");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    std::vector<std::unique_ptr<QWebSocket>> clients;
    // Has its two entries from the start, so each handler can store through its index while the
    // clients are being added.
    std::vector<std::vector<QJsonObject>> received(2);
    for (int i = 0; i < 2; ++i)
    {
        clients.push_back(std::make_unique<QWebSocket>());
        QObject::connect(clients.back().get(), &QWebSocket::binaryMessageReceived,
                         [&received, i](const QByteArray& frame) {
                             const QJsonObject message = QJsonDocument::fromJson(frame).object();
                             // Other frames may come on the same connection; they are left out, or
                             // the counts and the final comparison would depend on them.
                             if (message.value(QStringLiteral("type")).toString().startsWith(QLatin1String("broadcast/")))
                             {
                                 received[static_cast<std::size_t>(i)].push_back(message);
                             }
                         });
        clients.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(endpoints.pushPort)));
        ASSERT_TRUE(waitUntil([&] { return clients.back()->state() == QAbstractSocket::ConnectedState; }));
    }
    // Whether both clients were told of the event after the given number of messages.
    const auto heard = [&](const QString& type, std::size_t after) {
        for (const auto& messages : received)
        {
            if (std::none_of(messages.begin() + static_cast<std::ptrdiff_t>(std::min(after, messages.size())),
                             messages.end(), [&type](const QJsonObject& message) {
                                 return message.value(QStringLiteral("type")).toString() == type;
                             }))
            {
                return false;
            }
        }
        return true;
    };
    // The player takes the new source through its queued call; until then play does nothing.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Asked again every half second until both clients hear of it, since a play that comes
            // before the player has the source is answered but has no effect.
            call("POST", "broadcast/play", admin);
            return waitUntil([&] { return heard(QStringLiteral("broadcast/playing"), 0); }, 500ms);
        },
        20s));
    // Events up to here do not count for the next wait. Without this, an event of the same type
    // from before would satisfy it.
    std::size_t seen = received[0].size();
    ASSERT_EQ(call("POST", "broadcast/pause", admin)->status, 200);
    ASSERT_TRUE(waitUntil([&] { return heard(QStringLiteral("broadcast/paused"), seen); }));
    seen = received[0].size();
    ASSERT_EQ(call("POST", "broadcast/stop", admin)->status, 200);
    ASSERT_TRUE(waitUntil([&] { return heard(QStringLiteral("broadcast/stopped"), seen); }))
        << received[0].size() << " " << received[1].size();
    // An event can reach one client a little earlier than the other. The lists are compared only
    // once both have the same length.
    ASSERT_TRUE(waitUntil([&] { return received[0].size() == received[1].size(); }));
    for (const auto& messages : received)
    {
        // With nothing recorded the replay ends at once, so a stop may follow each play; what the clients were
        // told keeps the order of the commands.
        std::vector<QString> order{QStringLiteral("broadcast/playing"), QStringLiteral("broadcast/paused"),
                                   QStringLiteral("broadcast/stopped")};
        // Looks for the three types as a subsequence. For playing, stopped, paused, stopped:
        // playing moves on to paused, the first stopped is passed over, paused moves on to
        // stopped, and the last one reaches the end. The same events in a wrong order would leave
        // something unmatched.
        auto next = order.begin();
        for (const auto& message : messages)
        {
            const QJsonValue data = message.value(QStringLiteral("data"));
            ASSERT_TRUE(data.isString());
            // An event carries either an empty text or a time in ISO form, nothing else.
            EXPECT_TRUE(data.toString().isEmpty() || QDateTime::fromString(data.toString(), Qt::ISODate).isValid());
            if (next != order.end() && message.value(QStringLiteral("type")).toString() == *next)
            {
                ++next;
            }
        }
        // The lambda that turns the frames into JSON runs only when the check fails, as GoogleTest
        // evaluates the message just then.
        EXPECT_EQ(next, order.end()) << QJsonDocument(QJsonArray::fromVariantList([&] {
                                            QVariantList list;
                                            for (const auto& message : messages)
                                            {
                                                list.append(message.toVariantMap());
                                            }
                                            return list;
                                        }()))
                                            .toJson(QJsonDocument::Compact)
                                            .toStdString();
    }
    // Equal as whole objects and in order, so the data has to match too, not only the types.
    EXPECT_EQ(received[0], received[1]);
}


TEST_F(RunningService, LockedDatabaseAnswersUnavailableThenRecovers)
{
    prepare(tree, endpoints);
    ASSERT_NO_FATAL_FAILURE(startService());
    const std::string token = curlLogin("operator", operatorPassword);
    // Shows that the query works before the lock, so a 503 afterwards comes from the lock and not
    // from a faulty set-up.
    ASSERT_EQ(call("POST", "provider/find_tracks", token)->status, 200);
    {
        // Another process holds the archive file: the service cannot read it.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("holder"));
        holder.setDatabaseName(QString::fromStdString((tree.cache() / "archive.db").string()));
        ASSERT_TRUE(holder.open()) << holder.lastError().text().toStdString();
        QSqlQuery lock(holder);
        // With SQLite's rollback journal an exclusive transaction keeps out readers too, where a
        // plain write transaction would let them in for a time. The lock lasts until the ROLLBACK
        // below.
        ASSERT_TRUE(lock.exec(QStringLiteral("BEGIN EXCLUSIVE"))) << lock.lastError().text().toStdString();
        expectDatabaseUnavailable(token);
        ASSERT_TRUE(lock.exec(QStringLiteral("ROLLBACK")));
        // Ends the statement before its connection is closed, so that nothing of it keeps the file
        // busy.
        lock.finish();
        holder.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("holder"));
    // The same process answers again without a restart, and with the same token.
    const auto free = call("POST", "provider/find_tracks", token);
    ASSERT_TRUE(free);
    EXPECT_EQ(free->status, 200) << free->body;
}

// Adds a parameter to a fixture that already is a test class, which is why it takes
// WithParamInterface and not TestWithParam.
class RunningServiceDialects : public RunningService, public ::testing::WithParamInterface<std::string>
{
};

// Log in with curl, ask the version, the sources and the tracks, add a source: on either database.
TEST_P(RunningServiceDialects, LoginQueriesAndASourceAdded)
{
    prepare(tree, endpoints);
    // prepare() has written the SQLite settings; for PostgreSQL they are replaced before the
    // service starts. A skip leaves the test here, and TearDown then finds no process to stop.
    if (GetParam() == "postgres")
    {
        const char* host = std::getenv("QEL_TEST_PG_HOST");
        if (host == nullptr)
        {
            GTEST_SKIP() << "no PostgreSQL test server (QEL_TEST_PG_HOST)";
        }
        const auto env = [](const char* name) {
            const char* value = std::getenv(name);
            return std::string(value != nullptr ? value : "");
        };
        // With the host set, the other variables have to be set as well: std::stoi throws on an
        // empty port, which GoogleTest reports as a failure of the test.
        tree.writePostgresSettings(env("QEL_TEST_PG_HOST"), std::stoi(env("QEL_TEST_PG_PORT")), env("QEL_TEST_PG_DB"),
                                   env("QEL_TEST_PG_USER"), env("QEL_TEST_PG_PASSWORD"));
    }
    std::string admin;
    ASSERT_NO_FATAL_FAILURE(startServiceAsAdmin(admin));
    const auto version = call("GET", "get_version", admin);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->status, 200);
    EXPECT_EQ(parse(version->body).value(QStringLiteral("patch")).toInt(), 2);
    const auto tracks = call("POST", "provider/find_tracks", admin, R"({"count":5})");
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->status, 200) << tracks->body;
    EXPECT_TRUE(parse(tracks->body).value(QStringLiteral("tracks")).isArray()) << tracks->body;
    // To Qt any JSON number is a double, so this asks for a number, whatever its value. The
    // PostgreSQL test database may already hold tracks, so the count is not compared with 0.
    EXPECT_TRUE(parse(tracks->body).value(QStringLiteral("all_tracks_count")).isDouble()) << tracks->body;
    EXPECT_EQ(parse(call("GET", "source/find_all", admin)->body),
              (QJsonObject{{QStringLiteral("sources"), QJsonArray()}}));
    const auto added = call("POST", "source/add", admin,
                            R"({"name":"North","host":"127.0.0.1","credentials":{"device":{"login":"radar"}}})");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    const QString id = parse(added->body).value(QStringLiteral("id")).toString();
    // The id the service gave, which is expected to be 20 characters long. It is needed below for
    // the change of host and for the comparison with the stored file.
    EXPECT_EQ(id.size(), 20);
    // A second source for the same host is refused with status 200 and an error object, so the
    // status alone does not tell success. The list below has to hold the first source alone.
    const auto again = call("POST", "source/add", admin,
                            R"({"name":"Again","host":"127.0.0.1","credentials":{"device":{"login":"radar"}}})");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);
    EXPECT_EQ(parse(again->body), (QJsonObject{{QStringLiteral("error"),
                                                QStringLiteral("Source with host 127.0.0.1 already exists")}}));
    const auto listed = parse(call("GET", "source/find_all", admin)->body).value(QStringLiteral("sources")).toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.at(0).toObject().value(QStringLiteral("id")).toString(), id);
    // The space makes this no valid host name. Such a request is refused as malformed, with 400
    // and plain text, unlike the refusal above.
    const auto invalid = call("POST", "source/" + id.toStdString() + "/change_host", admin,
                              R"({"name":"","host":"no host","credentials":{"device":{"login":"radar"}}})");
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->status, 400);
    EXPECT_EQ(invalid->body, "Invalid host: no host");
    EXPECT_TRUE(fake.waitForFeedClients(1, 30000)) << tree.logText();

    // Stopped here rather than in TearDown, because the sources file is to be read after the
    // service has ended. TearDown then sees that the process no longer runs.
    service->signal(SIGTERM);
    ASSERT_TRUE(service->waitForExit());
    EXPECT_EQ(service->exitCode(), 0) << service->standardError().toStdString();
    const fs::path sourcesFile = tree.cache() / "qel-archive_sources.json";
    // The mask leaves the nine permission bits, so set-id and sticky bits do not disturb the
    // comparison. What remains has to be exactly read and write for the owner, nothing for group
    // and others.
    EXPECT_EQ(fs::status(sourcesFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    QFile file(QString::fromStdString(sourcesFile.string()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonArray stored = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("sources")).toArray();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.at(0).toObject().value(QStringLiteral("id")).toString(), id);
}

// PostgreSQL: the test holds the tables the queries read; the service's sessions give up after their lock
// time-out, set on the test database for the sessions opened at start.
TEST_F(RunningService, LockedPostgresTablesAnswerUnavailableThenRecover)
{
    // Skipped before anything is prepared. This test changes a setting of the whole test database,
    // which is one more reason not to point the variable at a database in real use.
    if (env("QEL_TEST_PG_HOST").empty())
    {
        GTEST_SKIP() << "no PostgreSQL test server (QEL_TEST_PG_HOST)";
    }
    prepare(tree, endpoints);
    tree.writePostgresSettings(env("QEL_TEST_PG_HOST"), std::stoi(env("QEL_TEST_PG_PORT")), env("QEL_TEST_PG_DB"),
                               env("QEL_TEST_PG_USER"), env("QEL_TEST_PG_PASSWORD"));
    const QString name = QStringLiteral("pg-holder");
    {
        // This connection both changes the database's setting and holds the locks. It sits in a
        // block so that it and its queries are gone when removeDatabase is called at the end.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        holder.setHostName(QString::fromStdString(env("QEL_TEST_PG_HOST")));
        holder.setPort(std::stoi(env("QEL_TEST_PG_PORT")));
        holder.setDatabaseName(QString::fromStdString(env("QEL_TEST_PG_DB")));
        holder.setUserName(QString::fromStdString(env("QEL_TEST_PG_USER")));
        holder.setPassword(QString::fromStdString(env("QEL_TEST_PG_PASSWORD")));
        ASSERT_TRUE(holder.open()) << holder.lastError().text().toStdString();
        // ALTER DATABASE takes no bound parameters, so the name is placed into the text and has to
        // be quoted as an identifier.
        const QString database =
            holder.driver()->escapeIdentifier(QString::fromStdString(env("QEL_TEST_PG_DB")), QSqlDriver::TableName);
        QSqlQuery query(holder);
        // PostgreSQL applies such a setting to sessions opened afterwards, not to those already
        // open. It therefore has to come before startService(), and this connection keeps the
        // value it had.
        ASSERT_TRUE(query.exec(QStringLiteral("ALTER DATABASE %1 SET lock_timeout = '2s'").arg(database)))
            << query.lastError().text().toStdString();
        // Only the sessions opened at start need it; it goes also when start-up fails.
        auto reset = qScopeGuard([&holder, database] {
            QSqlQuery(holder).exec(QStringLiteral("ALTER DATABASE %1 RESET lock_timeout").arg(database));
        });
        ASSERT_NO_FATAL_FAILURE(startService());
        // From here the reset is done by hand, so that its result can be checked; a guard could
        // not report a failure.
        reset.dismiss();
        EXPECT_TRUE(query.exec(QStringLiteral("ALTER DATABASE %1 RESET lock_timeout").arg(database)));
        const std::string token = curlLogin("operator", operatorPassword);
        ASSERT_EQ(call("POST", "provider/find_tracks", token)->status, 200);
        // LOCK TABLE works only inside a transaction and holds until it ends.
        ASSERT_TRUE(query.exec(QStringLiteral("BEGIN")));
        // ACCESS EXCLUSIVE is the one mode that conflicts with a plain SELECT; with any weaker one
        // the service could still read and would answer 200. The two tables stand for the two
        // queries that expectDatabaseUnavailable sends.
        ASSERT_TRUE(query.exec(QStringLiteral(
            "LOCK TABLE qel_archive.tracks, qel_archive.radar_telemetry IN ACCESS EXCLUSIVE MODE")))
            << query.lastError().text().toStdString();
        expectDatabaseUnavailable(token);
        // Ends the transaction and with it both locks, after which the next query has to succeed
        // on the same service.
        ASSERT_TRUE(query.exec(QStringLiteral("ROLLBACK")));
        const auto free = call("POST", "provider/find_tracks", token);
        ASSERT_TRUE(free);
        EXPECT_EQ(free->status, 200) << free->body;
        query.finish();
        holder.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// The parameter itself becomes the last part of the test's name, so one database can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Dialects, RunningServiceDialects, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ----- an outage of the database while the service runs ----------------------------------------------------------

// A record an outage must write: its level, how it begins, and what its reason (the text after the beginning) holds,
// one of the texts given.
struct OutageRecord
{
    const char* level;
    std::string begins;
    std::vector<std::string> reasonHolds;
};

// One way to lose the database, with what the service is expected to log about it.
struct OutageCase
{
    const char* name;
    bool postgres;
    // Whether the providers' session reads as connected during the outage, so that seek and play are taken and
    // the replay's own query meets the failure.
    bool sessionStaysOpen;
    // These are searched for after the requests made during the outage, so each has to be a record
    // that those requests or the open sessions give rise to.
    std::vector<OutageRecord> records;
};

// Used by GoogleTest to print the parameter; without it the struct would be shown as bytes.
std::ostream& operator<<(std::ostream& os, const OutageCase& c)
{
    return os << c.name;
}

// SQLite: another client holds the archive file. PostgreSQL: the service's server, one of the test's own, is stopped.
class ServiceOutage : public RunningService, public ::testing::WithParamInterface<OutageCase>
{
protected:
    void TearDown() override
    {
        // The service is stopped first, and the test's own connection goes after it. If the test
        // ended early with the lock still held, closing the connection rolls its transaction back.
        RunningService::TearDown();
        if (file)
        {
            file->close();
            // The optional is emptied before removeDatabase, because Qt warns when an object still
            // refers to a connection that is removed.
            file.reset();
            QSqlDatabase::removeDatabase(fileClient);
        }
    }

    bool beginOutage()
    {
        // The private server is stopped as a whole, so the sessions of the service break. With
        // SQLite nothing breaks: the file is there and can be opened, but no query gets through.
        if (GetParam().postgres)
        {
            return server.stop();
        }
        // The connection is kept in a member, as the lock has to last beyond this function. The
        // query object may go at once, since the transaction belongs to the connection and not to
        // the query.
        file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), fileClient);
        file->setDatabaseName(QString::fromStdString((tree.cache() / "archive.db").string()));
        return file->open() && QSqlQuery(*file).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }

    bool endOutage()
    {
        if (GetParam().postgres)
        {
            return server.startAgain();
        }
        // Needs the connection that beginOutage() opened, so the two are called in pairs.
        return QSqlQuery(*file).exec(QStringLiteral("ROLLBACK"));
    }

    // The log's records of the level that begin so, each the text after its beginning.
    std::vector<std::string> reasonsOf(const char* level, const std::string& begins) const
    {
        // Empty when there is no such record, which lets callers poll until one appears. The log
        // is read anew in each call.
        std::vector<std::string> reasons;
        const std::string tag = std::string("[") + level + "] ";
        for (const auto& line : qel::archive::servicetest::linesWith(tree.logText(), begins))
        {
            if (line.rfind(tag, 0) != 0)
            {
                continue;
            }
            // After the function's tag.
            const std::size_t at = line.find("] " + begins, tag.size() - 1);
            if (at != std::string::npos)
            {
                reasons.push_back(line.substr(at + 2 + begins.size()));
            }
        }
        return reasons;
    }

    // Started by the PostgreSQL case only. It is a server of the test's own because the shared
    // test server cannot be stopped.
    testsupport::PrivatePostgres server;
    const QString fileClient = QStringLiteral("another client of the archive");
    std::optional<QSqlDatabase> file;
};

// While the database cannot be had, what the operator and the clients are told says so. The operators' queries and
// the playlists answer 503, and their outage records name the reason, as do the sessions' interruptions. A seek or a
// play is refused while the replay's session is closed. Where the session stays open (SQLite held by another
// client), the replay's query fails: a database failure with its reason, and the replay stops with its stopped frame
// rather than telling that no messages were stored. A client that leaves meanwhile stops the replay well within the
// queries' bound. Once the database is back the replay plays again.
TEST_P(ServiceOutage, RecordsNameTheReasonAndTheReplayIsRefusedOrStopsWithItsStoppedFrame)
{
    const OutageCase& outage = GetParam();
    prepare(tree, endpoints);
    // prepare() has written SQLite settings. Here they are replaced by those of the private
    // server, which has to be running before the service starts.
    if (outage.postgres)
    {
        if (!testsupport::PrivatePostgres::available())
        {
            GTEST_SKIP() << "no PostgreSQL server programs in " << testsupport::PrivatePostgres::serverPrograms();
        }
        ASSERT_TRUE(server.start());
        tree.writeEtc("qel-archive-db.yaml", server.serviceSettings());
    }
    std::string admin;
    ASSERT_NO_FATAL_FAILURE(startServiceAsAdmin(admin));
    const auto added = call("POST", "source/add", admin,
                            R"({"name":"North","host":"127.0.0.1","credentials":{"device":{"login":"radar"}}})");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    ASSERT_TRUE(fake.waitForFeedClients(1, 30000)) << tree.logText();
    // Noted before the messages are sent, so that a replay starting a little earlier than this
    // covers all of them.
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 5; ++i)
    {
        // Messages for the replay to find. They are numbered, so the stored texts differ.
        fake.sendText(QStringLiteral(R"({"type":"note","n":%1})").arg(i));
    }

    // One client stays and hears the player; the other leaves during the outage.
    std::vector<std::unique_ptr<QWebSocket>> clients;
    std::vector<QString> heard;
    for (int i = 0; i < 2; ++i)
    {
        clients.push_back(std::make_unique<QWebSocket>());
        // Only the first client records what it hears. The second is there to leave during the
        // outage, and its frames are of no interest.
        if (i == 0)
        {
            QObject::connect(clients.back().get(), &QWebSocket::binaryMessageReceived, [&heard](const QByteArray& frame) {
                const QString type = QJsonDocument::fromJson(frame).object().value(QStringLiteral("type")).toString();
                if (type.startsWith(QLatin1String("broadcast/")))
                {
                    heard.push_back(type);
                }
            });
        }
        clients.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(endpoints.pushPort)));
        ASSERT_TRUE(waitUntil([&] { return clients.back()->state() == QAbstractSocket::ConnectedState; }));
    }
    // Five seconds before the first message, which leaves room for the rounding to whole seconds
    // in the ISO form.
    const std::string seek = R"({"seek":")" + start.addSecs(-5).toString(Qt::ISODate).toStdString() + R"("})";
    const QJsonObject playlistRequest{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                                      {QStringLiteral("port"), endpoints.httpPort},
                                      {QStringLiteral("deviceId"), QStringLiteral("radar7")},
                                      {QStringLiteral("streamId"), QStringLiteral("s1")},
                                      {QStringLiteral("begin"), start.addSecs(-600).toString(Qt::ISODate)},
                                      {QStringLiteral("end"), start.addSecs(600).toString(Qt::ISODate)}};
    // Both range requests span ten minutes to either side of the start. They are built before the
    // outage so that the same texts can be sent during it and after it.
    const std::string playlist = QJsonDocument(playlistRequest).toJson(QJsonDocument::Compact).toStdString();
    const std::string segments = R"({"device_id":"radar7","begin":")" + start.addSecs(-600).toString(Qt::ISODate).toStdString()
        + R"(","end":")" + start.addSecs(600).toString(Qt::ISODate).toStdString() + R"("})";

    // The clients are connected and the source is added by now; what follows meets a service that
    // was working and then lost its database.
    ASSERT_TRUE(beginOutage());
    client->set_read_timeout(std::chrono::seconds(90));
    // Between them these paths use the provider's queries and the playlist's queries, which the
    // table of outages expects as two separate records.
    for (const auto& [path, body] : std::vector<std::pair<std::string, std::string>>{
             {"provider/find_tracks", "{}"}, {"provider/find_segments", segments}, {"hls/playlist/generate", playlist}})
    {
        const auto answer = call("POST", path, admin, body);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 503) << path << ": " << answer->body;
        EXPECT_EQ(answer->body, "Database unavailable") << path;
    }
    // Sent in both cases; only the expected answers differ, depending on whether the replay's
    // session still counts as open.
    const auto seekAnswer = call("POST", "broadcast/seek", admin, seek);
    const auto playAnswer = call("POST", "broadcast/play", admin);
    ASSERT_TRUE(seekAnswer && playAnswer);
    if (outage.sessionStaysOpen)
    {
        EXPECT_EQ(seekAnswer->status, 200) << seekAnswer->body;
        EXPECT_EQ(playAnswer->status, 200) << playAnswer->body;
        ASSERT_TRUE(waitUntil([&] { return !heard.empty(); }, 10s)) << tree.logText();
        EXPECT_EQ(heard.back(), QStringLiteral("broadcast/playing"));
        // Leaves while the replay's query waits.
        const std::size_t before = heard.size();
        // The time runs from the leaving. The wait allows 30 s though the limit is 5 s, so that a
        // slow stop fails with the time it took and not just with a time-out.
        const auto left = std::chrono::steady_clock::now();
        clients.back()->close();
        ASSERT_TRUE(waitUntil(
            [&] {
                return std::find(heard.begin() + static_cast<std::ptrdiff_t>(before), heard.end(),
                                 QStringLiteral("broadcast/stopped"))
                    != heard.end();
            },
            30s))
            << tree.logText();
        const auto took = std::chrono::steady_clock::now() - left;
        EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
        EXPECT_EQ(parse(call("GET", "broadcast/get_state", admin)->body).value(QStringLiteral("data")).toString(),
                  QStringLiteral("STOPPED"));
    }
    else
    {
        // Goes over pointers because an httplib result can be moved but not copied into a list.
        for (const auto* answer : {&seekAnswer, &playAnswer})
        {
            EXPECT_EQ((*answer)->status, 503) << (*answer)->body;
            EXPECT_EQ((*answer)->body, "Database unavailable");
        }
        clients.back()->close();
    }
    for (const auto& record : outage.records)
    {
        SCOPED_TRACE(record.begins);
        // Polled, since a record may be written some time after the request that led to it was
        // answered, for example that of the replay's own query.
        ASSERT_TRUE(waitUntil([&] { return !reasonsOf(record.level, record.begins).empty(); }, 30s)) << tree.logText();
        const std::string reason = reasonsOf(record.level, record.begins).front();
        // One of the texts is enough: for a stopped server the wording depends on whether a
        // session was cut off or a new connection was refused.
        EXPECT_TRUE(std::any_of(record.reasonHolds.begin(), record.reasonHolds.end(),
                                [&reason](const std::string& piece) { return reason.find(piece) != std::string::npos; }))
            << reason;
    }

    // What the outage wrote; a replay after it may find the messages kept meanwhile not yet written.
    const std::string log = tree.logText();
    ASSERT_TRUE(endOutage());
    // The service needs a while to come back to its database, so the query is repeated for up to a
    // minute. The replay is tried only after that.
    ASSERT_TRUE(waitUntil([&] { return call("POST", "provider/find_segments", admin, segments)->status == 200; }, 60s))
        << tree.logText();
    ASSERT_TRUE(waitUntil([&] {
        // A refused seek or play counts as "not yet" and the whole step is tried again, as the
        // replay's session may come back later than that of the queries.
        if (call("POST", "broadcast/seek", admin, seek)->status != 200 || call("POST", "broadcast/play", admin)->status != 200)
        {
            return false;
        }
        return waitUntil([&] { return !heard.empty() && heard.back() == QStringLiteral("broadcast/playing"); }, 1s);
    }, 30s))
        << tree.logText();

    // Neither text may be in the log of the outage: the first would be a failure without its
    // cause, the second would tell the operator that nothing is stored when in truth it could not
    // be read.
    for (const char* never : {"no reason given", "Broadcast messages are not found"})
    {
        EXPECT_EQ(lineOf(log, never), std::string::npos) << never;
    }
    // No failure of a statement is without its text.
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        for (const char* empty : {" error: ", " error :"})
        {
            // A line that ends right after the mark has no reason in it. " error: " has 8
            // characters: in a line of 30, a mark at 22 gives 22 + 8 = 30 and fails, while any
            // text behind it makes the line longer and passes.
            const std::size_t at = line.rfind(empty);
            EXPECT_FALSE(at != std::string::npos && at + std::strlen(empty) == line.size()) << line;
        }
        if (line.find("Database connection interrupted for '") != std::string::npos)
        {
            // The session's name stands in quotes, so a closing quote followed by a colon and a
            // space is where the reason begins.
            EXPECT_NE(line.find("': "), std::string::npos) << line;
        }
    }
}

// SQLite's own words for a lock held by another connection.
const std::vector<std::string> lockedReasons{"database is locked"};
// The server's words for its stop, or the client library's for a server that is not there.
const std::vector<std::string> stoppedReasons{"terminating connection", "server closed the connection",
                                              "Connection refused", "could not connect"};

// The device id in these texts is the one RunningService::SetUp gives the fake. For PostgreSQL the
// sessions' interruptions are expected besides the failed queries; they are records of level INFO,
// so the level is part of each entry.
INSTANTIATE_TEST_SUITE_P(
    Outages, ServiceOutage,
    ::testing::Values(
        OutageCase{"SqliteHeldByAnotherClient",
                   false,
                   true,
                   {{"ERROR", "DataProvider: queries fail: ", lockedReasons},
                    {"ERROR", "PlaylistGenerator: playlist queries fail: ", lockedReasons},
                    {"ERROR", "BroadcastSender: replay queries of device 'radar7' fail: ", lockedReasons}}},
        OutageCase{"PostgresStopped",
                   true,
                   false,
                   {{"ERROR", "DataProvider: queries fail: ", stoppedReasons},
                    {"ERROR", "PlaylistGenerator: playlist queries fail: ", stoppedReasons},
                    {"INFO", "Database connection interrupted for 'DB for providers': ", stoppedReasons},
                    {"INFO", "Database connection interrupted for 'DB for tracks': ", stoppedReasons},
                    {"INFO", "Database connection interrupted for 'DB_Collectors_radar7_Feed': ", stoppedReasons}}}),
    [](const ::testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.name); });


// ----- the whole service end to end ----------------------------------------------------------------------

struct StoredSegment
{
    // As the row holds it. Its base folder is not fixed here, so it is compared with files through
    // names() and not with ==.
    std::string path;
    long long durationMs = 0;
};

// The archive the service writes, read by the test through a connection of its own: the tree's SQLite file,
// or the schema "qel_archive" of the PostgreSQL test database.
class ArchiveReader
{
public:
    // Keeps only where the archive is. Nothing is opened yet, so a reader may be made before the
    // service has created the file or the schema.
    ArchiveReader(bool postgres, fs::path sqliteFile)
        : m_postgres(postgres)
        , m_file(std::move(sqliteFile))
    {
    }

    QString table(const char* name) const
    {
        // In PostgreSQL the tables live in a schema of their own and need its name in front;
        // SQLite's stand without one.
        return (m_postgres ? QStringLiteral("qel_archive.") : QString()) + QString::fromUtf8(name);
    }

    // -1 when it cannot be read.
    long long number(const QString& sql) const
    {
        // Stays -1 when the connection or the statement fails, and also when there is no row. A
        // count of 0 therefore means that the table was really read and is empty.
        long long value = -1;
        read(sql, [&value](QSqlQuery& query) {
            if (query.next())
            {
                value = query.value(0).toLongLong();
            }
        });
        return value;
    }

    std::vector<StoredSegment> segments() const
    {
        // Also empty when the table cannot be read yet, so a test that waits for rows simply goes
        // on waiting. The order by id lets the test set the rows beside the playlist's entries.
        std::vector<StoredSegment> found;
        read(QStringLiteral("SELECT segment_path, segment_duration FROM %1 ORDER BY id").arg(table("hls_segments")),
             [&found](QSqlQuery& query) {
                 while (query.next())
                 {
                     found.push_back({query.value(0).toString().toStdString(), query.value(1).toLongLong()});
                 }
             });
        return found;
    }

    // A fresh schema for the service to prepare.
    bool dropSchema() const
    {
        // True only when the statement was carried out, as read() calls the function just then.
        // "IF EXISTS" lets the first run on a new database pass. This is for PostgreSQL; SQLite
        // has no such statement, and the result there would be false.
        bool dropped = false;
        read(QStringLiteral("DROP SCHEMA IF EXISTS qel_archive CASCADE"), [&dropped](QSqlQuery&) { dropped = true; });
        return dropped;
    }

private:
    // Opens a connection, runs one statement and closes again, so that between two reads the test
    // holds nothing on the database the service is writing to. When opening or the statement
    // fails, take is not called and the caller's starting value stands. The connection's name is
    // fixed, so take must not start another read.
    void read(const QString& sql, const std::function<void(QSqlQuery&)>& take) const
    {
        const QString name = QStringLiteral("archive-reader");
        {
            // In a block of its own, so that the connection and the query are gone before
            // removeDatabase below.
            QSqlDatabase database =
                QSqlDatabase::addDatabase(m_postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
            if (m_postgres)
            {
                database.setHostName(QString::fromStdString(env("QEL_TEST_PG_HOST")));
                database.setPort(std::stoi(env("QEL_TEST_PG_PORT")));
                database.setDatabaseName(QString::fromStdString(env("QEL_TEST_PG_DB")));
                database.setUserName(QString::fromStdString(env("QEL_TEST_PG_USER")));
                database.setPassword(QString::fromStdString(env("QEL_TEST_PG_PASSWORD")));
            }
            else
            {
                database.setDatabaseName(QString::fromStdString(m_file.string()));
            }
            if (database.open())
            {
                QSqlQuery query(database);
                if (query.exec(sql))
                {
                    take(query);
                }
            }
        }
        QSqlDatabase::removeDatabase(name);
    }

    bool m_postgres;
    fs::path m_file;
};

// Gives the paths relative to the folder, with forward slashes on any platform, so that they can
// be compared with paths in rows. A folder that is not there gives an empty set, where the
// directory iterator would throw.
std::set<std::string> recordedFiles(const fs::path& folder)
{
    std::set<std::string> files;
    if (!fs::is_directory(folder))
    {
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder))
    {
        if (entry.is_regular_file() && entry.path().extension() == ".ts")
        {
            files.insert(fs::relative(entry.path(), folder).generic_string());
        }
    }
    return files;
}

// Whether a stored path names the recorded file (the row may hold it relative to the stream folder or deeper).
bool names(const std::string& stored, const std::string& file)
{
    // Equal, or one is the end of the other, beginning at a folder boundary. "s1/day/a.ts" names
    // "day/a.ts", since the character before the match is a slash; "day/ba.ts" does not name
    // "a.ts". The size comparisons come first in each half, so the subtraction cannot go below
    // zero and there is a character before the match to look at.
    return stored == file || (stored.size() > file.size() && stored.compare(stored.size() - file.size(), file.size(), file) == 0
                              && stored[stored.size() - file.size() - 1] == '/')
           || (file.size() > stored.size() && file.compare(file.size() - stored.size(), stored.size(), stored) == 0
               && file[file.size() - stored.size() - 1] == '/');
}

class WholeService : public RunningService, public ::testing::WithParamInterface<std::string>
{
protected:
    void SetUp() override
    {
        // GStreamer has to be initialised before any of its objects is made, so this comes before
        // the camera. Calling it again for the next test does no harm.
        gst_init(nullptr, nullptr);
        camera = std::make_unique<testsupport::RtspTestServer>();
        RunningService::SetUp();
        // Replaces the empty camera list that the base class has just set, so it has to follow its
        // SetUp. The camera offers a full-size stream and a preview; the test expects the added
        // source to hold one stream, and the recordings to be under "s1".
        fake.setAnswer("cameras/find_all",
                       {200,
                        R"({"cameras":[{"id":"cam1","name":"Gate","streams":[)"
                        R"({"id":"s1","name":"Main","type":"full_size","path":"stream"},)"
                        R"({"id":"p1","name":"Small","type":"preview","path":"small"}]}]})",
                        "application/json"});
    }

    // Sends the texts, then one that is no JSON: once its failure is logged every text before it was handled.
    bool deliver(const std::vector<QString>& texts)
    {
        for (const auto& text : texts)
        {
            fake.sendText(text);
        }
        const std::string failure = "WebSocket message handling failed: ";
        // Failures already in the log are counted first, so the wait is for one more and not for
        // any. This relies on the texts of one connection being handled in the order they were
        // sent.
        const std::size_t before = qel::archive::servicetest::linesWith(tree.logText(), failure).size();
        fake.sendText(QStringLiteral("not json"));
        return waitUntil(
            [&] { return qel::archive::servicetest::linesWith(tree.logText(), failure).size() > before; }, 30s);
    }

    std::unique_ptr<testsupport::RtspTestServer> camera;
};

// Follows one source from being added to the service's end: messages over the feed, video from the
// camera, a playlist with its files, then a stop and a look at what the database and the folders
// hold.
TEST_P(WholeService, RecordsFeedAndVideoServesPlaylistsAndStopsWithEverythingStored)
{
    prepare(tree, endpoints);
    const bool postgres = GetParam() == "postgres";
    const ArchiveReader archive(postgres, tree.cache() / "archive.db");
    if (postgres)
    {
        if (env("QEL_TEST_PG_HOST").empty())
        {
            GTEST_SKIP() << "no PostgreSQL test server (QEL_TEST_PG_HOST)";
        }
        tree.writePostgresSettings(env("QEL_TEST_PG_HOST"), std::stoi(env("QEL_TEST_PG_PORT")), env("QEL_TEST_PG_DB"),
                                   env("QEL_TEST_PG_USER"), env("QEL_TEST_PG_PASSWORD"));
        // Before the service starts, so that it sets up the schema itself and the exact counts at
        // the end are not disturbed by rows of an earlier run.
        ASSERT_TRUE(archive.dropSchema());
    }
    // The camera is the RTSP server of the source's host.
    tree.writeEtc("qel-archive.yaml", [&] {
        // The whole file is read, and the stream closed, before writeEtc replaces it. Should the
        // port's text not be in the file, replace() gets npos and throws, so the test does not go
        // on with the wrong port.
        std::ifstream in(tree.etc() / "qel-archive.yaml");
        std::stringstream text;
        text << in.rdbuf();
        std::string yaml = text.str();
        const std::string from = "rtsp_port: 554";
        yaml.replace(yaml.find(from), from.size(), "rtsp_port: " + std::to_string(camera->port()));
        return yaml;
    }());
    ASSERT_NO_FATAL_FAILURE(startService());
    const std::string admin = curlLogin("admin", adminPassword);
    const auto added = call("POST", "source/add", admin,
                            R"({"name":"North","host":"127.0.0.1","credentials":{"device":{"login":"radar","password":"pw"}}})");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    const QJsonObject source = parse(added->body);
    // Two streams were offered and one is kept. The preview is not among them, or the size would
    // be 2.
    ASSERT_EQ(source.value(QStringLiteral("streams")).toArray().size(), 1) << added->body;
    // The texts sent below reach only clients that are connected, so the service's link has to be
    // there first.
    ASSERT_TRUE(fake.waitForFeedClients(1, 30000)) << tree.logText();

    // Feed: a track and its end, three telemetry values, two other messages.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    qelcore::Track track;
    track.id = {7, QStringLiteral("t-1"), QStringLiteral("unit-1"), QStringLiteral("radar7")};
    for (int i = 0; i < 2; ++i)
    {
        qelcore::TrackPoint point;
        // For i = 0 and 1 the points lie two seconds and one second back, so their times ascend
        // and neither is in the future.
        point.timestamp = now.addSecs(i - 2);
        point.coord = QGeoCoordinate(55.0, 37.0, 10.0);
        track.points << point;
    }
    track.objectClass = qelcore::ObjectClass::DRONE;
    const QJsonObject tracks{{QStringLiteral("type"), QStringLiteral("tracks")},
                             {QStringLiteral("tracks"), QJsonArray{ToJsonConverter<qelcore::Track>::convert(track)}}};
    // The end of the track, under the same id as above. With it the test expects one row in the
    // tracks table, not one per message.
    const QJsonObject removal{{QStringLiteral("type"), QStringLiteral("removetracks")},
                              {QStringLiteral("tracks"), QJsonArray{ToJsonConverter<qelcore::TrackId>::convert(track.id)}}};
    // Seven messages, all of which have to be stored as they came. Three of them also count as
    // telemetry: a fraction, a text and a whole number, so that each form of value is written
    // once. The text that deliver() adds is no JSON and must not add to the count.
    std::vector<QString> feed{
        QString::fromUtf8(QJsonDocument(tracks).toJson(QJsonDocument::Compact)),
        QString::fromUtf8(QJsonDocument(removal).toJson(QJsonDocument::Compact)),
        QStringLiteral(R"({"type":"radar/telemetry_parameter_data","tag":"temperature","data":41.5})"),
        QStringLiteral(R"({"type":"radar/telemetry_parameter_data","tag":"mode","data":"SCAN"})"),
        QStringLiteral(R"({"type":"radar/telemetry_parameter_data","tag":"cpu","data":7})"),
        QStringLiteral(R"({"type":"other","n":1})"),
        QStringLiteral(R"({"type":"other","n":2})")};
    ASSERT_TRUE(deliver(feed)) << tree.logText();

    // Video: files and their rows appear while the camera streams.
    const fs::path streamFolder = tree.cache() / "hls" / "radar7" / "s1";
    // Enough rows for a playlist with several entries. The settings ask for segments of two
    // seconds; the long limit leaves time for the connection to the camera.
    ASSERT_TRUE(waitUntil([&] { return archive.segments().size() >= 3; }, 90s)) << tree.logText();

    const QJsonObject request{{QStringLiteral("host"), QStringLiteral("127.0.0.1")},
                              {QStringLiteral("port"), endpoints.httpPort},
                              {QStringLiteral("deviceId"), QStringLiteral("radar7")},
                              {QStringLiteral("streamId"), QStringLiteral("s1")},
                              {QStringLiteral("begin"), now.addSecs(-600).toString(Qt::ISODate)},
                              {QStringLiteral("end"), QDateTime::currentDateTimeUtc().addSecs(600).toString(Qt::ISODate)}};
    const auto playlist =
        call("POST", "hls/playlist/generate", admin, QJsonDocument(request).toJson(QJsonDocument::Compact).toStdString());
    ASSERT_TRUE(playlist);
    ASSERT_EQ(playlist->status, 200) << playlist->body;
    ASSERT_EQ(playlist->body.rfind("#EXTM3U", 0), 0U) << playlist->body;
    std::vector<std::string> urls;
    std::istringstream lines(playlist->body);
    for (std::string line; std::getline(lines, line);)
    {
        // In an M3U8 playlist lines that begin with # are tags or comments, and what is left are
        // the segments' addresses.
        if (!line.empty() && line[0] != '#')
        {
            urls.push_back(line);
        }
    }
    ASSERT_FALSE(urls.empty()) << playlist->body;
    const std::string prefix = "http://127.0.0.1:" + std::to_string(endpoints.httpPort) + "/hls/";
    for (const auto& url : urls)
    {
        ASSERT_EQ(url.rfind(prefix, 0), 0U) << url;
        // "/hls/" has five characters, so starting five before the prefix's end leaves the path
        // from that slash on, which is what the client wants.
        const auto segment = client->Get(url.substr(prefix.size() - 5).c_str());
        ASSERT_TRUE(segment) << url;
        EXPECT_EQ(segment->status, 200) << url;
        const fs::path recorded = tree.cache() / "hls" / url.substr(prefix.size());
        // At least one whole transport stream packet of 188 bytes, which begins with the byte 0x47
        // checked below. The size on disk is shown in the message, to tell a file that is empty
        // from one that was served badly.
        ASSERT_GE(segment->body.size(), 188U)
            << url << ": " << (fs::exists(recorded) ? std::to_string(fs::file_size(recorded)) : "no") << " bytes on disk";
        EXPECT_EQ(segment->body[0], '\x47') << url;
    }
    // Read after the playlist was made, so it may already hold rows that the playlist does not.
    const std::vector<StoredSegment> listed = archive.segments();
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (ffprobe.isEmpty())
    {
        // A failure and not a skip, so that a machine without the tool is noticed. The test still
        // goes on to the stop and the stored data.
        ADD_FAILURE() << "ffprobe (Debian's ffmpeg) is needed to read the playlist";
    }
    else
    {
        // The X's are replaced by random characters while the ending stays, by which the tool can
        // tell a playlist. Closing writes the content out; the file itself is removed when the
        // object goes.
        QTemporaryFile file(QDir::tempPath() + QStringLiteral("/playlist-XXXXXX.m3u8"));
        ASSERT_TRUE(file.open());
        file.write(QByteArray::fromStdString(playlist->body));
        file.close();
        QProcess probe;
        // A playlist opened from a local file may by default not lead to network addresses, so the
        // protocols its segments need are named.
        probe.start(ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"),
                              QStringLiteral("file,http,tcp"), QStringLiteral("-show_entries"),
                              QStringLiteral("stream=codec_name:format=duration"), QStringLiteral("-of"),
                              QStringLiteral("json"), file.fileName()});
        ASSERT_TRUE(probe.waitForFinished(60000));
        const QJsonObject probed = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
        ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        bool h264 = false;
        for (const auto& stream : probed.value(QStringLiteral("streams")).toArray())
        {
            h264 = h264 || stream.toObject().value(QStringLiteral("codec_name")).toString() == QLatin1String("h264");
        }
        EXPECT_TRUE(h264) << QJsonDocument(probed).toJson().toStdString();
        // The playlist covers the rows stored when it was made; later rows are not in it.
        long long listedMs = 0;
        // Adds up as many rows as the playlist has entries, oldest first. Three entries of 2000 ms
        // give 6000 ms, and the measured duration has to be within a second of 6.0.
        for (std::size_t i = 0; i < std::min(urls.size(), listed.size()); ++i)
        {
            listedMs += listed[i].durationMs;
        }
        const double duration = probed.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration"))
                                    .toString().toDouble();
        EXPECT_NEAR(duration, static_cast<double>(listedMs) / 1000.0, 1.0) << QJsonDocument(probed).toJson().toStdString();
    }

    // Stopped well before the 60 s batch period: the last batches are written at shutdown.
    service->signal(SIGTERM);
    ASSERT_TRUE(service->waitForExit(120s));
    EXPECT_EQ(service->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service->exitCode(), 0) << service->standardError().toStdString();
    const auto count = [&archive](const char* name) {
        // A table that cannot be read gives -1 and so fails the comparison with its own number.
        return archive.number(QStringLiteral("SELECT COUNT(*) FROM %1").arg(archive.table(name)));
    };
    EXPECT_EQ(count("broadcast_message"), static_cast<long long>(feed.size()));
    EXPECT_EQ(count("radar_telemetry"), 3);
    EXPECT_EQ(count("track_ids"), 1);
    EXPECT_EQ(count("tracks"), 1);
    // No row without its file, no finished file without its row.
    const std::vector<StoredSegment> rows = archive.segments();
    const std::set<std::string> files = recordedFiles(streamFolder);
    // Checked in both directions: this loop finds rows whose file is missing, the next one files
    // that no row names.
    for (const auto& row : rows)
    {
        EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const std::string& f) { return names(row.path, f); }))
            << "row without file: " << row.path;
    }
    for (const auto& file : files)
    {
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const StoredSegment& r) { return names(r.path, file); }))
            << "file without row: " << file;
    }
    const fs::path sourcesFile = tree.cache() / "qel-archive_sources.json";
    EXPECT_EQ(fs::status(sourcesFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    QFile stored(QString::fromStdString(sourcesFile.string()));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    const QJsonArray list = QJsonDocument::fromJson(stored.readAll()).object().value(QStringLiteral("sources")).toArray();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list.at(0).toObject().value(QStringLiteral("id")).toString(), source.value(QStringLiteral("id")).toString());
}

INSTANTIATE_TEST_SUITE_P(Dialects, WholeService, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// ----- sources added and removed at run time ------------------------------------------------------------

std::string sourceBody(const std::string& name, const std::string& host)
{
    // The texts go in unescaped, so a name or host with a quote or a backslash would break the
    // JSON.
    return R"({"name":")" + name + R"(","host":")" + host + R"(","credentials":{"device":{"login":"radar"}}})";
}

// The sources file as the service left it.
QJsonArray storedSources(const RuntimeTree& tree)
{
    // An empty list can mean that the file is missing, that it is no JSON, or that it holds no
    // sources. Tests that expect entries check the size first.
    QFile file(QString::fromStdString((tree.cache() / "qel-archive_sources.json").string()));
    if (!file.open(QIODevice::ReadOnly))
    {
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("sources")).toArray();
}

// Entries below a folder of the tree; none when it is missing.
std::size_t entriesBelow(const fs::path& folder)
{
    // Counts files and folders at any depth, so a test can also see an empty folder that was left
    // behind.
    std::size_t count = 0;
    if (fs::is_directory(folder))
    {
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        {
            ++count;
        }
    }
    return count;
}

class RunningServiceSources : public RunningService, public ::testing::WithParamInterface<std::string>
{
protected:
    // The tree with the dialect of the test; PostgreSQL with a fresh schema. False when the dialect is not here.
    bool prepareDialect(const ArchiveReader& archive)
    {
        // To be called before the start, as it writes the settings and drops the old schema. It
        // answers with a bool because a skip works by returning from the function it stands in, so
        // the test body has to do it.
        prepare(tree, endpoints);
        if (GetParam() != "postgres")
        {
            return true;
        }
        if (env("QEL_TEST_PG_HOST").empty())
        {
            return false;
        }
        tree.writePostgresSettings(env("QEL_TEST_PG_HOST"), std::stoi(env("QEL_TEST_PG_PORT")), env("QEL_TEST_PG_DB"),
                                   env("QEL_TEST_PG_USER"), env("QEL_TEST_PG_PASSWORD"));
        EXPECT_TRUE(archive.dropSchema());
        return true;
    }

    ArchiveReader archive() const
    {
        // Only puts together the path and the kind of database, so it may be called before
        // prepareDialect().
        return ArchiveReader(GetParam() == "postgres", tree.cache() / "archive.db");
    }

    // A device that logs in, names its id and has no cameras.
    void answerAsDevice(FakeDeviceService& device, const std::string& id)
    {
        // Also replaces what a device answered before, so it can bring a fake back to sound
        // answers after a test has set bad ones.
        device.setAnswer("login", {200,
                                   R"({"access_token":{"value":"device-access","secs_from_epoch":)" + later()
                                       + R"(},"refresh_token":{"value":"device-refresh","secs_from_epoch":)" + later()
                                       + "}}",
                                   "application/json"});
        device.setAnswer("device/get_device_id", {200, R"({"id":")" + id + R"("})", "application/json"});
        device.setAnswer("cameras/find_all", {200, R"({"cameras":[]})", "application/json"});
    }
};

// Adds at once for several hosts, each host a device of its own on its loopback address: every source is wired to
// its own host's device, its feed is stored under its own device id, and the sources file holds the same pairs.
TEST_P(RunningServiceSources, AddsAtOnceForSeveralHostsAreEachWiredToTheirOwnDevice)
{
    // More than the adds that ask their devices at once, so that some wait for a turn.
    constexpr std::size_t hosts = 20;
    const auto devices = fake_device_service::fakesOnAddresses(static_cast<int>(hosts));
    ASSERT_EQ(devices.size(), hosts);
    // The settings have one pair of device ports for all hosts, so the fakes have to share the
    // ports and differ by address. This comes before prepareDialect(), which writes the ports to
    // the file.
    endpoints.deviceHttpPort = devices.front()->httpEndpoint().port;
    endpoints.deviceFeedPort = devices.front()->feedEndpoint().port;
    std::vector<std::string> addresses;
    for (const auto& device : devices)
    {
        addresses.push_back(device->httpEndpoint().host.toStdString());
        // The device id is made from the address, so a right pair can be recognised from the two
        // values alone, in the answers, the list, the database and the file.
        answerAsDevice(*device, "dev-" + addresses.back());
    }
    const ArchiveReader reader = archive();
    if (!prepareDialect(reader))
    {
        GTEST_SKIP() << "no PostgreSQL test server (QEL_TEST_PG_HOST)";
    }
    std::string admin;
    ASSERT_NO_FATAL_FAILURE(startServiceAsAdmin(admin));

    // Sized before the threads start. Each thread writes to its own index only, so no lock is
    // needed and nothing is moved in memory meanwhile. A status of 0 is left where no answer came.
    std::vector<std::string> answers(hosts);
    std::vector<int> statuses(hosts, 0);
    std::vector<std::thread> adders;
    for (std::size_t i = 0; i < hosts; ++i)
    {
        // The index is taken by value, as the loop goes on while the thread runs. Each thread has
        // a client of its own, so that the requests really run side by side. Checks are made after
        // the joins, on the test's own thread.
        adders.emplace_back([&, i] {
            httplib::Client own("127.0.0.1", endpoints.httpPort);
            own.set_read_timeout(std::chrono::seconds(60));
            const auto added = testsupport::apiCall(own, "POST", "source/add", admin, sourceBody("n", addresses[i]));
            if (added)
            {
                statuses[i] = added->status;
                answers[i] = added->body;
            }
        });
    }
    for (auto& adder : adders)
    {
        adder.join();
    }
    for (std::size_t i = 0; i < hosts; ++i)
    {
        ASSERT_EQ(statuses[i], 200) << addresses[i] << ": " << answers[i];
        const QJsonObject source = parse(answers[i]);
        EXPECT_EQ(source.value(QStringLiteral("host")).toString().toStdString(), addresses[i]) << answers[i];
        EXPECT_EQ(source.value(QStringLiteral("device_id")).toString().toStdString(), "dev-" + addresses[i])
            << answers[i];
    }
    const QJsonArray listed = parse(call("GET", "source/find_all", admin)->body).value(QStringLiteral("sources")).toArray();
    ASSERT_EQ(listed.size(), static_cast<int>(hosts));
    for (const auto& entry : listed)
    {
        const QJsonObject source = entry.toObject();
        // Had two adds been mixed up while they ran together, one source would show its host
        // beside another host's device id.
        EXPECT_EQ(source.value(QStringLiteral("device_id")).toString(),
                  QStringLiteral("dev-") + source.value(QStringLiteral("host")).toString());
    }

    // Each device's feed is read by its own source only; what it sends is stored under its own device id.
    for (const auto& device : devices)
    {
        ASSERT_TRUE(device->waitForFeedClients(1, 30000)) << device->httpEndpoint().host.toStdString() << tree.logText();
    }
    const std::string failure = "WebSocket message handling failed: ";
    for (std::size_t i = 0; i < hosts; ++i)
    {
        EXPECT_EQ(devices[i]->feedClients(), 1) << addresses[i];
        // The message carries the address of the device that sent it, so that the stored row shows
        // where it came from.
        devices[i]->sendText(QString::fromStdString(R"({"type":"other","from":")" + addresses[i] + R"("})"));
        // Once its failure is logged, the message before it was handled.
        devices[i]->sendText(QStringLiteral("not json"));
    }
    ASSERT_TRUE(waitUntil(
        [&] { return qel::archive::servicetest::linesWith(tree.logText(), failure).size() >= hosts; }, 30s))
        << tree.logText();
    service->signal(SIGTERM);
    ASSERT_TRUE(service->waitForExit(120s));
    EXPECT_EQ(service->exitCode(), 0) << service->standardError().toStdString();

    std::size_t stored = 0;
    for (const auto& address : addresses)
    {
        // Asks for the message of this address under the source with this address's device id. The
        // closing quote after the address belongs to the pattern, so an address that ends in .1
        // does not also match one that ends in .10.
        const QString sql = QStringLiteral("SELECT COUNT(*) FROM %1 m JOIN %2 s ON s.source_id = m.source_id "
                                           "WHERE s.source_unique = '%3' AND m.message LIKE '%\"from\":\"%4\"%'")
                                .arg(reader.table("broadcast_message"), reader.table("sources"),
                                     QString::fromStdString("dev-" + address), QString::fromStdString(address));
        EXPECT_EQ(reader.number(sql), 1) << address;
        stored += 1;
    }
    // One row for each address was found above, and the whole table has no more than that many, so
    // no message was stored twice or under a further source.
    EXPECT_EQ(reader.number(QStringLiteral("SELECT COUNT(*) FROM %1").arg(reader.table("broadcast_message"))),
              static_cast<long long>(stored));
    const QJsonArray file = storedSources(tree);
    ASSERT_EQ(file.size(), static_cast<int>(hosts));
    for (const auto& entry : file)
    {
        const QJsonObject record = entry.toObject();
        // In the file the host stands inside the "http" object, unlike in the service's answers,
        // where it is at the top.
        EXPECT_EQ(record.value(QStringLiteral("device_id")).toString(),
                  QStringLiteral("dev-")
                      + record.value(QStringLiteral("http")).toObject().value(QStringLiteral("host")).toString())
            << QJsonDocument(record).toJson(QJsonDocument::Compact).toStdString();
    }
}

// A client that adds a host again right after the answer to its delete is never refused.
TEST_P(RunningServiceSources, AHostDeletedCanBeAddedAgainRightAfterTheAnswer)
{
    const ArchiveReader reader = archive();
    if (!prepareDialect(reader))
    {
        GTEST_SKIP() << "no PostgreSQL test server (QEL_TEST_PG_HOST)";
    }
    std::string admin;
    ASSERT_NO_FATAL_FAILURE(startServiceAsAdmin(admin));
    std::string id;
    constexpr int cycles = 30;
    // Runs 31 times. The first round has no id yet and only adds, each of the other 30 deletes and
    // adds at once, and the last source added stays for the checks below.
    for (int cycle = 0; cycle <= cycles; ++cycle)
    {
        if (!id.empty())
        {
            const auto deleted = call("DELETE", "source/delete", admin, R"({"id":")" + id + R"("})");
            ASSERT_TRUE(deleted);
            ASSERT_EQ(deleted->status, 200) << deleted->body;
        }
        const auto added = call("POST", "source/add", admin, sourceBody("North", "127.0.0.1"));
        ASSERT_TRUE(added);
        ASSERT_EQ(added->status, 200);
        const QJsonObject source = parse(added->body);
        // A refused add is answered with status 200 too, so it is the error key that tells whether
        // the host was still counted as taken.
        ASSERT_FALSE(source.contains(QStringLiteral("error"))) << "cycle " << cycle << ": " << added->body;
        id = source.value(QStringLiteral("id")).toString().toStdString();
    }
    const QJsonArray listed = parse(call("GET", "source/find_all", admin)->body).value(QStringLiteral("sources")).toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.at(0).toObject().value(QStringLiteral("id")).toString().toStdString(), id);
    // The collectors end with the last source's feed.
    EXPECT_TRUE(waitUntil([&] { return fake.feedClients() == 1; }, 60s)) << tree.logText();
    const QJsonArray file = storedSources(tree);
    ASSERT_EQ(file.size(), 1);
    EXPECT_EQ(file.at(0).toObject().value(QStringLiteral("id")).toString().toStdString(), id);
}

// One bad answer of the device and the error it must lead to. Both texts are null in the row whose
// id is too long to write out; the test fills them in at run time.
struct RefusedAnswer
{
    const char* path;
    const char* body;
    // The whole error text, or its start when it ends with "...".
    const char* error;
};

// Answers a source is refused for: ids that cannot be names on disk or in the database, and answers of the wrong
// form. Each gets 200 with the error, and nothing is made for it: no folder, no row, no entry in the list or the
// file, no forged log line.
TEST_P(RunningServiceSources, RefusedDeviceAnswersLeaveNothingBehind)
{
    const ArchiveReader reader = archive();
    if (!prepareDialect(reader))
    {
        GTEST_SKIP() << "no PostgreSQL test server (QEL_TEST_PG_HOST)";
    }
    // A sound camera list, so that in the rows with a bad device id the id is the only thing to
    // refuse.
    const std::string cameras = R"({"cameras":[{"id":"cam1","name":"Gate","streams":[)"
                                R"({"id":"s1","name":"Main","type":"full_size","path":"stream"}]}]})";
    fake.setAnswer("cameras/find_all", {200, cameras, "application/json"});
    std::string admin;
    ASSERT_NO_FATAL_FAILURE(startServiceAsAdmin(admin));
    const std::string long129(129, 'x');
    // The bodies are raw strings, so "\n" in them is JSON's escape and becomes a real line break
    // in the id. The expected errors show such characters written out as "\x0a", and a backslash
    // doubled, so that the text of an answer or a log record stays on one line.
    const std::vector<RefusedAnswer> cases{
        {"device/get_device_id", R"({"id":"evil\n2026-12-16 [FATAL] forged"})",
         "Invalid device id: evil\\x0a2026-12-16 [FATAL] forged"},
        {"device/get_device_id", R"({"id":"a/b"})", "Invalid device id: a/b"},
        {"device/get_device_id", R"({"id":"a\\b"})", "Invalid device id: a\\\\b"},
        {"device/get_device_id", R"({"id":".."})", "Invalid device id: .."},
        {"device/get_device_id", R"({"id":"tab\there"})", "Invalid device id: tab\\x09here"},
        {"device/get_device_id", nullptr, nullptr},
        {"device/get_device_id", R"({"id":[1,2]})", "Unable to add source with host 127.0.0.1: ..."},
        {"cameras/find_all", R"({"cameras":5})", "Unable to add source with host 127.0.0.1: ..."},
        {"cameras/find_all",
         R"({"cameras":[{"id":"cam1","streams":[{"id":"s1\r\n[FATAL] forged","type":"full_size","path":"p"}]}]})",
         "Invalid stream id: s1\\x0d\\x0a[FATAL] forged"},
        {"cameras/find_all", R"({"cameras":[{"id":"../up","streams":[{"id":"s1","type":"full_size","path":"p"}]}]})",
         "Invalid camera id: ../up"},
    };
    for (const RefusedAnswer& c : cases)
    {
        // Both answers are set back to sound ones in each round, and then one is made bad.
        // Otherwise a bad answer of an earlier row would stay and cause the refusal instead.
        fake.setAnswer("device/get_device_id", {200, R"({"id":"radar7"})", "application/json"});
        fake.setAnswer("cameras/find_all", {200, cameras, "application/json"});
        // The empty row: an id of 129 bytes.
        const std::string body = c.body != nullptr ? c.body : R"({"id":")" + long129 + R"("})";
        const std::string error = c.error != nullptr ? c.error : "Invalid device id: " + long129;
        fake.setAnswer(c.path, {200, body, "application/json"});
        const auto added = call("POST", "source/add", admin, sourceBody("Evil", "127.0.0.1"));
        ASSERT_TRUE(added) << body;
        EXPECT_EQ(added->status, 200) << body << ": " << added->body;
        const QString answered = parse(added->body).value(QStringLiteral("error")).toString();
        const std::string prefix = error.substr(0, error.size() - 3);
        // An error that ends with three dots is compared by its beginning, and some text has to
        // follow it. The expected text for the id ".." is not taken for such a one, as its last
        // three characters are a space and two dots.
        if (error.size() > 3 && error.compare(error.size() - 3, 3, "...") == 0)
        {
            EXPECT_EQ(answered.toStdString().rfind(prefix, 0), 0U) << body << ": " << added->body;
            EXPECT_GT(answered.toStdString().size(), prefix.size()) << body;
        }
        else
        {
            EXPECT_EQ(answered.toStdString(), error) << body;
        }
    }
    // From here on the traces are checked that a refused source might have left: the list, the
    // file, both recording folders and the table of sources.
    EXPECT_EQ(parse(call("GET", "source/find_all", admin)->body), (QJsonObject{{QStringLiteral("sources"), QJsonArray()}}));
    EXPECT_EQ(storedSources(tree), QJsonArray());
    EXPECT_EQ(entriesBelow(tree.cache() / "hls"), 0U);
    EXPECT_EQ(entriesBelow(tree.root() / "tmp" / "hls"), 0U);
    EXPECT_EQ(reader.number(QStringLiteral("SELECT COUNT(*) FROM %1").arg(reader.table("sources"))), 0);
    // No record begins on a line of the device's making.
    const std::string log = tree.logText();
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        // The two texts are what follows the line breaks in the bad device id and the bad stream
        // id. Were a break written to the log as it is, one of them would stand at the start of a
        // line and look like a record of the service.
        EXPECT_NE(line.rfind("2026-12-16 [FATAL] forged", 0), 0U) << line;
        EXPECT_NE(line.rfind("[FATAL] forged", 0), 0U) << line;
    }

    // A second device that claims the device id of a source is refused, and kept out of the list and the file.
    answerAsDevice(fake, "radar7");
    const auto first = call("POST", "source/add", admin, sourceBody("North", "127.0.0.1"));
    ASSERT_TRUE(first);
    const QString firstId = parse(first->body).value(QStringLiteral("id")).toString();
    ASSERT_FALSE(firstId.isEmpty()) << first->body;
    // Another address on the same ports, since the settings know one pair of ports for all
    // devices. Host and source differ then, and the device id alone is the same.
    FakeDeviceService twin(QStringLiteral("127.0.0.2"), endpoints.deviceHttpPort, endpoints.deviceFeedPort);
    answerAsDevice(twin, "radar7");
    const auto second = call("POST", "source/add", admin, sourceBody("Twin", "127.0.0.2"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, 200);
    // The error names the source that already has the id, so an operator can find it. The list and
    // the file below must still hold that first source alone.
    EXPECT_EQ(parse(second->body),
              (QJsonObject{{QStringLiteral("error"), QStringLiteral("device id radar7 is used by source ") + firstId}}));
    const QJsonArray listed = parse(call("GET", "source/find_all", admin)->body).value(QStringLiteral("sources")).toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed.at(0).toObject().value(QStringLiteral("id")).toString(), firstId);
    const QJsonArray file = storedSources(tree);
    ASSERT_EQ(file.size(), 1);
    EXPECT_EQ(file.at(0).toObject().value(QStringLiteral("id")).toString(), firstId);
}

// Runs each of the source tests once per database; the PostgreSQL ones are skipped where no test
// server is given.
INSTANTIATE_TEST_SUITE_P(Dialects, RunningServiceSources, ::testing::Values("sqlite", "postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

} // namespace service_api_test
