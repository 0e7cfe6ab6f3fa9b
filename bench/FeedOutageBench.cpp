// What the built service holds while its database is away, measured from outside. The binary runs in a runtime tree
// of a temporary folder (the shipped settings, its endpoints on free ports, the tests' log set-up at DEBUG) with one
// stored source, a fake device service on 127.0.0.1 whose feed it reads; its resident memory (VmRSS) is read every
// second.
//
// --lock (PostgreSQL): the device sends 1,000 messages a second of 1 KB; 10 s in, another client takes
// "LOCK TABLE qel_archive.broadcast_message IN ACCESS EXCLUSIVE MODE" for 120 s; the feed goes on 30 s after the
// release, then ends. Printed: the time from the release until every message sent before it is stored (goal: 60 s),
// the rows and the distinct messages stored against those sent (goal: all, none twice), and the memory during the
// lock above the memory before the feed (goal: at most 400 MB); beside them the baseline, the same feed without the
// lock: the time from the same moment until what was sent by then is stored, and its memory; and the ratios.
// --large (PostgreSQL): the feed store's bytes bound set to 2 GiB in the settings; the table is locked for 60 s while
// the device sends 40,000 messages of 30 KB; printed as above (goal: every message stored), beside the same feed
// without the lock.
// --long-track (SQLite or PostgreSQL): the device sends one live track of 1,000,000 points, 50 messages of 20,000
// points, as fast as the service reads them, and never ends it. Printed: the memory 5 s after the last message was
// handled above the memory before the feed (goal: at most 200 MB), the peak, and the memory 75 s after the last
// message, once the track store's minute has written what it held; beside them the baseline, the same 50 messages
// of 20 points each.
//
// --stop (PostgreSQL): 6 sources, each with a feed of 100 messages a second of 1 KB and one camera (an RTSP test server
// of 160x120 video) recorded in 2 s segments; 90 s and a window (--window S, 60 s unless given; the goal's is 600)
// in, the server is stopped (pg_ctl -m fast) for 60 s and started again; the feed goes on for 90 s and a window
// after the restart. Printed: the ERROR and WARNING records from the stop until 60 s after it, in all and per source
// and store (goal: at most 2 per store of each source), the distinct texts among them, the messages stored against
// those sent (goal: all, none twice), and the lowest resident memory of the window before the stop against that of
// the last window, after the backlog was written (goal: within 3 MB); beside them the baseline, the same sources
// without the stop. --malloc-stats writes glibc's malloc_stats() into the service's stderr (service.err in the run's
// tree), printed after the run, at each window's end, through gdb, with the resident anonymous mappings; --no-baseline
// runs the stop alone. The server is the one QEL_TEST_PG_DIR names (the test server functions'
// own, scripts/pg.sh, or QEL_PG_SCRIPT): only a private server may be stopped.
//
// PostgreSQL is the server that QEL_TEST_PG_HOST, _PORT, _DB, _USER and _PASSWORD name (its schema "qel_archive" is
// dropped and made anew by the service); its fsync setting is printed, as it decides what a commit costs.
//
// usage: feed_outage_bench --lock|--large|--long-track|--stop [--dialect sqlite|postgres] [--service <qel-archive binary>]
//        [--verbose] [--window S] [--malloc-stats] [--no-baseline] (PostgreSQL, the binary built beside it)

#include "BenchRun.h"
#include "BenchSupport.h"
#include "FakeDeviceService.h"
#include "PgBenchSupport.h"
#include "ServiceBenchRun.h"
#include "ServiceRuntime.h"
#include "TrackBenchSupport.h"
#include "testsupport/RtspTestServer.h"

#include "core/archive/SourceSettings.h"
#include "core/archive/SourceSettingsVsJson.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/tracks/Track.h"

#include <gst/gst.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace feed_outage_bench {

using namespace track_bench;
namespace fs = std::filesystem;
using bench_support::env;
using bench_support::residentMiBOf;
using bench_support::waitFor;
using fake_device_service::FakeDeviceService;
using qel::archive::servicetest::RuntimeTree;
using qel::archive::servicetest::ServiceProcess;
using service_bench::compact;

constexpr int connectWaitMs = 60000;
constexpr int handOverWaitMs = 600000;
constexpr int storeWaitMs = 900000;
constexpr std::chrono::seconds exitWait(600);
// From 5 s after the last message of the long track until past the track store's minute and the give-back after it.
constexpr int afterWrittenMs = 70000;
const char* const deviceId = "bench-device";

enum class Mode
{
    Lock,
    Large,
    LongTrack,
    Stop,
};

struct Options
{
    Mode mode = Mode::Lock;
    Dialect dialect = Dialect::Postgres;
    std::string service;
    // Prints the service's records of its track writes and give-backs.
    bool verbose = false;
    // --stop: the seconds of each window whose lowest memory is compared (the goal's are 10 minutes).
    double windowSeconds = 60;
    // --stop: the allocator's own figures (glibc's malloc_stats, through gdb) written into the service's stderr at
    // the end of each window, to tell memory in use from memory held free.
    bool mallocStats = false;
    // --stop: the run with the stop only, for looking into it.
    bool noBaseline = false;
};

