#include "archivecore/assembly/CollectorsManager.h"
#include "archivecore/assembly/TaskManagerHandler.h"
#include "archivecore/db/ArchiveDbManager.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "archivecore/server/AnswerMemory.h"
#include "archivecore/settings/Settings.h"
#include "archivecore/sources/SourcesSettingsStorage.h"
#include "archivecore/tasks/TaskManagerImpl.h"
#include "core/gst/GstInit.h"
#include "crashdump/CrashHandler.h"
#include "httpconnector/WebSocketServer.h"
#include "log/Log2.h"
#include "log/QtMessages.h"
#include "log/Logger.h"
#include "qel-archive/InitDb.h"
#include "qel-archive/ServiceServers.h"
#include "qel-archive/TreeLock.h"
#include "qel-archive/Version.h"
#include "qttypes/FileLocations.h"
#include "qttypes/QtGlobals.h"
#include "qttypes/SignalHandler.h"
#include "rest/ConnectionEngine.h"

#include <QCoreApplication>
#include <QString>
#include <QThread>

#include <boost/program_options.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace po = boost::program_options;
using appkit::logger::SeverityLevel;

const char* const description = "Varnexa is software package that is designed\n"
                                "to control KVOL radar and video registration complexes.\n"
                                "This package provides a service that saves the data \n"
                                "from KVOL radar and CCTV in the file system.\n";
const char* const ownersNotice = "Copyright (C) ZEF Software.\n"
                                 "All rights reserved.\n";
const char* const title = "QEL Archive";

std::string versionLine()
{
    const auto version = qel::application::core::buildVersion();
    return "Version: " + std::to_string(version.major) + "." + std::to_string(version.minor) + "."
        + std::to_string(version.patch) + "-" + version.revision;
}

struct CommandLine
{
    // Set when the process ends after parsing, with this code.
    std::optional<int> exitCode;
    bool dbInitOnly = false;
};

CommandLine parseCommandLine(int argc, char** argv)
{
    po::options_description options("Allowed options");
    options.add_options()
        ("help", "display help message")
        ("version", "print version")
        ("db_init_only", "Init and update DB schema");

    po::variables_map values;
    try {
        const auto parsed = po::command_line_parser(argc, argv).options(options).allow_unregistered().run();
        // Plain arguments count as unknown too: the service takes none.
        const auto unknown = po::collect_unrecognized(parsed.options, po::include_positional);
        if (!unknown.empty()) {
            std::cout << "Unknown option: " << unknown.front() << std::endl << std::endl << options << std::endl;
            return {1};
        }
        po::store(parsed, values);
        po::notify(values);
    } catch (const po::error& error) {
        std::cerr << error.what() << std::endl;
        return {1};
    }

    if (values.count("help") != 0) {
        std::cout << options << std::endl;
        return {0};
    }
    if (values.count("version") != 0) {
        std::cout << description << std::endl
                  << ownersNotice << std::endl
                  << title << std::endl
                  << versionLine() << std::endl;
        return {0};
    }
    return {std::nullopt, values.count("db_init_only") != 0};
}

// A session that did not connect ends start-up.
bool isConnected(const qel::archive::db::ArchiveDbSession* session, const std::string& name)
{
    if (session != nullptr && session->isConnected()) {
        return true;
    }
    APPKIT_LOG(SeverityLevel::ERROR) << "Error during connecting to database: "
                                     << (session != nullptr ? session->name() : name);
    return false;
}

// "SIGTERM" and "SIGINT" by name, any other signal by its number.
std::string signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    default:
        return "signal " + std::to_string(signalNumber);
    }
}

using StopClock = std::chrono::steady_clock;

// When the stop began (its first record); the stop's phases are timed from there.
std::optional<StopClock::time_point> stopBegan;
StopClock::time_point lastStopPhase;

void logStopping(int signalNumber)
{
    APPKIT_LOG(SeverityLevel::INFO) << "Service stopping on " << signalName(signalNumber);
    stopBegan = StopClock::now();
    lastStopPhase = *stopBegan;
}

