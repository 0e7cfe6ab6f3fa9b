// The service's memory over a long run under a site's load. Two services run side by side, each the built binary in
// a runtime tree of its own (the shipped settings and log set-up, its endpoints on free ports, a user file made for
// the run) with the same stored sources: N fake device services on 127.0.0.1 whose feed both services read (the fake
// sends every message to each of its clients) and C camera streams, each an RTSP test server of small video that
// both services record. An operator logs in to the first service and asks "provider/find_tracks {}" every 10 s
// through its HTTP API; the second service is asked nothing: its memory under the same feed and video is the
// baseline. With --burst n the operator also sends n searches at once, from n clients, once a minute. Every 30 s the
// resident size (VmRSS of /proc/<pid>/status) of both is read and printed; at the end the series again, the figures
// at minute <from> and at the end, and their ratio end/from for both (the goal for the searched service: at most
// 1.15), the lowest resident size of each 10 minutes and the rise of the lowest of the last 10 minutes over the lowest
// of minutes <from> to <from> + 10 for both (the goal for the searched service: at most 3 MB), with the machine's load
// (/proc/loadavg) at the start, at minute <from> and at the end.
//
// The feed of each source, per 200 messages: one track's 20 updates of one point each (the first with an alarm and a
// classification event) and its removal, 30 telemetry values and 149 other messages; at 500 messages/s that is 2.5
// tracks a second per source. The first page of find_tracks holds 200 of them, 4,000 points.
//
// SQLite runs on a file in each tree's cache folder. With --dialect postgres the searched service uses the database
// that QEL_TEST_PG_HOST, _PORT, _DB, _USER and _PASSWORD name (its schema "qel_archive" dropped and made anew by the
// service) and the baseline a database "<db>_soak_baseline" on the same server, made anew from QEL_TEST_PG_TEMPLATE
// (the schema's name is fixed, so the two cannot share one database).
//
// A service that ends before the run stops it fails the run, and what tells why is kept out of its tree (which goes
// with the run): its output streams, the crash handler's dumps and a core file of its working folder bin/ (when the
// core size limit lets one be written) in /tmp/soak-<searched|baseline>-<pid>-<Unix seconds>, printed with the failure.
//
// usage: soak_bench [--minutes <n>] [--from <minute>] [--sources <n>] [--rate <messages/s>] [--cameras <n>]
//        [--search-every <s>] [--burst <n>] [--dialect sqlite|postgres] [--service <qel-archive binary>]
//        (20 minutes, from minute 5, 8 sources, 500 messages/s each, 12 cameras, a search every 10 s, no bursts,
//        sqlite, the binary built beside it)

#include "BenchSupport.h"
#include "FeedTrack.h"
#include "FakeDeviceService.h"
#include "HttpBenchSupport.h"
#include "PgBenchSupport.h"
#include "testsupport/RtspTestServer.h"
#include "ServiceRuntime.h"

#include "core/archive/SourceSettings.h"
#include "core/archive/SourceSettingsVsJson.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/tracks/Track.h"
#include "httpconnector/Httplib.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace soak_bench {

namespace fs = std::filesystem;
using fake_device_service::FakeDeviceService;
using qel::archive::servicetest::RuntimeTree;
using qel::archive::servicetest::ServiceProcess;
using Clock = std::chrono::steady_clock;
using bench_support::env;
using bench_support::readText;

struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

constexpr int messagesPerTrack = 200;
constexpr int updatesPerTrack = 20;
constexpr int telemetriesPerTrack = 30;
constexpr int tickMs = 10;
constexpr int sampleSeconds = 30;
// The span whose lowest resident size is compared.
constexpr int windowMinutes = 10;
constexpr int connectWaitMs = 90000;
constexpr std::chrono::seconds exitWait(120);
const char* const searchPath = "/api/v1/provider/find_tracks";

