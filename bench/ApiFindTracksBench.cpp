// The first page of "provider/find_tracks" ({} as the body: offset 0, count 200) per second through the running
// service, against TrackProvider::getTracks with the same filter on 16 threads over the same database. The
// service side is the built binary as a child process in a runtime tree of a temporary folder (the shipped
// settings, API description and log set-up, its endpoints moved to free ports, a user file made for the run),
// asked by 16 keep-alive clients with a bearer token; what it costs on top of the query is the HTTP server,
// the gateway, the data provider's thread hand-over and the JSON of 200 tracks.
//
// 1,000 tracks of 50 points, 3 alarm and 3 classification events are seeded through the track archive: SQLite in
// a file of the tree's cache folder, PostgreSQL on the server that QEL_TEST_PG_HOST, _PORT, _DB, _USER and
// _PASSWORD name (its tables in the schema "qel_archive" are emptied), or skipped with a note.
//
// usage: api_find_tracks_bench [--seconds <n>] [--searches <n>] [--dialect sqlite|postgres|both] (10 s, 320
// searches, both); each dialect runs three alternating rounds and prints their medians.
//
// Then the memory the answers leave held: the service's resident size after login and after <n> first pages asked
// by the 16 clients (and the delay of its give-back), with the allocator's arenas as the service bounds them and,
// as the baseline, with MALLOC_ARENA_MAX=64 in its environment (glibc's default on 8 cores, as before the bound).

#include "HttpBenchSupport.h"
#include "ServiceRuntime.h"
#include "TrackBenchSupport.h"

#include "archivecore/tracks/TrackProvider.h"
#include "core/archive/TrackFilterVsJson.h"
#include "httpconnector/HtpasswdAuthStorage.h"
#include "httpconnector/Httplib.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <utility>

#include <unistd.h>

namespace api_find_tracks_bench {

using namespace track_bench;
namespace fs = std::filesystem;
using qel::archive::servicetest::RuntimeTree;
using qel::archive::servicetest::ServiceProcess;
using bench_support::readText;

constexpr int trackCount = 1000;
constexpr int pageSize = 200;
constexpr int threadCount = 16;
constexpr int rounds = 3;
constexpr int seedBatch = 500;
const char* const methodPath = "/api/v1/provider/find_tracks";

struct Options
{
    int seconds = 10;
    int searches = 320;
    bool sqlite = true;
    bool postgres = true;
};

// A quoted YAML scalar of any text.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// The service's runtime tree of the tests with what the benchmark adds: the shipped etc/ and update scripts, the
// settings' endpoints on free ports, a user file with a password made for this run.
class BenchTree
{
public:
    BenchTree()
    {
        m_tree.copyShippedDefaults();
        m_tree.useFreePorts();
        writeUserFile();
        m_httpPort = m_tree.httpPort();
    }

    const RuntimeTree& runtime() const
    {
        return m_tree;
    }
    fs::path root() const
    {
        return m_tree.root();
    }
    QString sqliteFile() const
    {
        return QString::fromStdString((m_tree.cache() / "qel-archive.db").string());
    }
    int httpPort() const
    {
        return m_httpPort;
    }
    const std::string& password() const
    {
        return m_password;
    }

    void writeSqliteSettings() const
    {
        m_tree.writeSqliteSettings("qel-archive.db");
    }
    void writePostgresSettings(const QProcessEnvironment& env) const
    {
        const auto value = [&env](const char* name) { return env.value(QString::fromLatin1(name)).toStdString(); };
        m_tree.writeEtc("qel-archive-db.yaml",
                        "driver: postgres\nhost: " + quoted(value("QEL_TEST_PG_HOST")) + "\nport: "
                            + std::to_string(env.value(QStringLiteral("QEL_TEST_PG_PORT")).toInt())
                            + "\ndb: " + quoted(value("QEL_TEST_PG_DB")) + "\nuser: " + quoted(value("QEL_TEST_PG_USER"))
                            + "\npassword: " + quoted(value("QEL_TEST_PG_PASSWORD")) + "\n");
    }

private:
    void writeUserFile()
    {
        const bench_support::RunUser user = bench_support::makeRunUser("admin");
        m_tree.writeEtc("qel-archive-passwd.conf", user.line);
        m_password = user.password;
        http::HtpasswdAuthStorage check(QString::fromStdString((m_tree.etc() / "qel-archive-passwd.conf").string()));
        if (!check.validate(QStringLiteral("admin"), QString::fromStdString(user.password))) {
            throw Failure("the user file made for the run does not accept its password");
        }
    }