// The runtime tree with the dialect's settings, the settings' text changed where asked, and one stored source,
// whose device the fake answers as.
void setUpRun(RuntimeTree& tree, FakeDeviceService& fake, const Options& options,
              const std::vector<std::pair<std::string, std::string>>& settingsChanges = {})
{
    service_bench::prepareTree(tree, options.service);
    std::string settings = bench_support::readText(tree.etc() / "qel-archive.yaml");
    for (const auto& [from, to] : settingsChanges) {
        const auto at = settings.find(from);
        if (at == std::string::npos) {
            throw Failure("the shipped settings hold no \"" + from + "\"");
        }
        settings.replace(at, from.size(), to);
    }
    tree.writeEtc("qel-archive.yaml", settings);
    service_bench::useDatabase(tree, options.dialect);
    service_bench::storeOneSource(tree, fake, deviceId);
}

void startReadingTheFeed(ServiceProcess& service, RuntimeTree& tree, FakeDeviceService& fake)
{
    service_bench::startReadingTheFeed(service, tree, fake, connectWaitMs);
}

// Sends a text that is not JSON and waits for its failure in the log: every message before it has been handled.
void waitUntilHandedOver(FakeDeviceService& fake, const RuntimeTree& tree)
{
    // Counted: with several sources, another source's refusal does not stand for this one's.
    const std::string refused = "WebSocket message handling failed: ";
    const std::size_t before = qel::archive::servicetest::linesWith(tree.logText(), refused).size();
    fake.sendText(QStringLiteral("not json"));
    if (!waitFor([&]() { return qel::archive::servicetest::linesWith(tree.logText(), refused).size() > before; },
                 handOverWaitMs, 200)) {
        throw Failure("the feed was not handed over in time");
    }
}

void stopService(ServiceProcess& service)
{
    service.signal(SIGTERM);
    if (!service.waitForExit(exitWait)) {
        throw Failure("the service did not end after SIGTERM");
    }
    if (service.exitStatus() != QProcess::NormalExit || service.exitCode() != 0) {
        throw Failure("the service ended with " + std::to_string(service.exitCode()));
    }
}

// A single number of a query on the connection.
long long number(qel::db::QtPsqlDatabase& db, const std::string& sql)
{
    const auto lock = db.lockConnection(QEL_SOURCE_LOCATION());
    const auto result = db.createStatement()->runSelect(sql);
    if (!result->next()) {
        throw Failure("no answer to " + sql);
    }
    return result->getLong64(0);
}

void run(qel::db::QtPsqlDatabase& db, const std::string& sql)
{
    const auto lock = db.lockConnection(QEL_SOURCE_LOCATION());
    if (!db.createStatement()->execute(sql)) {
        throw Failure("cannot run " + sql);
    }
}

// How the feed and the lock go: message i is sent at i / rate seconds; the lock is held from lockAt for lockSeconds
// (none for 0).
struct OutagePlan
{
    long long messages = 0;
    int rate = 0;
    int messageBytes = 0;
    double lockAt = 0;
    double lockSeconds = 0;
    // The moment whose backlog is timed: the release, or for the baseline the moment the release would have been.
    double timedAt = 0;
};

struct OutageRun
{
    long long sent = 0;
    long long sentByTimed = 0;
    long long stored = 0;
    long long distinct = 0;
    long long dropped = 0;
    int feedDisconnects = 0;
    double startMiB = 0;
    double peakDuringLockMiB = 0;
    double peakMiB = 0;
    // From the timed moment until every message sent by then was stored.
    double storedWithinSeconds = -1;
};

// A feed message of about `bytes` bytes of compact JSON with its number.
QString paddedMessage(long long index, int bytes)
{
    QJsonObject message{{"type", "radar/status"}, {"seq", index}, {"pad", QString()}};
    const int bare = compact(message).size();
    message["pad"] = QString(std::max(0, bytes - bare), QLatin1Char('x'));
    return compact(message);
}