struct Options
{
    int minutes = 20;
    int from = 5;
    int sources = 8;
    int rate = 500;
    int cameras = 12;
    // Seconds between two searches of the operator.
    int searchEvery = 10;
    // Searches sent at once, from as many clients, once a minute; 0 for none.
    int burst = 0;
    bool postgres = false;
    std::string service;
};

QString compact(const QJsonObject& message)
{
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
}

QString deviceIdOf(int source)
{
    return QStringLiteral("soak-device-%1").arg(source + 1);
}

// The feed of one source, made message by message as it is sent: memory of the benchmark stays flat however
// long it runs, and the track points carry the time they are sent at.
class SourceFeed
{
public:
    explicit SourceFeed(int source)
        : m_deviceId(deviceIdOf(source))
    {
    }

    QString next()
    {
        const long long index = m_sent++;
        const int number = static_cast<int>(index / messagesPerTrack);
        const int step = static_cast<int>(index % messagesPerTrack);
        const qelcore::TrackId id{1, QStringLiteral("soak-%1").arg(number), QStringLiteral("unit-1"), m_deviceId};
        if (step < updatesPerTrack) {
            return compact({{"type", "tracks"}, {"tracks", QJsonArray{ToJsonConverter<qelcore::Track>::convert(update(id, number, step))}}});
        }
        if (step == updatesPerTrack) {
            return compact({{"type", "removetracks"}, {"tracks", QJsonArray{ToJsonConverter<qelcore::TrackId>::convert(id)}}});
        }
        if (step <= updatesPerTrack + telemetriesPerTrack) {
            static const char* const tags[] = {"temperature", "voltage", "mode"};
            return QStringLiteral(R"({"type":"radar/telemetry_parameter_data","tag":"%1","data":%2})")
                .arg(QLatin1String(tags[step % 3]))
                .arg(20.5 + number % 40);
        }
        if (step % 2 == 0) {
            return QStringLiteral(R"({"type":"radar/status","state":"working","sector":[0,360],"seq":%1})").arg(index);
        }
        return QStringLiteral(R"({"type":"sync","seq":%1})").arg(index);
    }

    long long sent() const
    {
        return m_sent;
    }

private:
    static qelcore::Track update(const qelcore::TrackId& id, int number, int step)
    {
        return bench_support::feedTrackUpdate(id, number, step, QDateTime::currentDateTimeUtc());
    }

    QString m_deviceId;
    long long m_sent = 0;
};

// One camera stream of the run: which source it belongs to and the RTSP server that streams it.
struct Camera
{
    int source = 0;
    QString streamId;
    std::unique_ptr<testsupport::RtspTestServer> server;
};

// The resident size of a process in MiB.
double residentMiB(qint64 pid)
{
    const double mebibytes = bench_support::residentMiBOf(pid);
    if (mebibytes == 0) {
        throw Failure("no VmRSS for process " + std::to_string(pid));
    }
    return mebibytes;
}