// At DEBUG, what the phase of the stop that just ended took, and the time since the stop began.
void logStopPhase(const char* phase)
{
    if (!stopBegan) {
        return;
    }
    const auto now = StopClock::now();
    // Seconds with three decimals, as an operator reads them: never "1.4788e-05".
    const auto seconds = [](StopClock::duration span) {
        std::ostringstream text;
        text << std::fixed << std::setprecision(3) << std::chrono::duration<double>(span).count();
        return text.str();
    };
    APPKIT_LOG(SeverityLevel::DEBUG) << "Stop: " << phase << " took " << seconds(now - lastStopPhase) << " s ("
                                     << seconds(now - *stopBegan) << " s since the stop began)";
    lastStopPhase = now;
}

// Declared right before the objects of a phase of the stop: it goes right after them, and logs that phase's time.
struct StopPhase
{
    explicit StopPhase(const char* name)
        : phase(name)
    {
    }
    StopPhase(const StopPhase&) = delete;
    StopPhase& operator=(const StopPhase&) = delete;
    ~StopPhase()
    {
        logStopPhase(phase);
    }

    const char* phase;
};

// Declared right after the log: its record is the last before the log goes, after everything declared later
// has been taken down. Only a service that ran its loop, or stopped on a signal during start-up, logs it.
struct StopDoneRecord
{
    StopDoneRecord() = default;
    StopDoneRecord(const StopDoneRecord&) = delete;
    StopDoneRecord& operator=(const StopDoneRecord&) = delete;
    ~StopDoneRecord()
    {
        if (exitCode) {
            APPKIT_LOG(SeverityLevel::INFO) << "Service stopped, exit code " << *exitCode;
        }
    }

    // Between two steps of start-up: true when a stop was asked for meanwhile, which then ends start-up with
    // exit code 0 through the teardown of what exists, as a stop of the running loop would.
    bool stopAsked()
    {
        const int signalNumber = appkit::terminationSignal();
        if (signalNumber == 0) {
            return false;
        }
        logStopping(signalNumber);
        exitCode = 0;
        return true;
    }

    // A part of start-up that cannot run (a server that cannot listen) has said why: start-up ends with exit code 1
    // through the teardown of what exists, with the stop's records as for a signal.
    int startFailed()
    {
        APPKIT_LOG(SeverityLevel::INFO) << "Service stopping: the start failed";
        stopBegan = StopClock::now();
        lastStopPhase = *stopBegan;
        exitCode = 1;
        return 1;
    }

    std::optional<int> exitCode;
};

} // namespace