OutageRun outageOnce(const OutagePlan& plan, const Options& options,
                     const std::vector<std::pair<std::string, std::string>>& settingsChanges)
{
    RuntimeTree tree;
    FakeDeviceService fake;
    setUpRun(tree, fake, options, settingsChanges);
    ServiceProcess service(tree);
    startReadingTheFeed(service, tree, fake);
    const qint64 pid = service.processId();
    auto holder = bench_support::connectTestPostgres();
    auto counter = bench_support::connectTestPostgres();
    const std::string table = "qel_archive.broadcast_message";
    // The schema is the service's: the table is there once it reads the feed.
    OutageRun result;
    result.startMiB = residentMiBOf(pid);
    result.peakMiB = result.startMiB;
    std::vector<QString> texts;
    texts.reserve(static_cast<std::size_t>(plan.messages));
    for (long long i = 0; i < plan.messages; ++i) {
        texts.push_back(paddedMessage(i, plan.messageBytes));
    }
    bool locked = false;
    bool released = plan.lockSeconds <= 0;
    QElapsedTimer clock;
    clock.start();
    qint64 nextReading = 0;
    qint64 nextCount = 0;
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&]() {
        const double now = clock.elapsed() / 1000.0;
        if (!locked && !released && now >= plan.lockAt) {
            run(*holder, "BEGIN");
            run(*holder, "LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE");
            locked = true;
        }
        if (locked && now >= plan.lockAt + plan.lockSeconds) {
            run(*holder, "ROLLBACK");
            locked = false;
            released = true;
        }
        if (result.sentByTimed == 0 && now >= plan.timedAt) {
            result.sentByTimed = std::max<long long>(result.sent, 1);
        }
        const auto due = std::min<long long>(plan.messages, static_cast<long long>(now * plan.rate));
        for (; result.sent < due; ++result.sent) {
            fake.sendText(texts[static_cast<std::size_t>(result.sent)]);
        }
        if (clock.elapsed() >= nextReading) {
            const double resident = residentMiBOf(pid);
            result.peakMiB = std::max(result.peakMiB, resident);
            if (locked) {
                result.peakDuringLockMiB = std::max(result.peakDuringLockMiB, resident);
            }
            nextReading += 1000;
        }
        // From the timed moment on, while the feed goes on: until what was sent by then is stored.
        if (released && result.sentByTimed > 0 && result.storedWithinSeconds < 0 && clock.elapsed() >= nextCount) {
            nextCount = clock.elapsed() + 250;
            if (number(*counter, "SELECT COUNT(*) FROM " + table) >= result.sentByTimed) {
                result.storedWithinSeconds = now - plan.timedAt;
            } else if (now - plan.timedAt > storeWaitMs / 1000.0) {
                loop.quit();
            }
        }
        if (result.sent == plan.messages && result.storedWithinSeconds >= 0) {
            loop.quit();
        }
    });
    tick.start(10);
    loop.exec();
    if (result.storedWithinSeconds < 0) {
        throw Failure("what was sent before the release was not stored in time");
    }
    waitUntilHandedOver(fake, tree);
    stopService(service);
    result.stored = number(*counter, "SELECT COUNT(*) FROM " + table);
    result.distinct = number(*counter, "SELECT COUNT(DISTINCT CAST(message AS TEXT)) FROM " + table);
    const std::string log = tree.logText();
    // A feed reconnect (a pong late on a busy machine) loses what the fake sent meanwhile.
    result.feedDisconnects = static_cast<int>(qel::archive::servicetest::linesWith(
        log.substr(0, std::min(log.size(), log.find("Service stopping"))), "websocket disconnected").size());
    for (const std::string& line :
         qel::archive::servicetest::linesWith(log, "BroadcastDatabaseStore: ")) {
        long long count = 0;
        const auto at = line.find("BroadcastDatabaseStore: ");
        if (std::sscanf(line.c_str() + at, "BroadcastDatabaseStore: %lld oldest messages not written are dropped",
                        &count)
            == 1) {
            result.dropped += count;
        }
    }
    return result;
}

std::string fsyncSetting()
{
    const auto db = bench_support::connectTestPostgres();
    const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
    const auto result = db->createStatement()->runSelect("SHOW fsync");
    return result->next() ? result->getString(0) : std::string("unknown");
}

// A mode of PostgreSQL's only: throws on another dialect; false, with a line, when no server is named.
bool postgresGiven(const Options& options, const char* mode)
{
    if (options.dialect != Dialect::Postgres) {
        throw Failure(std::string(mode) + " is PostgreSQL's");
    }
    if (env("QEL_TEST_PG_HOST").empty()) {
        std::printf("PostgreSQL skipped: QEL_TEST_PG_HOST is not set\n");
        return false;
    }
    return true;
}