std::string loadAverage()
{
    std::string text = readText("/proc/loadavg");
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// A service of the run: its tree, its process, the login of its user.
class SoakService
{
public:
    SoakService(const char* name, const Options& options, const std::vector<std::unique_ptr<FakeDeviceService>>& fakes,
                const std::vector<Camera>& cameras, const std::optional<std::string>& postgresDatabase)
        : m_name(name)
    {
        m_tree.copyShippedDefaults();
        if (!options.service.empty()) {
            fs::remove(m_tree.bin() / "qel-archive");
            fs::create_symlink(fs::absolute(options.service), m_tree.bin() / "qel-archive");
        }
        m_tree.useFreePorts();
        writeUserFile();
        if (postgresDatabase) {
            m_tree.writePostgresSettings(env("QEL_TEST_PG_HOST"), std::stoi(env("QEL_TEST_PG_PORT")), *postgresDatabase,
                                         env("QEL_TEST_PG_USER"), env("QEL_TEST_PG_PASSWORD"));
        } else {
            m_tree.writeSqliteSettings("archive.db");
        }
        QJsonArray sources;
        for (int i = 0; i < static_cast<int>(fakes.size()); ++i) {
            qel::archive::core::SourceSettings source;
            source.id = QStringLiteral("soak-%1").arg(i + 1);
            source.name = "soak " + std::to_string(i + 1);
            source.deviceId = deviceIdOf(i);
            source.http = fakes[i]->httpEndpoint();
            source.broadcast = fakes[i]->feedEndpoint();
            for (const Camera& camera : cameras) {
                if (camera.source != i) {
                    continue;
                }
                qel::archive::core::SourceCameraStreamSettings stream;
                stream.stream.id = camera.streamId;
                stream.stream.name = "camera " + camera.streamId.toStdString();
                stream.stream.type = qel::video::backend::core::StreamType::full_size;
                stream.rtsp.host = QStringLiteral("127.0.0.1");
                stream.rtsp.port = camera.server->port();
                stream.rtsp.path = QStringLiteral("stream");
                stream.rtsp.protocols = zef::gst::RtspProtocols::Tcp;
                source.streams.push_back(stream);
            }
            sources.append(ToJsonConverter<qel::archive::core::SourceSettings>::convert(source));
        }
        m_tree.writeFile("cache/qel-archive_sources.json", compact(QJsonObject{{"sources", sources}}).toStdString());
        m_process = std::make_unique<ServiceProcess>(m_tree);
        m_process->setOutputFiles(m_tree.root() / "service.out", m_tree.root() / "service.err");
        if (!m_process->start()) {
            throw Failure(m_name + ": the service did not start: " + m_process->processError().toStdString());
        }
        m_pid = m_process->processId();
    }

    ~SoakService()
    {
        stop();
    }

    SoakService(const SoakService&) = delete;
    SoakService& operator=(const SoakService&) = delete;

    // Logs in as soon as the server listens.
    std::string login(std::chrono::seconds timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            ensureRunning();
            if (const auto token = bench_support::tryLogin(m_tree.httpPort(), "admin", m_password)) {
                return *token;
            }
            m_process->waitForExit(std::chrono::milliseconds(200));
        }
        throw Failure(m_name + ": the service did not listen within " + std::to_string(timeout.count()) + " s");
    }

    void ensureRunning() const
    {
        if (!m_process->running()) {
            const std::string how = m_process->exitStatus() == QProcess::CrashExit
                                        ? std::string("by a signal")
                                        : "with " + std::to_string(m_process->exitCode());
            const fs::path kept = keepRemains();
            throw Failure(m_name + ": the service ended " + how + " (its output, dumps and core kept in " + kept.string()
                          + "):\n" + readText(m_tree.root() / "service.err").substr(0, 4000));
        }
    }

    double residentMiB() const
    {
        ensureRunning();
        return soak_bench::residentMiB(m_pid);
    }

    // SIGTERM to the child this run started, by its pid; killed by ServiceProcess when it does not end.
    void stop()
    {
        if (m_process && !m_process->running() && !m_stopped) {
            std::fprintf(stderr, "%s: the service had ended; its output, dumps and core kept in %s\n", m_name.c_str(),
                         keepRemains().string().c_str());
        }
        m_stopped = true;
        if (m_process && m_process->running()) {
            m_process->signal(SIGTERM);
            m_process->waitForExit(exitWait);
        }
    }

    // The recorded segment files of each camera's stream folder.
    std::vector<int> segmentsPerCamera(const std::vector<Camera>& cameras) const
    {
        std::vector<int> counts;
        for (const Camera& camera : cameras) {
            const fs::path folder =
                m_tree.cache() / "hls" / deviceIdOf(camera.source).toStdString() / camera.streamId.toStdString();
            int count = 0;
            if (fs::is_directory(folder)) {
                for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                    count += entry.is_regular_file() && entry.path().extension() == ".ts" ? 1 : 0;
                }
            }
            counts.push_back(count);
        }
        return counts;
    }

    int httpPort() const
    {
        return m_tree.httpPort();
    }
    const std::string& password() const
    {
        return m_password;
    }
    qint64 pid() const
    {
        return m_pid;
    }
    const std::string& name() const
    {
        return m_name;
    }