    RuntimeTree m_tree;
    int m_httpPort = 0;
    std::string m_password;
};

// The service as a child process of the tree, its output in files of the tree (nothing the benchmark has to drain
// while it measures). Ended with SIGTERM, killed when it does not end.
class Service
{
public:
    explicit Service(const BenchTree& tree)
        : m_tree(tree)
        , m_process(tree.runtime())
    {
        m_process.setOutputFiles(tree.root() / "service.out", tree.root() / "service.err");
        if (!m_process.start()) {
            throw Failure("the service did not start: " + m_process.processError().toStdString());
        }
    }

    ~Service()
    {
        if (!m_process.running()) {
            return;
        }
        m_process.signal(SIGTERM);
        // Still running after this: killed by the process's destructor.
        m_process.waitForExit(std::chrono::seconds(30));
    }

    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Logs in as soon as the server listens; the waits between the tries end early when the child ends.
    std::string login(std::chrono::seconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_process.waitForExit(std::chrono::milliseconds(100))) {
                throw Failure("the service ended with " + std::to_string(m_process.exitCode()) + ":\n"
                              + readText(m_tree.root() / "service.err"));
            }
            if (const auto token = bench_support::tryLogin(m_tree.httpPort(), "admin", m_tree.password())) {
                return *token;
            }
        }
        throw Failure("the service did not listen within " + std::to_string(timeout.count()) + " s:\n"
                      + readText(m_tree.root() / "service.err"));
    }

private:
    const BenchTree& m_tree;
    ServiceProcess m_process;
};

// Tracks a minute apart over the last day, on four devices and five places, inside the shipped retention.
void seed(const Store& store)
{
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    const QString devices[] = {QStringLiteral("radar-1"), QStringLiteral("radar-2"), QStringLiteral("radar-3"),
                               QStringLiteral("radar-4")};
    const qelcore::ObjectClass::Value classes[] = {qelcore::ObjectClass::DRONE, qelcore::ObjectClass::CAR,
                                                   qelcore::ObjectClass::HUMAN, qelcore::ObjectClass::BOAT};
    const QGeoCoordinate places[] = {{55.0, 37.0}, {55.1, 37.0}, {55.0, 37.1}, {55.1, 37.1}, {56.0, 38.0}};
    for (int first = 0; first < trackCount; first += seedBatch) {
        QList<qelcore::Track> batch;
        for (int index = first; index < std::min(trackCount, first + seedBatch); ++index) {
            batch << makeTrack(index, TrackShape{devices[index % 4], classes[index % 4], start.addSecs(60 * index),
                                                 places[index % 5]});
        }
        store.archive->insert(batch);
    }
    if (store.rowCount("tracks") != trackCount) {
        throw Failure("the seed was not stored whole");
    }
}

struct Figures
{
    long calls = 0;
    long failures = 0;
    double seconds = 0;

    double perSecond() const
    {
        return seconds > 0 ? static_cast<double>(calls) / seconds : 0;
    }
};

// Every thread runs one call after the other for the time; only calls answered within it count.
Figures runThreads(std::chrono::milliseconds duration, const std::function<std::function<bool()>()>& makeCall)
{
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::atomic<long> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            const auto call = makeCall();
            long done = 0;
            long failed = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const bool ok = call();
                if (stop.load(std::memory_order_relaxed)) {
                    break;
                }
                ++(ok ? done : failed);
            }
            calls += done;
            failures += failed;
        });
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(duration);
    stop = true;
    const auto end = std::chrono::steady_clock::now();
    for (auto& thread : threads) {
        thread.join();
    }
    Figures figures;
    figures.seconds = std::chrono::duration<double>(end - start).count();
    figures.calls = calls;
    figures.failures = failures;
    return figures;
}

// A whole first page: 200 tracks of 50 points each, and the count of every track.
bool isFirstPage(const std::string& body)
{
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    const QJsonArray tracks = answer.value(QStringLiteral("tracks")).toArray();
    return answer.value(QStringLiteral("all_tracks_count")).toInt() == trackCount && tracks.size() == pageSize
        && tracks.first().toObject().value(QStringLiteral("points")).toArray().size() == pointsPerTrack;
}