void outage(const Options& options)
{
    if (!postgresGiven(options, "the table lock")) {
        return;
    }
    const std::string setting = "postgres, fsync " + fsyncSetting();
    const bool large = options.mode == Mode::Large;
    OutagePlan plan;
    std::vector<std::pair<std::string, std::string>> changes;
    if (large) {
        plan = {40000, 667, 30 * 1024, 0.0, 60.0, 60.0};
        changes.emplace_back("backlog_bytes: 268435456", "backlog_bytes: 2147483648");
    } else {
        plan = {160000, 1000, 1024, 10.0, 120.0, 130.0};
    }
    OutagePlan unlocked = plan;
    unlocked.lockSeconds = 0;
    const OutageRun locked = outageOnce(plan, options, changes);
    const OutageRun baseline = outageOnce(unlocked, options, changes);
    const auto report = [&](const char* what, const OutageRun& run) {
        std::printf("%s  %s: sent %lld, stored %lld (%lld distinct), dropped %lld by the ERROR records, %d feed "
                    "disconnects; what was sent "
                    "by %.0f s (%lld) stored %.1f s after it; VmRSS before the feed %.0f MiB, peak during the lock "
                    "%.0f MiB (+%.0f MiB), peak %.0f MiB (+%.0f MiB)\n",
                    setting.c_str(), what, run.sent, run.stored, run.distinct, run.dropped, run.feedDisconnects,
                    plan.timedAt,
                    run.sentByTimed, run.storedWithinSeconds, run.startMiB, run.peakDuringLockMiB,
                    run.peakDuringLockMiB > 0 ? run.peakDuringLockMiB - run.startMiB : 0.0, run.peakMiB,
                    run.peakMiB - run.startMiB);
        std::fflush(stdout);
    };
    report(large ? "table locked 60 s while 40,000 messages of 30 KB came, bytes bound 2 GiB"
                 : "table locked 120 s from 10 s on, 1,000 messages/s of 1 KB",
           locked);
    report("baseline, the same feed without the lock", baseline);
    const bool allStored = locked.stored == locked.sent && locked.distinct == locked.sent;
    const double lockGrowth = locked.peakDuringLockMiB - locked.startMiB;
    const double baselineGrowth = baseline.peakMiB - baseline.startMiB;
    if (large) {
        std::printf("%s  every message stored, none twice: %s; stored %.1f s after the release, baseline %.1f s after "
                    "the feed's end, ratio %.1f; peak increase +%.0f MiB, baseline +%.0f MiB, ratio %.1f\n",
                    setting.c_str(), allStored ? "met" : "NOT met", locked.storedWithinSeconds,
                    baseline.storedWithinSeconds,
                    baseline.storedWithinSeconds > 0 ? locked.storedWithinSeconds / baseline.storedWithinSeconds : 0.0,
                    locked.peakMiB - locked.startMiB, baselineGrowth,
                    baselineGrowth > 0 ? (locked.peakMiB - locked.startMiB) / baselineGrowth : 0.0);
    } else {
        std::printf("%s  every message stored, none twice: %s; within 60 s of the release: %.1f s (%s), baseline "
                    "%.1f s, ratio %.1f; VmRSS during the lock +%.0f MiB (goal at most +400 MB = +381 MiB: %s), "
                    "baseline peak +%.0f MiB, ratio %.1f\n",
                    setting.c_str(), allStored ? "met" : "NOT met", locked.storedWithinSeconds,
                    locked.storedWithinSeconds <= 60 ? "met" : "NOT met", baseline.storedWithinSeconds,
                    baseline.storedWithinSeconds > 0 ? locked.storedWithinSeconds / baseline.storedWithinSeconds : 0.0,
                    lockGrowth, lockGrowth * 1048576.0 <= 400e6 ? "met" : "NOT met", baselineGrowth,
                    baselineGrowth > 0 ? lockGrowth / baselineGrowth : 0.0);
    }
    std::fflush(stdout);
}

struct LongTrackRun
{
    double startMiB = 0;
    double peakMiB = 0;
    double afterMiB = 0;
    double afterWrittenMiB = 0;
    double feedSeconds = 0;
    double megabytes = 0;
    std::size_t records = 0;
};

// One live track of `messages` updates of `points` points each, as fast as the service reads them, never ended.
LongTrackRun longTrackOnce(int messages, int points, const Options& options)
{
    RuntimeTree tree;
    FakeDeviceService fake;
    setUpRun(tree, fake, options);
    ServiceProcess service(tree);
    startReadingTheFeed(service, tree, fake);
    const qint64 pid = service.processId();
    LongTrackRun result;
    result.startMiB = residentMiBOf(pid);
    result.peakMiB = result.startMiB;
    const QDateTime start = QDateTime::currentDateTimeUtc();
    qelcore::Track track;
    track.id = {1, QStringLiteral("long-1"), QStringLiteral("unit-1"), QString::fromLatin1(deviceId)};
    track.objectClass = qelcore::ObjectClass::DRONE;
    track.priorityScore = 0.75;
    track.alarmLevel = qelcore::AlarmLevel::MEDIUM;
    QElapsedTimer clock;
    clock.start();
    for (int message = 0; message < messages; ++message) {
        track.points.clear();
        for (int i = 0; i < points; ++i) {
            const long long step = 1LL * message * points + i;
            qelcore::TrackPoint point;
            point.timestamp = start.addMSecs(10 * step);
            point.coord = QGeoCoordinate(55.75 + 1e-7 * step, 37.61 + 1e-7 * (step % 1000), 120.0);
            point.geometry = {10.0 + i, 5.0, 1.0, 1490.0 + i, 1500.0, 45.5, 2.25};
            point.velocity = {12.5, 4.0, 0.0, -3.5, 13.0};
            point.meter = {61.0, 0.125};
            track.points << point;
        }
        const QString text = compact(QJsonObject{{"type", "tracks"},
                                                 {"tracks", QJsonArray{ToJsonConverter<qelcore::Track>::convert(track)}}});
        result.megabytes += text.toUtf8().size() / 1e6;
        // The next once the service has taken the one before.
        if (!waitFor([&]() {
                result.peakMiB = std::max(result.peakMiB, residentMiBOf(pid));
                return fake.feedBytesPending() == 0;
            }, handOverWaitMs, 20)) {
            throw Failure("the service did not take the feed");
        }
        fake.sendText(text);
    }
    waitUntilHandedOver(fake, tree);
    result.feedSeconds = clock.elapsed() / 1000.0;
    // 5 s after the last message, reading the memory meanwhile.
    waitFor([&]() {
        result.peakMiB = std::max(result.peakMiB, residentMiBOf(pid));
        return false;
    }, 5000, 200);
    result.afterMiB = residentMiBOf(pid);
    // And once the track store's minute has passed, when every part of the track stored at the live bound is written
    // (the live part stays), with the give-back after it.
    waitFor([]() { return false; }, afterWrittenMs, 200);
    result.afterWrittenMiB = residentMiBOf(pid);
    // What the service did meanwhile: its track writes, the live tracks it stored at their bound, and its give-backs.
    const std::string log = tree.logText();
    for (const char* piece : {"tracks into table", "Freed memory", "live tracks stored as ended", "Insert "}) {
        result.records += qel::archive::servicetest::linesWith(log, piece).size();
    }
    if (options.verbose) {
        std::istringstream lines(log);
        std::string line;
        while (std::getline(lines, line)) {
            for (const char* piece : {"tracks into table", "Freed memory", "live tracks stored as ended",
                                      "tracks operation took", "WebSocket message handling failed"}) {
                if (line.find(piece) != std::string::npos) {
                    std::printf("    %s\n", line.c_str());
                    break;
                }
            }
        }
    }
    stopService(service);
    return result;
}