private:
    // What tells why a service ended, out of its tree (removed with the run) into a folder of /tmp that stays:
    // its output streams, the crash handler's dumps and a core file written in its working folder bin/.
    fs::path keepRemains() const
    {
        if (m_kept) {
            return *m_kept;
        }
        const fs::path folder = fs::temp_directory_path()
                                / ("soak-" + m_name + "-" + std::to_string(m_pid) + "-"
                                   + std::to_string(std::chrono::system_clock::now().time_since_epoch() / std::chrono::seconds(1)));
        fs::create_directories(folder);
        std::error_code error;
        for (const char* file : {"service.out", "service.err", "service.log"}) {
            if (fs::exists(m_tree.root() / file)) {
                fs::copy_file(m_tree.root() / file, folder / file, error);
            }
        }
        if (fs::is_directory(m_tree.cache() / "dumps")) {
            fs::copy(m_tree.cache() / "dumps", folder / "dumps", fs::copy_options::recursive, error);
        }
        for (const auto& entry : fs::directory_iterator(m_tree.bin(), error)) {
            if (entry.path().filename().string().rfind("core", 0) == 0 && entry.is_regular_file()) {
                // A core is large: moved on the same file system, copied otherwise.
                fs::rename(entry.path(), folder / entry.path().filename(), error);
                if (error) {
                    fs::copy_file(entry.path(), folder / entry.path().filename(), error);
                }
            }
        }
        m_kept = folder;
        return folder;
    }

    void writeUserFile()
    {
        const bench_support::RunUser user = bench_support::makeRunUser("admin");
        m_tree.writeEtc("qel-archive-passwd.conf", user.line);
        m_password = user.password;
    }

    std::string m_name;
    RuntimeTree m_tree;
    std::unique_ptr<ServiceProcess> m_process;
    std::string m_password;
    qint64 m_pid = 0;
    // Stopped by the run: its end is no failure.
    bool m_stopped = false;
    mutable std::optional<fs::path> m_kept;
};

// What the operator's searches gave.
struct SearchFigures
{
    int answered = 0;
    int failed = 0;
    int logins = 0;
    int lastTracks = 0;
    long long lastCount = 0;
    double lastSeconds = 0;
    double longestSeconds = 0;
    std::size_t lastBytes = 0;
    std::string lastFailure;
    int burstAnswered = 0;
    int burstFailed = 0;
};

// The operator: logs in, then asks the first page of every track each 10 s, from a thread of its own so that the
// feed keeps its pace; logs in again when the token is no longer taken.
class Operator
{
public:
    Operator(SoakService& service, std::string token, int searchSeconds, int burst)
        : m_searchSeconds(searchSeconds)
        , m_burst(burst)
        , m_port(service.httpPort())
        , m_password(service.password())
        , m_token(std::move(token))
    {
        m_thread = std::thread([this] { run(); });
        if (m_burst > 0) {
            m_burstThread = std::thread([this] { runBursts(); });
        }
    }

    ~Operator()
    {
        stop();
    }

    Operator(const Operator&) = delete;
    Operator& operator=(const Operator&) = delete;

    void stop()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_burstThread.joinable()) {
            m_burstThread.join();
        }
    }

    SearchFigures figures() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_figures;
    }