std::function<std::function<bool()>()> serviceCalls(int port, const std::string& token)
{
    return [port, token] {
        auto client = std::make_shared<httplib::Client>("127.0.0.1", port);
        client->set_keep_alive(true);
        // The clients are not under test: their writes go out at once.
        client->set_tcp_nodelay(true);
        // Sixteen waiting clients of a query that takes a fifth of a second wait longer than the library's 5 s.
        client->set_read_timeout(std::chrono::seconds(60));
        const httplib::Headers headers{{"Authorization", "Bearer " + token}};
        return std::function<bool()>([client, headers] {
            const auto answer = client->Post(methodPath, headers, "{}", "application/json");
            // The answer's size tells a full page from an error body without parsing 200 tracks on the clock.
            return answer && answer->status == 200 && answer->body.size() > 10000;
        });
    };
}

std::function<std::function<bool()>()> providerCalls(const qel::archive::tracks::TrackProvider& provider,
                                                     const qel::archive::core::TrackFilter& filter)
{
    return [&provider, &filter] {
        return std::function<bool()>([&provider, &filter] {
            const auto info = provider.getTracks(filter);
            return info.tracks.size() == pageSize && info.allTracksCount == trackCount;
        });
    };
}

void print(const char* name, const Figures& figures)
{
    std::printf("  %-26s %9.1f calls/s (%ld in %.2f s, %ld failed)\n", name, figures.perSecond(), figures.calls,
                figures.seconds, figures.failures);
}

// The resident size of the service, the one child of this process that runs the built binary, in MiB.
double serviceResidentMiB()
{
    const std::string parent = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string status = readText(entry.path() / "status");
        const std::size_t ppid = status.find("\nPPid:\t");
        if (ppid == std::string::npos || status.compare(ppid + 7, parent.size() + 1, parent + "\n") != 0
            || status.find("Name:\tqel-archive") != 0) {
            continue;
        }
        const std::size_t rss = status.find("VmRSS:");
        return rss == std::string::npos ? 0.0 : std::stod(status.substr(rss + 6)) / 1024.0;
    }
    throw Failure("the service's process was not found");
}

struct MemoryFigures
{
    double loggedIn = 0;
    double after = 0;
};