void longTrack(const Options& options)
{
    std::string setting = dialectName(options.dialect);
    if (options.dialect == Dialect::Postgres) {
        if (env("QEL_TEST_PG_HOST").empty()) {
            std::printf("PostgreSQL skipped: QEL_TEST_PG_HOST is not set\n");
            return;
        }
        setting += ", fsync " + fsyncSetting();
    }
    const LongTrackRun longRun = longTrackOnce(50, 20000, options);
    const LongTrackRun baseline = longTrackOnce(50, 20, options);
    const auto report = [&](const char* what, const LongTrackRun& run) {
        std::printf("%s  %s: %.1f MB in %.1f s; VmRSS before the feed %.0f MiB, peak %.0f MiB (+%.0f MiB), 5 s after "
                    "the last message %.0f MiB (+%.0f MiB), 75 s after it %.0f MiB (+%.0f MiB)\n",
                    setting.c_str(), what, run.megabytes, run.feedSeconds, run.startMiB, run.peakMiB,
                    run.peakMiB - run.startMiB, run.afterMiB, run.afterMiB - run.startMiB, run.afterWrittenMiB,
                    run.afterWrittenMiB - run.startMiB);
        std::fflush(stdout);
    };
    report("one live track of 1,000,000 points in 50 messages", longRun);
    report("baseline, 50 messages of 20 points", baseline);
    const double growth = longRun.afterMiB - longRun.startMiB;
    const double baselineGrowth = baseline.afterMiB - baseline.startMiB;
    std::printf("%s  5 s after the last message +%.0f MiB (goal at most +200 MB = +191 MiB: %s), baseline +%.0f MiB, "
                "ratio %.1f\n",
                setting.c_str(), growth, growth * 1048576.0 <= 200e6 ? "met" : "NOT met", baselineGrowth,
                baselineGrowth > 0 ? growth / baselineGrowth : 0.0);
    std::fflush(stdout);
}


// The private test server stopped or started again by the test server functions, on its port.
void controlServer(bool start)
{
    const std::string folder = env("QEL_TEST_PG_DIR");
    if (folder.rfind("/tmp/qel-pg.", 0) != 0) {
        throw Failure("QEL_TEST_PG_DIR names no private test server: " + folder);
    }
    const std::string script = env("QEL_PG_SCRIPT").empty() ? std::string("scripts/pg.sh") : env("QEL_PG_SCRIPT");
    const std::string pgCtl = "qel_pg_as_owner \"$QEL_PG_BIN/pg_ctl\" -D \"$QEL_PG_DIR/data\" ";
    const std::string command =
        start ? pgCtl + "-l \"$QEL_PG_DIR/server.log\" -w -t 60 -o \"-p " + env("QEL_TEST_PG_PORT")
                    + " -k $QEL_PG_DIR -c listen_addresses=127.0.0.1 -c fsync=off\" start >/dev/null"
              : pgCtl + "-m fast -w stop >/dev/null";
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QEL_PG_DIR", QString::fromStdString(folder));
    process.setProcessEnvironment(environment);
    process.start("bash", {"-c", QString::fromStdString("set -e; source '" + script + "'; " + command)});
    if (!process.waitForFinished(120000) || process.exitCode() != 0) {
        throw Failure(std::string("the test server did not ") + (start ? "start: " : "stop: ")
                      + process.readAllStandardError().toStdString());
    }
}

// A field of /proc/<pid>/status in MiB ("RssAnon", "RssFile"); 0 when it cannot be read.
double statusMiB(qint64 pid, const std::string& field)
{
    std::istringstream lines(bench_support::readText("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
        }
    }
    return 0;
}

struct StopRun
{
    long long sent = 0;
    long long stored = 0;
    long long distinct = 0;
    int segmentRows = 0;
    double lowestBeforeMiB = 0;
    double lowestAfterMiB = 0;
    double peakMiB = 0;
    double anonBeforeMiB = 0;
    double anonAfterMiB = 0;
    std::vector<std::string> records;
    std::string notes;
    // The lowest VmRSS of each minute from the one before the stop on.
    std::string minutes;
};

constexpr int stopSources = 6;
constexpr int stopRate = 100;
constexpr double stopSeconds = 60;
// Before the first window: the start and the first segments.
constexpr double warmUp = 90;
// After the restart and before the last window: the backlog's writes and their give-backs.
constexpr double backlogTime = 90;