private:
    void run()
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_keep_alive(true);
        client.set_read_timeout(std::chrono::seconds(60));
        auto next = Clock::now() + std::chrono::seconds(m_searchSeconds);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_changed.wait_until(lock, next, [this] { return m_stopping; })) {
                    return;
                }
            }
            next += std::chrono::seconds(m_searchSeconds);
            search(client);
        }
    }

    // Once a minute, the burst's searches at once, each from a client of its own, with the operator's token.
    void runBursts()
    {
        auto next = Clock::now() + std::chrono::seconds(60);
        for (;;) {
            std::string token;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_changed.wait_until(lock, next, [this] { return m_stopping; })) {
                    return;
                }
                token = m_token;
            }
            next += std::chrono::seconds(60);
            std::vector<std::thread> clients;
            for (int i = 0; i < m_burst; ++i) {
                clients.emplace_back([this, token] {
                    httplib::Client client("127.0.0.1", m_port);
                    client.set_read_timeout(std::chrono::seconds(120));
                    const auto answer =
                        client.Post(searchPath, {{"Authorization", "Bearer " + token}}, "{}", "application/json");
                    const std::lock_guard<std::mutex> lock(m_mutex);
                    if (answer && answer->status == 200) {
                        ++m_figures.burstAnswered;
                    } else {
                        ++m_figures.burstFailed;
                    }
                });
            }
            for (auto& client : clients) {
                client.join();
            }
        }
    }

    void search(httplib::Client& client)
    {
        const auto begin = Clock::now();
        std::string token;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            token = m_token;
        }
        auto answer = client.Post(searchPath, {{"Authorization", "Bearer " + token}}, "{}", "application/json");
        if (answer && answer->status == 401) {
            try {
                token = bench_support::login(m_port, "admin", m_password);
                const std::lock_guard<std::mutex> lock(m_mutex);
                m_token = token;
                ++m_figures.logins;
            } catch (const std::exception&) {
                // Counted as the search's failure below.
            }
            answer = client.Post(searchPath, {{"Authorization", "Bearer " + token}}, "{}", "application/json");
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!answer || answer->status != 200) {
            ++m_figures.failed;
            m_figures.lastFailure = answer ? std::to_string(answer->status) + " " + answer->body.substr(0, 200)
                                           : std::string("no answer: ") + httplib::to_string(answer.error());
            return;
        }
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(answer->body)).object();
        ++m_figures.answered;
        m_figures.lastTracks = body.value(QStringLiteral("tracks")).toArray().size();
        m_figures.lastCount = body.value(QStringLiteral("all_tracks_count")).toVariant().toLongLong();
        m_figures.lastSeconds = seconds;
        m_figures.lastBytes = answer->body.size();
        m_figures.longestSeconds = std::max(m_figures.longestSeconds, seconds);
    }

    int m_searchSeconds;
    int m_burst;
    int m_port;
    std::string m_password;
    // Guarded by the mutex: the bursts take the operator's token.
    std::string m_token;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    SearchFigures m_figures;
    std::thread m_thread;
    std::thread m_burstThread;
};

struct Sample
{
    int seconds = 0;
    double searched = 0;
    double baseline = 0;
};

std::string minuteText(int seconds)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

// The baseline's PostgreSQL database, made anew from the test server's template.
std::string makeBaselineDatabase()
{
    const std::string name = env("QEL_TEST_PG_DB") + "_soak_baseline";
    const std::string templ = env("QEL_TEST_PG_TEMPLATE");
    if (templ.empty()) {
        throw Failure("QEL_TEST_PG_TEMPLATE is not set: no database for the baseline service");
    }
    const auto db = bench_support::connectTestPostgres();
    const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
    if (!db->createStatement()->executeScripts({"SET client_min_messages = warning",
                                                 "DROP SCHEMA IF EXISTS qel_archive CASCADE",
                                                 "DROP DATABASE IF EXISTS \"" + name + "\"",
                                                 "CREATE DATABASE \"" + name + "\" TEMPLATE \"" + templ + "\""})) {
        throw Failure("the databases of the run could not be made");
    }
    return name;
}