// Start-up, the event loop and shutdown. Every object is a local declared in the order of creation, so
// that an early return and the normal end both take down exactly what exists, in the reverse order.
int main(int argc, char** argv)
{
    // First: a SIGTERM or SIGINT from here on is kept and ends start-up at its next step, in order.
    appkit::catchTerminationSignals();
    qt::nameLocalZone();
    // The archive (database, video, previews, token cache, dumps) is its user's alone: every file and folder
    // the service makes is created without rights for the group and others.
    ::umask(077);
    qel::archive::server::AnswerMemory::boundAllocatorArenas();
    const CommandLine commandLine = parseCommandLine(argc, argv);
    if (commandLine.exitCode) {
        return *commandLine.exitCode;
    }

    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("ZEF Software"));
    QCoreApplication::setApplicationName(QStringLiteral("qel-archive"));
    QThread::currentThread()->setObjectName(QStringLiteral("MainThread"));
    // Before the first thread of the log, GStreamer, the database or the pools starts.
    qt::initialiseLazyGlobals();

    try {
        std::filesystem::create_directories("../tmp");
        std::filesystem::create_directories("../cache/dumps");
    } catch (const std::exception& error) {
        std::cerr << "An error occurred while creating directories: " << error.what() << std::endl;
        return 1;
    }

    crashdump::CrashHandler::instance().init("../cache/dumps");

    const std::string logIni = appkit::configFile("qel-archive.log.ini");
    std::unique_ptr<appkit::logger::Log2> log;
    try {
        log = std::make_unique<appkit::logger::Log2>(logIni);
    } catch (const std::exception& error) {
        std::cerr << "An error occurred while configuring the log. " << error.what() << ". Log ini file: " << logIni
                  << std::endl;
        return 1;
    }
    // Qt's own messages from here on are records of the log, never raw lines on the console.
    appkit::logger::installQtMessageHandler();
    StopDoneRecord stopDone;
    const StopPhase settingsDone("stored sources and settings");
    APPKIT_LOG(SeverityLevel::INFO) << title;
    APPKIT_LOG(SeverityLevel::INFO) << versionLine();
    // The tree is one service's: a second start touches neither its database nor its files.
    qel::archive::server::TreeLock treeLock;
    if (!treeLock.take()) {
        return 1;
    }
    if (stopDone.stopAsked()) {
        return 0;
    }

    zef::gst::gstInit(argc, argv);

    // Before the database, the recording and the servers open their files: the push server takes at most a
    // quarter of the limit.
    http::raiseOpenFileLimit();
    // A settings file that cannot be used ends the start with its one record: what the service would do without
    // it (listen nowhere, keep nothing) is no fault of its own to report.
    const std::optional<qel::archive::server::Settings> loaded = qel::archive::server::loadConfig();
    if (!loaded) {
        return 1;
    }
    const qel::archive::server::Settings& settings = *loaded;
    // Before any device feed opens.
    zef::rest::ConnectionEngine::setMaxMessageBytes(static_cast<quint64>(settings.sourceEntry.feedMaxMessageBytes));
    const auto sources = std::make_unique<qel::archive::source::SourcesSettingsStorage>(
        QString::fromStdString(appkit::cacheFile("qel-archive_sources.json")));

    const StopPhase databaseDone("database manager");
    qel::archive::db::ArchiveDbManager dbManager;
    if (stopDone.stopAsked()) {
        return 0;
    }
    if (!qel::archive::server::initDb(dbManager)) {
        return 1;
    }
    if (stopDone.stopAsked() || commandLine.dbInitOnly) {
        return 0;
    }

    const StopPhase sessionsDone("providers and tracks sessions");
    const std::string providersName = "DB for providers";
    const auto providersSession = dbManager.newSession(providersName);
    if (!isConnected(providersSession.get(), providersName)) {
        return 1;
    }
    const std::string tracksName = "DB for tracks";
    const auto tracksSession = dbManager.newSession(tracksName);
    if (!isConnected(tracksSession.get(), tracksName)) {
        return 1;
    }
    if (stopDone.stopAsked()) {
        return 0;
    }

    // The video task measures the free space of the HLS folder from its first run.
    qel::archive::server::createHlsFolder();
    const StopPhase tasksDone("task manager");
    const auto taskManager = std::make_unique<qel::archive::tasks::TaskManagerImpl>(&dbManager, nullptr);
    const qel::archive::assembly::TaskManagerHandler taskSetup(taskManager.get(), settings.cleanup);

    const StopPhase collectorsDone("collectors manager");
    qel::archive::assembly::CollectorsManager collectors(&dbManager, settings.videoCollector, nullptr,
                                                         settings.feedStore, settings.tracks, settings.telemetryStore);
    // Source after source, each opening its sessions on this thread: a stop asked for meanwhile connects no more.
    collectors.connectToSources(sources->sources(), []() { return appkit::terminationSignal() != 0; });
    if (stopDone.stopAsked()) {
        return 0;
    }

    // The servers and the archive API: declared last, so they are taken down first.
    const StopPhase serversDone("servers and API");
    const qel::archive::server::ServiceServers servers(
        {settings, *sources, *providersSession, *tracksSession, collectors});
    if (!servers.isRunning()) {
        return stopDone.startFailed();
    }
    if (stopDone.stopAsked()) {
        return 0;
    }

    // From here SIGTERM and SIGINT end the loop and with it the service, in order: the stop's first record
    // names the signal, its last (stopDone) the exit code. A signal caught since the last step quits the loop
    // as soon as it runs.
    appkit::installSignalHandler(&application, logStopping);
    APPKIT_LOG(SeverityLevel::INFO) << "Service is running";
    stopDone.exitCode = application.exec();
    logStopPhase("event loop");
    return *stopDone.exitCode;
}