// The process's anonymous mappings with more than 256 KiB resident, and its threads, one line.
std::string residentMappings(qint64 pid)
{
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    std::string range;
    std::string name;
    std::string out;
    while (std::getline(smaps, line)) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first.find('-') != std::string::npos && first.back() != ':') {
            range = first;
            std::string skip;
            fields >> skip >> skip >> skip >> skip;
            name.clear();
            fields >> name;
        } else if (first == "Rss:") {
            long long kib = 0;
            fields >> kib;
            if (kib > 256 && (name.empty() || name == "[heap]" || name == "[stack]")) {
                const auto dash = range.find('-');
                const long long size = (std::stoll(range.substr(dash + 1), nullptr, 16)
                                        - std::stoll(range.substr(0, dash), nullptr, 16)) / 1024;
                out += " " + (name.empty() ? range.substr(0, dash) : name) + " " + std::to_string(kib) + "/"
                       + std::to_string(size) + " KiB;";
            }
        }
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) {
            out += " " + line;
        }
    }
    return out;
}

// Writes the allocator's figures of the process into its own stderr, and prints its resident mappings.
void writeMallocStats(qint64 pid, const RuntimeTree& tree)
{
    std::printf("  resident anonymous mappings (resident/size):%s\n", residentMappings(pid).c_str());
    std::fflush(stdout);
    QProcess gdb;
    gdb.start(QStringLiteral("gdb"), {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"),
                                      QStringLiteral("-ex"), QStringLiteral("call (void)malloc_stats()")});
    if (!gdb.waitForFinished(60000) || gdb.exitCode() != 0) {
        const std::string log = tree.logText();
        throw Failure("gdb could not read the service's allocator: " + gdb.readAllStandardError().toStdString()
                      + "\nthe end of the service's log:\n" + log.substr(log.size() - std::min<std::size_t>(log.size(), 6000))
                      + "\nits stderr:\n" + bench_support::readText(tree.root() / "service.err"));
    }
}

QString stopDeviceId(int source)
{
    return QStringLiteral("outage-%1").arg(source + 1);
}