void run(const Options& options)
{
    std::optional<std::string> searchedDatabase;
    std::optional<std::string> baselineDatabase;
    if (options.postgres) {
        if (env("QEL_TEST_PG_HOST").empty()) {
            throw Failure("--dialect postgres needs QEL_TEST_PG_HOST, _PORT, _DB, _USER, _PASSWORD and _TEMPLATE");
        }
        baselineDatabase = makeBaselineDatabase();
        searchedDatabase = env("QEL_TEST_PG_DB");
    }
    gst_init(nullptr, nullptr);
    std::vector<Camera> cameras;
    for (int i = 0; i < options.cameras; ++i) {
        testsupport::RtspTestServer::Options video;
        video.klv = false;
        video.width = 160;
        video.height = 120;
        video.framesPerSecond = 15;
        video.keyFrameInterval = 15;
        cameras.push_back({i % options.sources, QStringLiteral("s%1").arg(i + 1),
                           std::make_unique<testsupport::RtspTestServer>(video)});
    }
    std::vector<std::unique_ptr<FakeDeviceService>> fakes;
    std::vector<SourceFeed> feeds;
    for (int i = 0; i < options.sources; ++i) {
        fakes.push_back(std::make_unique<FakeDeviceService>());
        fakes.back()->setAnswer("device/get_device_id",
                                {200, "{\"id\":\"" + deviceIdOf(i).toStdString() + "\"}", "application/json"});
        fakes.back()->setAnswer("cameras/find_all", {200, R"({"cameras":[]})", "application/json"});
        feeds.emplace_back(i);
    }
    SoakService searched("searched", options, fakes, cameras, searchedDatabase);
    SoakService baseline("baseline", options, fakes, cameras, baselineDatabase);
    std::printf("%s, %d sources at %d messages/s each (per %d messages one track of %d updates and its removal, %d "
                "telemetry values, %d others), %d camera streams of 160 x 120 at 15 frames/s recorded by both "
                "services, find_tracks {} every %d s on the searched one only, %d minutes\n",
                options.postgres ? "postgres" : "sqlite", options.sources, options.rate, messagesPerTrack,
                updatesPerTrack, telemetriesPerTrack, messagesPerTrack - updatesPerTrack - 1 - telemetriesPerTrack,
                options.cameras, options.searchEvery, options.minutes);
    std::printf("searched service pid %lld, baseline service pid %lld; load at the start: %s\n",
                static_cast<long long>(searched.pid()), static_cast<long long>(baseline.pid()), loadAverage().c_str());
    std::fflush(stdout);
    const std::string token = searched.login(std::chrono::seconds(90));
    for (const auto& fake : fakes) {
        if (!fake->waitForFeedClients(2, connectWaitMs)) {
            searched.ensureRunning();
            baseline.ensureRunning();
            throw Failure("the services did not both connect to every source's feed");
        }
    }

    Operator operatorClient(searched, token, options.searchEvery, options.burst);
    std::vector<Sample> samples;
    std::string loadAtFrom;
    const long long perSource = 1LL * options.rate * options.minutes * 60;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&]() {
        const long long due = std::min(perSource, clock.elapsed() * options.rate / 1000);
        for (std::size_t i = 0; i < fakes.size(); ++i) {
            while (feeds[i].sent() < due) {
                fakes[i]->sendText(feeds[i].next());
            }
        }
    });
    QTimer sampler;
    std::optional<std::string> failure;
    QObject::connect(&sampler, &QTimer::timeout, &loop, [&]() {
        try {
            Sample sample;
            sample.seconds = static_cast<int>(samples.size() + 1) * sampleSeconds;
            sample.searched = searched.residentMiB();
            sample.baseline = baseline.residentMiB();
            samples.push_back(sample);
            const SearchFigures searches = operatorClient.figures();
            std::printf("  %6s  searched %7.1f MiB  baseline %7.1f MiB  (searches %d, failed %d, last: %d of %lld "
                        "tracks, %.1f MiB, %.2f s)  load %s\n",
                        minuteText(sample.seconds).c_str(), sample.searched, sample.baseline, searches.answered,
                        searches.failed, searches.lastTracks, searches.lastCount, searches.lastBytes / 1048576.0,
                        searches.lastSeconds, loadAverage().c_str());
            std::fflush(stdout);
            if (sample.seconds == options.from * 60) {
                loadAtFrom = loadAverage();
            }
            if (sample.seconds >= options.minutes * 60) {
                loop.quit();
            }
        } catch (const std::exception& error) {
            failure = error.what();
            loop.quit();
        }
    });
    tick.start(tickMs);
    sampler.start(sampleSeconds * 1000);
    loop.exec();
    tick.stop();
    sampler.stop();
    const double feedSeconds = clock.elapsed() / 1000.0;
    operatorClient.stop();
    if (failure) {
        throw Failure(*failure);
    }
    const std::string loadAtEnd = loadAverage();
    long long sent = 0;
    for (const auto& feed : feeds) {
        sent += feed.sent();
    }
    const std::vector<int> searchedSegments = searched.segmentsPerCamera(cameras);
    const std::vector<int> baselineSegments = baseline.segmentsPerCamera(cameras);
    searched.stop();
    baseline.stop();

    const SearchFigures searches = operatorClient.figures();
    const auto at = [&](int seconds) {
        for (const Sample& sample : samples) {
            if (sample.seconds == seconds) {
                return sample;
            }
        }
        throw Failure("no sample at " + minuteText(seconds));
    };
    const Sample from = at(options.from * 60);
    const Sample end = samples.back();
    std::printf("series (resident MiB every %d s), searched:", sampleSeconds);
    for (const Sample& sample : samples) {
        std::printf(" %.0f", sample.searched);
    }
    std::printf("\nseries (resident MiB every %d s), baseline:", sampleSeconds);
    for (const Sample& sample : samples) {
        std::printf(" %.0f", sample.baseline);
    }
    std::printf("\nfeed: %lld messages sent in %.1f s (%.0f messages/s over %d sources)\n", sent, feedSeconds,
                sent / feedSeconds, options.sources);
    std::printf("searches: %d answered, %d failed%s%s, %d logins again; the last: %d of %lld tracks, %.1f MiB in "
                "%.2f s; the longest %.2f s\n",
                searches.answered, searches.failed, searches.failed > 0 ? ", the last failure: " : "",
                searches.lastFailure.c_str(), searches.logins, searches.lastTracks, searches.lastCount,
                searches.lastBytes / 1048576.0, searches.lastSeconds, searches.longestSeconds);
    std::printf("segments recorded per camera, searched:");
    for (const int count : searchedSegments) {
        std::printf(" %d", count);
    }
    std::printf("  baseline:");
    for (const int count : baselineSegments) {
        std::printf(" %d", count);
    }
    std::printf("\nload: start (above), minute %d %s, end %s\n", options.from, loadAtFrom.c_str(), loadAtEnd.c_str());
    std::printf("%-9s minute %d %7.1f MiB, minute %d %7.1f MiB, end/minute %d %.3f (goal <= 1.15)\n", "searched",
                options.from, from.searched, end.seconds / 60, end.searched, options.from, end.searched / from.searched);
    std::printf("%-9s minute %d %7.1f MiB, minute %d %7.1f MiB, end/minute %d %.3f\n", "baseline", options.from,
                from.baseline, end.seconds / 60, end.baseline, options.from, end.baseline / from.baseline);
    std::printf("searched/baseline at the end %.3f\n", end.searched / end.baseline);
    // The lowest of a window is what stays taken between the peaks of batches, searches and fragments: a rise of
    // it from the reference window to the last is memory that grows with the hours.
    const auto lowest = [&](int firstMinute, double Sample::*figure) {
        double low = 0;
        for (const Sample& sample : samples) {
            if (sample.seconds >= firstMinute * 60 && sample.seconds <= (firstMinute + windowMinutes) * 60
                && (low == 0 || sample.*figure < low)) {
                low = sample.*figure;
            }
        }
        return low;
    };
    std::printf("lowest of each %d minutes (MiB), searched:", windowMinutes);
    for (int minute = 0; minute + windowMinutes <= options.minutes; minute += windowMinutes) {
        std::printf(" %.1f", lowest(minute, &Sample::searched));
    }
    std::printf("; baseline:");
    for (int minute = 0; minute + windowMinutes <= options.minutes; minute += windowMinutes) {
        std::printf(" %.1f", lowest(minute, &Sample::baseline));
    }
    std::printf("\n");
    const int lastWindow = options.minutes - windowMinutes;
    if (lastWindow >= options.from + windowMinutes) {
        const double searchedRise = lowest(lastWindow, &Sample::searched) - lowest(options.from, &Sample::searched);
        const double baselineRise = lowest(lastWindow, &Sample::baseline) - lowest(options.from, &Sample::baseline);
        std::printf("lowest of minutes %d-%d against minutes %d-%d: searched %+.2f MiB (%+.2f MB, goal <= 3 MB), "
                    "baseline %+.2f MiB (%+.2f MB); lowest late/early searched %.3f, baseline %.3f\n",
                    lastWindow, options.minutes, options.from, options.from + windowMinutes, searchedRise,
                    searchedRise * 1.048576, baselineRise, baselineRise * 1.048576,
                    lowest(lastWindow, &Sample::searched) / lowest(options.from, &Sample::searched),
                    lowest(lastWindow, &Sample::baseline) / lowest(options.from, &Sample::baseline));
    }
    if (options.burst > 0) {
        std::printf("bursts: %d searches answered, %d failed\n", searches.burstAnswered, searches.burstFailed);
    }
    std::fflush(stdout);
    if (searches.answered == 0 || searches.lastTracks == 0) {
        throw Failure("no search gave tracks: the feed was not archived");
    }
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (searchedSegments[i] == 0 || baselineSegments[i] == 0) {
            throw Failure("camera stream " + cameras[i].streamId.toStdString() + " was not recorded by both services");
        }
    }
    if (baselineDatabase) {
        const auto db = bench_support::connectTestPostgres();
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        db->createStatement()->executeScripts({"DROP DATABASE IF EXISTS \"" + *baselineDatabase + "\""});
    }
}

