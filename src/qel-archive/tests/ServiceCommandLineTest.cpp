#include "ServiceRuntime.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace service_command_line_test {

using namespace qel::archive::servicetest;
namespace fs = std::filesystem;

const std::string optionList = "Allowed options:\n"
                               "  --help                display help message\n"
                               "  --version             print version\n"
                               "  --db_init_only        Init and update DB schema\n";

const std::string versionText = "Varnexa is software package that is designed\n"
                                "to control KVOL radar and video registration complexes.\n"
                                "This package provides a service that saves the data \n"
                                "from KVOL radar and CCTV in the file system.\n"
                                "\n"
                                "Copyright (C) ZEF Software.\n"
                                "All rights reserved.\n"
                                "\n"
                                "QEL Archive\n"
                                "Version: " QEL_EXPECTED_VERSION "\n";

std::string unknownOption(const std::string& token)
{
    return "Unknown option: " + token + "\n\n" + optionList + "\n";
}

QStringList toArguments(const std::vector<std::string>& arguments)
{
    QStringList list;
    for (const auto& argument : arguments) {
        list << QString::fromStdString(argument);
    }
    return list;
}

// How far a command line takes the service.
enum class Reach
{
    Parsing,  // ends before any folder, log or database exists
    Database, // prepares the database and ends
    Running   // runs until it is told to stop
};

struct CommandLineCase
{
    const char* name;
    std::vector<std::string> arguments;
    Reach reach;
    std::string standardOutput;
    std::string standardError; // checked only for runs that end while parsing
    int exitCode;
};

// The shipped tree on free ports, with the tests' log and SQLite.
void prepareTree(const RuntimeTree& tree)
{
    tree.copyShippedDefaults();
    tree.useFreePorts();
    tree.writeTestLogSettings();
    tree.writeSqliteSettings();
}