StopRun stopOnce(bool stop, const Options& options)
{
    std::vector<std::unique_ptr<testsupport::RtspTestServer>> cameras;
    std::vector<std::unique_ptr<FakeDeviceService>> fakes;
    RuntimeTree tree;
    service_bench::prepareTree(tree, options.service);
    std::string settings = bench_support::readText(tree.etc() / "qel-archive.yaml");
    const std::string duration = "hls_segment_duration: 10";
    settings.replace(settings.find(duration), duration.size(), "hls_segment_duration: 2");
    tree.writeEtc("qel-archive.yaml", settings);
    service_bench::useDatabase(tree, Dialect::Postgres);
    QJsonArray sources;
    for (int i = 0; i < stopSources; ++i) {
        testsupport::RtspTestServer::Options video;
        video.klv = false;
        video.width = 160;
        video.height = 120;
        video.framesPerSecond = 10;
        video.keyFrameInterval = 10;
        cameras.push_back(std::make_unique<testsupport::RtspTestServer>(video));
        fakes.push_back(std::make_unique<FakeDeviceService>());
        fakes.back()->setAnswer("device/get_device_id",
                                {200, "{\"id\":\"" + stopDeviceId(i).toStdString() + "\"}", "application/json"});
        fakes.back()->setAnswer("cameras/find_all", {200, R"({"cameras":[]})", "application/json"});
        qel::archive::core::SourceSettings source;
        source.id = QStringLiteral("outage%1").arg(i + 1);
        source.name = "outage " + std::to_string(i + 1);
        source.deviceId = stopDeviceId(i);
        source.http = fakes.back()->httpEndpoint();
        source.broadcast = fakes.back()->feedEndpoint();
        qel::archive::core::SourceCameraStreamSettings stream;
        stream.stream.id = QStringLiteral("s1");
        stream.stream.name = "camera s1";
        stream.stream.type = qel::video::backend::core::StreamType::full_size;
        stream.rtsp.host = QStringLiteral("127.0.0.1");
        stream.rtsp.port = cameras.back()->port();
        stream.rtsp.path = QStringLiteral("stream");
        stream.rtsp.protocols = zef::gst::RtspProtocols::Tcp;
        source.streams.push_back(stream);
        sources.append(ToJsonConverter<qel::archive::core::SourceSettings>::convert(source));
    }
    tree.writeFile("cache/qel-archive_sources.json", compact(QJsonObject{{"sources", sources}}).toStdString());
    ServiceProcess service(tree);
    service.setOutputFiles(tree.root() / "service.out", tree.root() / "service.err");
    if (!service.start()) {
        throw Failure("the service did not start: " + service.processError().toStdString());
    }
    for (auto& fake : fakes) {
        if (!fake->waitForFeedClients(1, connectWaitMs)) {
            throw Failure("the service did not connect to a source's feed:\n" + tree.logText());
        }
    }
    const qint64 pid = service.processId();
    StopRun result;
    const double stopAt = warmUp + options.windowSeconds;
    const double end = stopAt + stopSeconds + backlogTime + options.windowSeconds;
    bool beforeStats = !options.mallocStats;
    bool ended = false;
    bool stopped = false;
    bool restarted = !stop;
    QElapsedTimer clock;
    clock.start();
    qint64 nextReading = 0;
    std::vector<std::pair<double, double>> readings;
    std::vector<double> anon;
    // The log's records of the outage's minute: those written from the stop until its end.
    std::size_t minuteFrom = 0;
    std::size_t minuteTo = 0;
    QEventLoop loop;
    QTimer tick;
    // A failure inside the loop ends it and is thrown after it: no exception goes through Qt's event handling.
    std::exception_ptr failure;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&]() {
      try {
        const double now = clock.elapsed() / 1000.0;
        if (!beforeStats && now >= stopAt - 1) {
            beforeStats = true;
            writeMallocStats(pid, tree);
        }
        if (!stopped && now >= stopAt) {
            stopped = true;
            minuteFrom = tree.logText().size();
            if (stop) {
                controlServer(false);
            }
        }
        if (stopped && !restarted && now >= stopAt + stopSeconds) {
            restarted = true;
            controlServer(true);
        }
        if (stopped && minuteTo == 0 && now >= stopAt + stopSeconds) {
            minuteTo = tree.logText().size();
        }
        const auto due = static_cast<long long>(std::min(now, end) * stopRate);
        while (result.sent < due * stopSources) {
            for (auto& fake : fakes) {
                fake->sendText(paddedMessage(result.sent++, 1024));
            }
        }
        if (clock.elapsed() >= nextReading) {
            const double resident = residentMiBOf(pid);
            readings.emplace_back(now, resident);
            anon.push_back(statusMiB(pid, "RssAnon"));
            result.peakMiB = std::max(result.peakMiB, resident);
            nextReading += 1000;
        }
        if (now >= end && !ended) {
            ended = true;
            if (options.mallocStats) {
                writeMallocStats(pid, tree);
            }
            loop.quit();
        }
      } catch (...) {
        failure = std::current_exception();
        loop.quit();
      }
    });
    tick.start(10);
    loop.exec();
    if (failure) {
        std::rethrow_exception(failure);
    }
    std::map<long long, double> lowestOfMinute;
    for (const auto& [at, resident] : readings) {
        if (at >= stopAt - 60) {
            const auto minute = static_cast<long long>(std::floor((at - stopAt) / 60));
            const auto found = lowestOfMinute.find(minute);
            lowestOfMinute[minute] = found == lowestOfMinute.end() ? resident : std::min(found->second, resident);
        }
    }
    for (const auto& [minute, resident] : lowestOfMinute) {
        char text[48];
        std::snprintf(text, sizeof text, "%s%lld: %.1f", result.minutes.empty() ? "" : ", ", minute, resident);
        result.minutes += text;
    }
    for (std::size_t i = 0; i < readings.size(); ++i) {
        const auto [at, resident] = readings[i];
        if (at >= stopAt - options.windowSeconds && at < stopAt) {
            result.lowestBeforeMiB = result.lowestBeforeMiB == 0 ? resident : std::min(result.lowestBeforeMiB, resident);
            result.anonBeforeMiB = result.anonBeforeMiB == 0 ? anon[i] : std::min(result.anonBeforeMiB, anon[i]);
        }
        if (at >= end - options.windowSeconds) {
            result.lowestAfterMiB = result.lowestAfterMiB == 0 ? resident : std::min(result.lowestAfterMiB, resident);
            result.anonAfterMiB = result.anonAfterMiB == 0 ? anon[i] : std::min(result.anonAfterMiB, anon[i]);
        }
    }
    for (auto& fake : fakes) {
        waitUntilHandedOver(*fake, tree);
    }
    auto counter = bench_support::connectTestPostgres();
    stopService(service);
    result.stored = number(*counter, "SELECT COUNT(*) FROM qel_archive.broadcast_message");
    result.distinct = number(*counter, "SELECT COUNT(DISTINCT CAST(message AS TEXT)) FROM qel_archive.broadcast_message");
    result.segmentRows = static_cast<int>(number(*counter, "SELECT COUNT(*) FROM qel_archive.hls_segments"));
    if (options.mallocStats) {
        std::istringstream err(bench_support::readText(tree.root() / "service.err"));
        std::string statsLine;
        std::printf("  malloc_stats() at the end of the window before the stop, then of the last:\n");
        while (std::getline(err, statsLine)) {
            if (statsLine.find(" bytes") != std::string::npos || statsLine.rfind("Arena", 0) == 0
                || statsLine.rfind("Total", 0) == 0) {
                std::printf("    %s\n", statsLine.c_str());
            }
        }
    }
    const std::string log = tree.logText();
    std::istringstream lines(log.substr(minuteFrom, minuteTo - minuteFrom));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("[ERROR]", 0) == 0 || line.rfind("[WARNING]", 0) == 0) {
            result.records.push_back(line);
        }
    }
    for (const char* piece : {"Freed memory of large batches", "succeed again", "' after ", "still unavailable",
                              "connection interrupted"}) {
        result.notes += std::string(result.notes.empty() ? "" : ", ") + "\"" + piece + "\" "
                        + std::to_string(qel::archive::servicetest::linesWith(log, piece).size());
    }
    return result;
}