std::optional<Options> parseOptions(const QStringList& arguments)
{
    Options options;
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& name = arguments[i];
        const QString& value = arguments[i + 1];
        if (name == QLatin1String("--dialect")) {
            if (value != QLatin1String("sqlite") && value != QLatin1String("postgres")) {
                return std::nullopt;
            }
            options.postgres = value == QLatin1String("postgres");
            continue;
        }
        if (name == QLatin1String("--service")) {
            options.service = value.toStdString();
            continue;
        }
        bool ok = false;
        const int number = value.toInt(&ok);
        if (!ok || number <= 0) {
            return std::nullopt;
        }
        if (name == QLatin1String("--minutes")) {
            options.minutes = number;
        } else if (name == QLatin1String("--from")) {
            options.from = number;
        } else if (name == QLatin1String("--sources")) {
            options.sources = number;
        } else if (name == QLatin1String("--rate")) {
            options.rate = number;
        } else if (name == QLatin1String("--cameras")) {
            options.cameras = number;
        } else if (name == QLatin1String("--search-every")) {
            options.searchEvery = number;
        } else if (name == QLatin1String("--burst")) {
            options.burst = number;
        } else {
            return std::nullopt;
        }
    }
    // The reference minute lies before the end; the counts stay within what one machine can run.
    if (arguments.size() % 2 == 0 || options.from >= options.minutes || options.sources > 200 || options.cameras > 64) {
        return std::nullopt;
    }
    return options;
}

} // namespace soak_bench

int main(int argc, char** argv)
{
    using namespace soak_bench;
    QCoreApplication application(argc, argv);
    const auto options = parseOptions(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr, "usage: soak_bench [--minutes <n>] [--from <minute before the end>] [--sources <n>] "
                             "[--rate <messages/s>] [--cameras <n>] [--search-every <s>] [--burst <n>] [--dialect sqlite|postgres] "
                             "[--service <binary>]\n");
        return 2;
    }
    return bench_support::runLogged("soak_bench", [&](const QTemporaryDir&) { run(*options); });
}