void PrintTo(const CommandLineCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class ServiceCommandLine : public ::testing::TestWithParam<CommandLineCase>
{
protected:
    void SetUp() override
    {
        prepareTree(tree);
    }

    RuntimeTree tree;
};

TEST_P(ServiceCommandLine, PrintsItsTextAndEndsWithItsCode)
{
    const CommandLineCase& testCase = GetParam();
    ServiceProcess service(tree);
    ASSERT_TRUE(service.start(toArguments(testCase.arguments)));
    if (testCase.reach == Reach::Running) {
        ASSERT_TRUE(service.waitForError("Service is running")) << service.standardError().toStdString();
        service.signal(SIGTERM);
    }
    ASSERT_TRUE(service.waitForExit()) << service.standardError().toStdString();

    EXPECT_EQ(service.exitCode(), testCase.exitCode) << service.standardError().toStdString();
    EXPECT_EQ(service.standardOutput().toStdString(), testCase.standardOutput);
    const std::string log = tree.logText();
    switch (testCase.reach) {
    case Reach::Parsing:
        EXPECT_EQ(service.standardError().toStdString(), testCase.standardError);
        // Nothing of the service exists yet: no folder made, no log written.
        EXPECT_FALSE(fs::exists(tree.cache() / "dumps"));
        EXPECT_EQ(log, "");
        break;
    case Reach::Database: {
        const auto title = lineOf(log, "[INFO] [main] QEL Archive");
        ASSERT_NE(title, std::string::npos) << log;
        EXPECT_EQ(lineOf(log, "[INFO] [main] Version: " QEL_EXPECTED_VERSION), title + 1) << log;
        EXPECT_NE(lineOf(log, "Opened database 'DB for init schema'"), std::string::npos) << log;
        EXPECT_EQ(lineOf(log, "Opened database 'DB for providers'"), std::string::npos) << log;
        EXPECT_EQ(lineOf(log, "Service is running"), std::string::npos) << log;
        break;
    }
    case Reach::Running:
        EXPECT_NE(lineOf(log, "Stopping TaskManager and tasks"), std::string::npos) << log;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, ServiceCommandLine,
    ::testing::Values(
        CommandLineCase{"None", {}, Reach::Running, "", "", 0},
        CommandLineCase{"Help", {"--help"}, Reach::Parsing, optionList + "\n", "", 0},
        CommandLineCase{"Version", {"--version"}, Reach::Parsing, versionText, "", 0},
        CommandLineCase{"HelpAndVersion", {"--help", "--version"}, Reach::Parsing, optionList + "\n", "", 0},
        CommandLineCase{"VersionAndHelp", {"--version", "--help"}, Reach::Parsing, optionList + "\n", "", 0},
        CommandLineCase{"DbInitOnly", {"--db_init_only"}, Reach::Database, "", "", 0},
        CommandLineCase{"Bogus", {"--bogus"}, Reach::Parsing, unknownOption("--bogus"), "", 1},
        CommandLineCase{"PlainArgument", {"file.txt"}, Reach::Parsing, unknownOption("file.txt"), "", 1},
        CommandLineCase{"FirstUnknownWins", {"--help", "-x", "file.txt"}, Reach::Parsing, unknownOption("-x"), "", 1},
        CommandLineCase{"FlagWithValue", {"--help=1"}, Reach::Parsing, "",
                        "option '--help' does not take any arguments\n", 1},
        CommandLineCase{"DbInitOnlyWithValue", {"--db_init_only=yes"}, Reach::Parsing, "",
                        "option '--db_init_only' does not take any arguments\n", 1}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });

// ----- start-up failures before the log exists ----------------------------------------------------------

struct FailureCase
{
    const char* name;
    void (*prepare)(const RuntimeTree& tree);
    std::string errorStart;
    std::string errorEnd;
};

void PrintTo(const FailureCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

void cacheIsAFile(const RuntimeTree& tree)
{
    fs::remove_all(tree.cache());
    tree.writeFile("cache", "not a folder\n");
}

void missingLogSettings(const RuntimeTree& tree)
{
    fs::remove(tree.etc() / "qel-archive.log.ini");
}

void unknownLogDestination(const RuntimeTree& tree)
{
    tree.writeEtc("qel-archive.log.ini", "[Sinks.X]\nDestination=Nowhere\n");
}

class ServiceStartFailure : public ::testing::TestWithParam<FailureCase>
{
protected:
    void SetUp() override
    {
        tree.writeTestLogSettings();
        tree.writeSqliteSettings();
    }

    RuntimeTree tree;
};

TEST_P(ServiceStartFailure, PrintsTheReasonAndEndsWithOne)
{
    const FailureCase& testCase = GetParam();
    testCase.prepare(tree);
    ServiceProcess service(tree);
    ASSERT_TRUE(service.run({}));

    EXPECT_EQ(service.exitCode(), 1);
    EXPECT_EQ(service.standardOutput().toStdString(), "");
    const std::string error = service.standardError().toStdString();
    EXPECT_EQ(error.rfind(testCase.errorStart, 0), 0u) << error;
    ASSERT_GE(error.size(), testCase.errorStart.size() + testCase.errorEnd.size()) << error;
    EXPECT_EQ(error.substr(error.size() - testCase.errorEnd.size()), testCase.errorEnd) << error;
    EXPECT_EQ(tree.logText(), "");
    EXPECT_FALSE(fs::exists(tree.cache() / "archive.db"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceStartFailure,
    ::testing::Values(
        FailureCase{"CacheIsAFile", cacheIsAFile, "An error occurred while creating directories: ", "\n"},
        FailureCase{"MissingLogSettings", missingLogSettings, "An error occurred while configuring the log. ",
                    ". Log ini file: ../etc/qel-archive.log.ini\n"},
        FailureCase{"UnknownLogDestination", unknownLogDestination,
                    "An error occurred while configuring the log. ",
                    ". Log ini file: ../etc/qel-archive.log.ini\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The folders come before the log: a log that cannot be set up still leaves the dump folder.
TEST(ServiceStartOrder, FoldersExistBeforeTheLogIsConfigured)
{
    RuntimeTree tree;
    fs::remove_all(tree.root() / "tmp");
    ServiceProcess service(tree);
    ASSERT_TRUE(service.run({}));
    EXPECT_EQ(service.exitCode(), 1);
    EXPECT_TRUE(fs::is_directory(tree.cache() / "dumps"));
    EXPECT_TRUE(fs::is_directory(tree.root() / "tmp"));
}

// ----- a second start from the same tree ----------------------------------------------------------------

// The console records of a run (the tests' console format "[SEVERITY] text") at WARNING and above.
std::vector<std::string> raisedLines(const std::string& console)
{
    std::vector<std::string> raised;
    for (const char* severity : {"[WARNING]", "[ERROR]", "[FATAL]"}) {
        for (const auto& line : linesWith(console, severity)) {
            raised.push_back(line);
        }
    }
    return raised;
}

class SecondStart : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        prepareTree(tree);
    }

    RuntimeTree tree;
};

// A tree is one service's: a second start from it, for a run or for the schema alone, ends at once with one ERROR
// naming the running one, and touches nothing of it. The running one goes on and stops as ever.
TEST_P(SecondStart, EndsAtOnceNamingTheRunningOneAndTouchesNothing)
{
    ServiceProcess first(tree);
    ASSERT_TRUE(first.start());
    ASSERT_TRUE(first.waitForError("Service is running")) << first.standardError().toStdString();
    const auto sources = tree.cache() / "qel-archive_sources.json";
    // The first writes the stored sources only when it stops; a second that went on would write them at its end.
    ASSERT_FALSE(fs::exists(sources));

    ServiceProcess second(tree);
    const QStringList arguments = std::string(GetParam()).empty() ? QStringList() : QStringList{GetParam()};
    ASSERT_TRUE(second.run(arguments, 30s));
    EXPECT_EQ(second.exitCode(), 1);
    const std::string console = second.standardError().toStdString();
    const std::vector<std::string> raised = raisedLines(console);
    ASSERT_EQ(raised.size(), 1u) << console;
    const std::string& record = raised.front();
    EXPECT_EQ(record.rfind("[ERROR] ", 0), 0u) << record;
    EXPECT_NE(record.find("pid " + std::to_string(first.processId())), std::string::npos) << record;
    EXPECT_NE(record.find("'" + fs::canonical(tree.root()).string() + "'"), std::string::npos) << record;
    // Nothing after it: no settings, database, clean-up or server of the second.
    EXPECT_EQ(lineOf(console, record) + 1, linesWith(console, "").size()) << console;
    EXPECT_EQ(lineOf(console, "database"), std::string::npos) << console;
    EXPECT_EQ(lineOf(console, "Clean up"), std::string::npos) << console;
    EXPECT_FALSE(fs::exists(sources));

    EXPECT_TRUE(first.running());
    first.signal(SIGTERM);
    ASSERT_TRUE(first.waitForExit());
    EXPECT_EQ(first.exitCode(), 0) << first.standardError().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Runs, SecondStart, ::testing::Values("", "--db_init_only"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param).empty() ? std::string("Service") : std::string("DbInitOnly");
                         });

// The system lets the tree go with the process: after a crash the next start needs nothing cleaned up.
TEST(StartAfterACrash, RunsAsTheFirstWould)
{
    RuntimeTree tree;
    prepareTree(tree);
    ServiceProcess crashed(tree);
    ASSERT_TRUE(crashed.start());
    ASSERT_TRUE(crashed.waitForError("Service is running")) << crashed.standardError().toStdString();
    crashed.signal(SIGKILL);
    ASSERT_TRUE(crashed.waitForExit());

    ServiceProcess next(tree);
    ASSERT_TRUE(next.start());
    ASSERT_TRUE(next.waitForError("Service is running")) << next.standardError().toStdString();
    next.signal(SIGTERM);
    ASSERT_TRUE(next.waitForExit());
    EXPECT_EQ(next.exitCode(), 0) << next.standardError().toStdString();
    const std::string console = next.standardError().toStdString();
    EXPECT_EQ(linesWith(console, "[ERROR]").size() + linesWith(console, "[FATAL]").size(), 0u) << console;
}

// ----- the shipped defaults -------------------------------------------------------------------------------

class ShippedDefaults : public ::testing::TestWithParam<int>
{
};

// The shipped files with the tests' log (and the two listening ports moved to free ones): SQLite is prepared,
// retention, collection and the servers start, and a termination signal takes the service down in order.
TEST_P(ShippedDefaults, RunUntilASignalAndStopInOrder)
{
    RuntimeTree tree;
    tree.copyShippedDefaults();
    tree.useFreePorts();
    tree.writeTestLogSettings();
    ServiceProcess service(tree);
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(service.waitForError("Service is running")) << service.standardError().toStdString();
    service.signal(GetParam());
    ASSERT_TRUE(service.waitForExit());

    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0) << service.standardError().toStdString();
    const std::string log = tree.logText();
    EXPECT_EQ(lineOf(log, "Unable to load archive config"), std::string::npos) << log;
    EXPECT_EQ(lineOf(log, "not created"), std::string::npos) << log;
    EXPECT_NE(lineOf(log, "Opened database 'DB for providers'"), std::string::npos) << log;
    EXPECT_NE(lineOf(log, "Opened database 'DB for tracks'"), std::string::npos) << log;
    const auto collectors = lineOf(log, "Stopping collectors and collectors threads");
    const auto tasks = lineOf(log, "Stopping TaskManager and tasks");
    ASSERT_NE(collectors, std::string::npos) << log;
    ASSERT_NE(tasks, std::string::npos) << log;
    EXPECT_LT(collectors, tasks);
    // The stop's first record names the signal, its last one the exit code and is the log's last line.
    const std::vector<std::string> stopping =
        linesWith(log, std::string("Service stopping on ") + (GetParam() == SIGTERM ? "SIGTERM" : "SIGINT"));
    ASSERT_EQ(stopping.size(), 1u) << log;
    EXPECT_NE(stopping.front().find("[INFO]"), std::string::npos) << stopping.front();
    const auto begun = lineOf(log, "Service stopping on ");
    EXPECT_LT(lineOf(log, "Service is running"), begun) << log;
    EXPECT_LT(begun, collectors) << log;
    const std::vector<std::string> stopped = linesWith(log, "Service stopped, exit code 0");
    ASSERT_EQ(stopped.size(), 1u) << log;
    EXPECT_NE(stopped.front().find("[INFO]"), std::string::npos) << stopped.front();
    EXPECT_EQ(lineOf(log, "Service stopped, exit code 0") + 1, linesWith(log, "").size()) << log;
    // Each phase of the stop in seconds with three decimals.
    const std::vector<std::string> phases = linesWith(log, "] Stop: ");
    EXPECT_GE(phases.size(), 5u) << log;
    const std::regex phase(R"(\[DEBUG\] \[logStopPhase\] Stop: [A-Za-z ]+ took \d+\.\d{3} s \(\d+\.\d{3} s since the stop began\))");
    for (const auto& line : phases) {
        EXPECT_TRUE(std::regex_match(line, phase)) << line;
    }
    EXPECT_TRUE(fs::is_regular_file(tree.cache() / "qel-archive.db"));
    // A first start in an empty cache folder is clean: the folders the tasks use exist before they run.
    EXPECT_EQ(linesWith(log, "[ERROR]").size(), 0u) << log;
    EXPECT_EQ(linesWith(log, "[FATAL]").size(), 0u) << log;

    // What the service makes is its user's alone.
    for (const fs::path& made : {tree.cache() / "qel-archive.db", tree.cache() / "hls", tree.cache() / "dumps",
                                 tree.cache() / "qel-archive_sources.json"}) {
        ASSERT_TRUE(fs::exists(made)) << made;
        const fs::perms others = fs::perms::group_all | fs::perms::others_all;
        EXPECT_EQ(fs::status(made).permissions() & others, fs::perms::none) << made;
    }

    // The stored sources are written at shutdown.
    QFile sources(QString::fromStdString((tree.cache() / "qel-archive_sources.json").string()));
    ASSERT_TRUE(sources.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(sources.readAll()).object(),
              QJsonObject({{QStringLiteral("sources"), QJsonArray()}}));
}

INSTANTIATE_TEST_SUITE_P(Signals, ShippedDefaults, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Term" : "Interrupt");
                         });

// The shipped log set-up writes INFO and above to the console.
TEST(ShippedLogSettings, WriteInfoAndAboveToTheConsole)
{
    RuntimeTree tree;
    tree.copyShippedDefaults();
    ServiceProcess service(tree);
    ASSERT_TRUE(service.run({QStringLiteral("--db_init_only")}));

    EXPECT_EQ(service.exitCode(), 0) << service.standardError().toStdString();
    const std::string console = service.standardError().toStdString();
    EXPECT_EQ(linesWith(console, "[INFO] QEL Archive").size(), 1u) << console;
    EXPECT_EQ(linesWith(console, "[INFO] Version: " QEL_EXPECTED_VERSION).size(), 1u) << console;
    EXPECT_EQ(linesWith(console, "[DEBUG]").size(), 0u) << console;
    EXPECT_EQ(service.standardOutput().toStdString(), "");
}

} // namespace service_command_line_test