// The service on the tree, n first pages from 16 threads, then the resident size once its give-back has run.
MemoryFigures measureMemory(const BenchTree& tree, int searches)
{
    Service service(tree);
    const std::string token = service.login(std::chrono::seconds(60));
    MemoryFigures figures;
    figures.loggedIn = serviceResidentMiB();
    std::atomic<int> left{searches};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&] {
            const auto call = serviceCalls(tree.httpPort(), token)();
            while (left.fetch_sub(1) > 0) {
                failed += call() ? 0 : 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    if (failed > 0) {
        throw Failure(std::to_string(failed.load()) + " searches failed");
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
    figures.after = serviceResidentMiB();
    return figures;
}

void runMemory(const BenchTree& tree, const Options& options)
{
    const MemoryFigures bounded = measureMemory(tree, options.searches);
    qputenv("MALLOC_ARENA_MAX", "64");
    const MemoryFigures plain = measureMemory(tree, options.searches);
    qunsetenv("MALLOC_ARENA_MAX");
    std::printf("memory after %d first pages from %d clients (resident MiB: logged in -> after)\n", options.searches,
                threadCount);
    std::printf("  %-26s %7.1f -> %7.1f (+%.1f)\n", "arenas bounded", bounded.loggedIn, bounded.after,
                bounded.after - bounded.loggedIn);
    std::printf("  %-26s %7.1f -> %7.1f (+%.1f)\n", "MALLOC_ARENA_MAX=64", plain.loggedIn, plain.after,
                plain.after - plain.loggedIn);
    std::printf("  %-26s %9.2f\n", "ratio of the growths", (bounded.after - bounded.loggedIn)
                                                               / std::max(0.1, plain.after - plain.loggedIn));
    std::fflush(stdout);
}

void runDialect(Dialect dialect, const Options& options)
{
    const auto env = QProcessEnvironment::systemEnvironment();
    BenchTree tree;
    std::optional<Store> store;
    if (dialect == Dialect::Sqlite) {
        store = openSqlite(tree.sqliteFile());
        tree.writeSqliteSettings();
    } else {
        store = openPostgres();
        if (!store) {
            return;
        }
        tree.writePostgresSettings(env);
    }
    const auto seedStart = std::chrono::steady_clock::now();
    seed(*store);
    const double seedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - seedStart).count();

    // The filter the service reads from the same body.
    const auto filter = FromJsonConverter<qel::archive::core::TrackFilter>::get(QJsonValue(QJsonObject()));
    const qel::archive::tracks::TrackProvider provider(store->provider.get());
    if (!providerCalls(provider, filter)()()) {
        throw Failure("TrackProvider::getTracks does not give the first page of the seed");
    }

    Service service(tree);
    const std::string token = service.login(std::chrono::seconds(60));
    {
        httplib::Client client("127.0.0.1", tree.httpPort());
        const auto answer =
            client.Post(methodPath, httplib::Headers{{"Authorization", "Bearer " + token}}, "{}", "application/json");
        if (!answer || answer->status != 200 || !isFirstPage(answer->body)) {
            throw Failure(std::string("the service does not answer the first page of the seed: ")
                          + (answer ? std::to_string(answer->status) + " " + answer->body.substr(0, 200)
                                    : std::string("no answer")));
        }
    }

    std::printf("%s: %d tracks of %d points (seeded in %.1f s), first page of %d, %d threads, %d s per run\n",
                dialectName(dialect), trackCount, pointsPerTrack, seedSeconds, pageSize, threadCount,
                options.seconds);
    std::fflush(stdout);
    // A short warm-up of both, then the rounds alternate so that both see the same machine.
    runThreads(std::chrono::milliseconds(500), serviceCalls(tree.httpPort(), token));
    runThreads(std::chrono::milliseconds(500), providerCalls(provider, filter));
    const auto duration = std::chrono::milliseconds(options.seconds * 1000);
    std::vector<double> served;
    std::vector<double> direct;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
        const Figures ours = runThreads(duration, serviceCalls(tree.httpPort(), token));
        const Figures plain = runThreads(duration, providerCalls(provider, filter));
        std::printf("round %d\n", round + 1);
        print("service find_tracks", ours);
        print("TrackProvider::getTracks", plain);
        std::fflush(stdout);
        served.push_back(ours.perSecond());
        direct.push_back(plain.perSecond());
        ratios.push_back(plain.perSecond() > 0 ? ours.perSecond() / plain.perSecond() : 0.0);
    }
    std::printf("%s, median of %d rounds\n", dialectName(dialect), rounds);
    std::printf("  %-26s %9.1f requests/s\n", "service find_tracks", median(served));
    std::printf("  %-26s %9.1f calls/s\n", "TrackProvider::getTracks", median(direct));
    std::printf("  %-26s %9.2f\n", "ratio service / provider", median(ratios));
    std::fflush(stdout);
    if (options.searches > 0) {
        runMemory(tree, options);
    }
}

} // namespace api_find_tracks_bench

int main(int argc, char** argv)
{
    using namespace api_find_tracks_bench;
    QCoreApplication application(argc, argv);
    Options options;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); ++i) {
        if (i + 1 < arguments.size() && arguments[i] == QLatin1String("--seconds") && arguments[i + 1].toInt() > 0) {
            options.seconds = arguments[++i].toInt();
        } else if (i + 1 < arguments.size() && arguments[i] == QLatin1String("--searches")
                   && arguments[i + 1].toInt() >= 0) {
            options.searches = arguments[++i].toInt();
        } else if (i + 1 < arguments.size() && arguments[i] == QLatin1String("--dialect")
                   && QStringList{QStringLiteral("sqlite"), QStringLiteral("postgres"), QStringLiteral("both")}
                          .contains(arguments[i + 1])) {
            const QString dialect = arguments[++i];
            options.sqlite = dialect != QLatin1String("postgres");
            options.postgres = dialect != QLatin1String("sqlite");
        } else {
            std::fprintf(stderr, "usage: api_find_tracks_bench [--seconds <n>] [--searches <n>] [--dialect sqlite|postgres|both]\n");
            return 2;
        }
    }
    return bench_support::runLogged("api_find_tracks_bench", [&options](const QTemporaryDir&) {
        if (options.sqlite) {
            runDialect(Dialect::Sqlite, options);
        }
        if (options.postgres) {
            runDialect(Dialect::Postgres, options);
        }
    });
}