void serverStop(const Options& options)
{
    if (!postgresGiven(options, "the server stop")) {
        return;
    }
    gst_init(nullptr, nullptr);
    const auto report = [&](const char* what, const StopRun& run) {
        std::printf("postgres, fsync off  %s: sent %lld, stored %lld (%lld distinct), %d segment rows; %zu ERROR and "
                    "WARNING records in the minute from the stop; lowest VmRSS of the %.0f s before the stop %.1f MiB, "
                    "of the last %.0f s %.1f MiB (%+.1f MiB), peak %.1f MiB; RssAnon %.1f and %.1f MiB (%+.1f MiB); "
                    "records: %s\n",
                    what, run.sent, run.stored, run.distinct, run.segmentRows, run.records.size(),
                    options.windowSeconds, run.lowestBeforeMiB, options.windowSeconds, run.lowestAfterMiB, run.lowestAfterMiB - run.lowestBeforeMiB, run.peakMiB,
                    run.anonBeforeMiB, run.anonAfterMiB, run.anonAfterMiB - run.anonBeforeMiB, run.notes.c_str());
        std::printf("    lowest VmRSS (MiB) of each minute from the stop's: %s\n", run.minutes.c_str());
        std::fflush(stdout);
    };
    // Each run is printed as soon as it is done.
    const StopRun stopped = stopOnce(true, options);
    report("server stopped 60 s, 6 sources of 100 messages/s and a camera each", stopped);
    int worst = 0;
    // Per source and session (the stores' sessions are named after the source's device id).
    for (int i = 0; i < stopSources; ++i) {
        int count = 0;
        for (const auto& line : stopped.records) {
            if (line.find(stopDeviceId(i).toStdString()) != std::string::npos) {
                ++count;
            }
        }
        worst = std::max(worst, count);
        std::printf("    source %s: %d records\n", stopDeviceId(i).toStdString().c_str(), count);
    }
    for (const auto& line : stopped.records) {
        std::printf("    %s\n", line.substr(0, 400).c_str());
    }
    std::fflush(stdout);
    if (options.noBaseline) {
        return;
    }
    const StopRun baseline = stopOnce(false, options);
    report("baseline, the same sources without the stop", baseline);
    const bool allStored = stopped.stored == stopped.sent && stopped.distinct == stopped.sent;
    const double growth = stopped.lowestAfterMiB - stopped.lowestBeforeMiB;
    const double baselineGrowth = baseline.lowestAfterMiB - baseline.lowestBeforeMiB;
    std::printf("postgres  every message stored, none twice: %s; records in the minute %zu (baseline %zu), at most %d "
                "naming one source (goal at most 2 per store: 4 stores and a camera's rows a source); lowest VmRSS "
                "after the backlog %+.1f MiB of before (goal within 3 MB = 2.9 MiB: %s), baseline %+.1f MiB\n",
                allStored ? "met" : "NOT met", stopped.records.size(), baseline.records.size(), worst, growth,
                std::abs(growth) * 1048576.0 <= 3e6 ? "met" : "NOT met", baselineGrowth);
    std::fflush(stdout);
}

std::optional<Options> parseOptions(const QStringList& arguments)
{
    Options options;
    QStringList rest = arguments;
    int modes = 0;
    if (rest.removeAll(QStringLiteral("--lock")) > 0) {
        options.mode = Mode::Lock;
        ++modes;
    }
    if (rest.removeAll(QStringLiteral("--large")) > 0) {
        options.mode = Mode::Large;
        ++modes;
    }
    if (rest.removeAll(QStringLiteral("--long-track")) > 0) {
        options.mode = Mode::LongTrack;
        ++modes;
    }
    if (rest.removeAll(QStringLiteral("--stop")) > 0) {
        options.mode = Mode::Stop;
        ++modes;
    }
    if (rest.removeAll(QStringLiteral("--verbose")) > 0) {
        options.verbose = true;
    }
    if (rest.removeAll(QStringLiteral("--malloc-stats")) > 0) {
        options.mallocStats = true;
    }
    if (rest.removeAll(QStringLiteral("--no-baseline")) > 0) {
        options.noBaseline = true;
    }
    if (modes != 1) {
        return std::nullopt;
    }
    for (int i = 1; i + 1 < rest.size(); i += 2) {
        const QString& value = rest[i + 1];
        if (rest[i] == QLatin1String("--dialect")) {
            if (value == QLatin1String("sqlite")) {
                options.dialect = Dialect::Sqlite;
            } else if (value == QLatin1String("postgres")) {
                options.dialect = Dialect::Postgres;
            } else {
                return std::nullopt;
            }
        } else if (rest[i] == QLatin1String("--service")) {
            options.service = value.toStdString();
        } else if (rest[i] == QLatin1String("--window")) {
            bool number = false;
            options.windowSeconds = value.toDouble(&number);
            if (!number || options.windowSeconds < 10) {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    if (rest.size() % 2 == 0) {
        return std::nullopt;
    }
    return options;
}

} // namespace feed_outage_bench

int main(int argc, char** argv)
{
    using namespace feed_outage_bench;
    QCoreApplication application(argc, argv);
    const auto options = parseOptions(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr, "usage: feed_outage_bench --lock|--large|--long-track|--stop [--dialect sqlite|postgres] "
                             "[--service <binary>] [--verbose] [--window S] [--malloc-stats] [--no-baseline]\n");
        return 2;
    }
    return bench_support::runLogged("feed_outage_bench", [&](const QTemporaryDir&) {
        if (options->mode == Mode::LongTrack) {
            longTrack(*options);
        } else if (options->mode == Mode::Stop) {
            serverStop(*options);
        } else {
            outage(*options);
        }
    });
}
