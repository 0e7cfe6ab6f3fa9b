// The service's stop under load: the built binary runs in a runtime tree of a temporary folder (the shipped settings,
// its endpoints on free ports, the tests' log set-up at DEBUG) with one stored source, a fake device service that
// sends its feed at a given rate for a given time; then SIGTERM. Printed: the time from SIGTERM until the process
// ended, with every row written (checked afterwards: every track removed by the feed, every telemetry value, every
// feed message), and what the track archive took of it by its own log record; beside them the time the tracks the
// stop wrote (those of the track store's last flush) take through the plainest loop on the same database: per track
// one transaction, one prepared QSqlQuery per table executed per row, with the texts the tables prepare (as
// track_ingest_bench writes them), and the ratios. The stop also writes the telemetry and feed messages the other
// stores still hold; their counts are printed.
//
// The feed, per 200 messages: one track's 20 updates of one point each (the first with an alarm and a
// classification event) and its removal, 30 telemetry values and 149 other messages. At 1,000 messages/s that is 5
// tracks a second, at 7,000 35. The feed runs 115 s by default, so that the stop comes shortly before the track
// store's second minute: its last flush holds about 55 s of tracks, telemetry and messages, the most a stop meets.
//
// SQLite runs on a file in the tree's cache folder; PostgreSQL on the server that QEL_TEST_PG_HOST, _PORT, _DB, _USER
// and _PASSWORD name (its schema "qel_archive" is dropped and made anew by the service), or is skipped; the server's
// fsync setting is printed, as it decides what a commit costs.
//
// With --kill the service is killed (SIGKILL) instead, twice per rate: once right after the telemetry store's first
// minute flush has committed (its record is in the log), once half a minute after the feed began, between the
// minute flushes (the baseline). Printed: the feed messages sent before the kill that are not in the archive, as
// seconds of feed, for both, and their ratio: what a crash costs beyond the feed store's own batch when it comes just
// as another store writes.
//
// With --phases the stop's records of its phases (the service logs each at DEBUG with its time) and of its stores'
// writes are printed under each stop, with the time since SIGTERM at which they appeared.
//
// With --burst the device ends tracks fast instead: for 50 s (or --seconds) it sends message pairs, 5,000 tracks of
// one point each (no events) and their removal, as fast as the service reads them (the next pair goes once the fake
// holds less than a pair the service has not taken). The service's resident memory (VmRSS) is read every second;
// printed: its peak increase over the memory before the feed, then after the stop the tracks the service read (all
// those sent, or, when the feed closed meanwhile and lost what was on its way, those whose removal its feed store
// wrote), those written, those the ERROR records of the track store and of the stop say were dropped or lost, and
// whether written + dropped = read. Beside it the baseline: the same device sending one pair a second, and the ratio
// of the peak increases. With --phases a line a second tells how far the feed is: pairs sent, bytes the fake holds,
// the service's memory, and the feed messages and tracks its stores wrote.
//
// usage: track_stop_bench [--rates <n>[,<n>...]] [--seconds <n>] [--dialect sqlite|postgres|both] [--kill]
//        [--phases] [--burst] [--service <qel-archive binary>]  (1000,7000 messages/s, 115 s, both, the one built
//        beside it)

#include "BenchRun.h"
#include "BenchSupport.h"
#include "FeedTrack.h"
#include "FakeDeviceService.h"
#include "ServiceBenchRun.h"
#include "ServiceRuntime.h"
#include "TrackPlainWriter.h"

#include "core/archive/SourceSettings.h"
#include "core/archive/SourceSettingsVsJson.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/tracks/Track.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace track_stop_bench {

using namespace track_bench;
namespace fs = std::filesystem;
using fake_device_service::FakeDeviceService;
using qel::archive::servicetest::RuntimeTree;
using qel::archive::servicetest::ServiceProcess;
using service_bench::compact;
using Clock = std::chrono::steady_clock;

constexpr int messagesPerTrack = 200;
constexpr int updatesPerTrack = 20;
constexpr int telemetriesPerTrack = 30;
constexpr int tickMs = 10;
constexpr int connectWaitMs = 60000;
constexpr int handOverWaitMs = 600000;
constexpr std::chrono::seconds exitWait(600);
const char* const deviceId = "bench-device";

struct Options
{
    std::vector<int> rates{1000, 7000};
    int seconds = 115;
    bool sqlite = true;
    bool postgres = true;
    bool kill = false;
    // Pairs of many one-point tracks and their removal, as fast as the service takes them.
    bool burst = false;
    bool secondsGiven = false;
    // Prints the stop's records with their times.
    bool phases = false;
    // The service binary to run instead of the one built beside the benchmark (a Release build's, say).
    std::string service;
};

// The feed as the device sends it.
struct Feed
{
    std::vector<QString> texts;
    // In the order of their removal, which is the order the track store writes them in.
    QList<qelcore::Track> removedTracks;
    long long telemetries = 0;
};

qelcore::TrackId feedTrackId(int number)
{
    return {1, QStringLiteral("feed-%1").arg(number), QStringLiteral("unit-1"), QString::fromLatin1(deviceId)};
}

// One update: the track with one new point; the first update also carries its events.
qelcore::Track feedUpdate(int number, int step, const QDateTime& start)
{
    return bench_support::feedTrackUpdate(feedTrackId(number), number, step, start.addMSecs(250LL * step));
}

// Times from now on, inside the shipped retention.
Feed makeFeed(long long count)
{
    static const char* const tags[] = {"temperature", "voltage", "mode"};
    const QDateTime start = QDateTime::currentDateTimeUtc();
    Feed feed;
    feed.texts.reserve(static_cast<std::size_t>(count));
    qelcore::Track removed;
    for (long long index = 0; index < count; ++index) {
        const int number = static_cast<int>(index / messagesPerTrack);
        const int step = static_cast<int>(index % messagesPerTrack);
        const QDateTime trackStart = start.addMSecs(200LL * number);
        QJsonObject message;
        if (step < updatesPerTrack) {
            const qelcore::Track update = feedUpdate(number, step, trackStart);
            message = {{"type", "tracks"}, {"tracks", QJsonArray{ToJsonConverter<qelcore::Track>::convert(update)}}};
            if (step == 0) {
                removed = update;
            } else {
                removed.points << update.points;
            }
        } else if (step == updatesPerTrack) {
            message = {{"type", "removetracks"},
                       {"tracks", QJsonArray{ToJsonConverter<qelcore::TrackId>::convert(feedTrackId(number))}}};
            feed.removedTracks << removed;
        } else if (step <= updatesPerTrack + telemetriesPerTrack) {
            message = {{"type", "radar/telemetry_parameter_data"},
                       {"tag", tags[step % 3]},
                       {"data", 20.5 + number % 40}};
            ++feed.telemetries;
        } else if (step % 2 == 0) {
            message = {{"type", "radar/status"}, {"state", "working"}, {"sector", QJsonArray{0, 360}}, {"seq", index}};
        } else {
            message = {{"type", "sync"}, {"seq", index}};
        }
        feed.texts.push_back(compact(message));
    }
    return feed;
}

using bench_support::env;
using bench_support::residentMiBOf;
using bench_support::waitFor;

// Sends the texts at the rate, a tick's share every few milliseconds, from this thread's event loop, until all are
// sent or `done` (asked after each tick with the count sent) holds; the count sent.
std::size_t sendPaced(FakeDeviceService& fake, const std::vector<QString>& texts, int perSecond,
                      const std::function<bool(std::size_t)>& done = {})
{
    std::size_t sent = 0;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&]() {
        const auto due = std::min(texts.size(), static_cast<std::size_t>(clock.elapsed() * perSecond / 1000));
        for (; sent < due; ++sent) {
            fake.sendText(texts[sent]);
        }
        if (sent == texts.size() || (done && done(sent))) {
            loop.quit();
        }
    });
    tick.start(tickMs);
    loop.exec();
    return sent;
}

// The service's log, read on as it grows.
class LogReader
{
public:
    explicit LogReader(fs::path path)
        : m_path(std::move(path))
    {
    }

    // The whole text so far.
    const std::string& text()
    {
        std::ifstream file(m_path, std::ios::binary);
        file.seekg(static_cast<std::streamoff>(m_text.size()));
        std::string more((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        m_text += more;
        return m_text;
    }

private:
    fs::path m_path;
    std::string m_text;
};

// The sum of a number in the records that match the pattern, logged after the position.
double summed(const std::string& log, std::size_t from, const QString& pattern)
{
    const QRegularExpression record(pattern);
    double total = 0;
    auto matches = record.globalMatch(QString::fromUtf8(log.data() + from, static_cast<int>(log.size() - from)));
    while (matches.hasNext()) {
        total += matches.next().captured(1).toDouble();
    }
    return total;
}

// The counts of the store flushes ("Flush <n> <what> into table") logged after the position.
long long flushed(const std::string& log, std::size_t from, const char* what)
{
    return static_cast<long long>(
        summed(log, from, QStringLiteral("Flush (\\d+) %1 into table").arg(QString::fromLatin1(what))));
}

// What one stop took, and the same tracks through the plain loop.
struct StopRun
{
    double stopSeconds = 0;
    // What the track archive took of it by its own record ("Insert <n> tracks operation took <s> seconds").
    double trackStoreSeconds = 0;
    long long tracksAtStop = 0;
    long long telemetriesAtStop = 0;
    long long messagesAtStop = 0;
    double plainSeconds = 0;
    // The stop's records of its phases and its stores' writes, each with the time since SIGTERM at which the
    // benchmark saw it in the log (read every 20 ms).
    std::vector<std::pair<double, std::string>> phases;
};

// A record of the stop that tells where its time goes.
bool isPhaseRecord(const std::string& line)
{
    for (const char* piece : {"Stop: ", "CollectorsManager stop: ", "Flush ", "Insert ", "Stopping ",
                              "not written", "Service stopping", "Service stopped"}) {
        if (line.find(piece) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The runtime tree with the dialect's settings and one stored source, whose device the fake answers as.
void setUpRun(RuntimeTree& tree, FakeDeviceService& fake, Dialect dialect, const Options& options)
{
    service_bench::prepareTree(tree, options.service);
    service_bench::useDatabase(tree, dialect);
    service_bench::storeOneSource(tree, fake, deviceId);
}

void startReadingTheFeed(ServiceProcess& service, RuntimeTree& tree, FakeDeviceService& fake)
{
    service_bench::startReadingTheFeed(service, tree, fake, connectWaitMs);
}

StopRun runOnce(Dialect dialect, int rate, const Options& options)
{
    const Feed feed = makeFeed(1LL * rate * options.seconds);
    RuntimeTree tree;
    FakeDeviceService fake;
    setUpRun(tree, fake, dialect, options);

    ServiceProcess service(tree);
    startReadingTheFeed(service, tree, fake);
    sendPaced(fake, feed.texts, rate);
    // Once the failure of a text that is no JSON is logged, every message before it was handed to the collectors.
    LogReader log(tree.logFile());
    const std::string handedOver = "WebSocket message handling failed: ";
    fake.sendText(QStringLiteral("not json"));
    if (!waitFor([&]() { return log.text().find(handedOver) != std::string::npos; }, handOverWaitMs)) {
        throw Failure("the feed was not handed over in time");
    }
    const std::size_t atStop = log.text().size();
    const auto stopBegin = Clock::now();
    service.signal(SIGTERM);
    StopRun run;
    std::size_t read = atStop;
    const auto notePhases = [&]() {
        const std::string& text = log.text();
        const double at = std::chrono::duration<double>(Clock::now() - stopBegin).count();
        for (std::size_t end = text.find('\n', read); end != std::string::npos; end = text.find('\n', read)) {
            const std::string line = text.substr(read, end - read);
            read = end + 1;
            if (isPhaseRecord(line)) {
                run.phases.emplace_back(at, line);
            }
        }
    };
    while (!service.waitForExit(std::chrono::milliseconds(20))) {
        notePhases();
        if (Clock::now() - stopBegin > exitWait) {
            throw Failure("the service did not end within " + std::to_string(exitWait.count()) + " s of SIGTERM");
        }
    }
    run.stopSeconds = std::chrono::duration<double>(Clock::now() - stopBegin).count();
    notePhases();
    if (options.phases) {
        for (const auto& [at, line] : run.phases) {
            std::printf("    %7.2f s  %s\n", at, line.c_str());
        }
        std::fflush(stdout);
    }
    if (service.exitStatus() != QProcess::NormalExit || service.exitCode() != 0) {
        throw Failure("the service ended with " + std::to_string(service.exitCode()));
    }
    const std::string& text = log.text();
    if (text.find("not written are lost") != std::string::npos) {
        throw Failure("the service lost tracks it did not write");
    }
    run.tracksAtStop = flushed(text, atStop, "tracks");
    run.trackStoreSeconds =
        summed(text, atStop, QStringLiteral("Insert \\d+ tracks operation took ([0-9.e+-]+) seconds"));
    run.telemetriesAtStop = flushed(text, atStop, "telemetries");
    run.messagesAtStop = flushed(text, atStop, "messages");

    // Every row of the feed is there; then the tracks of the last flush again through the plain loop.
    std::optional<Store> store;
    if (dialect == Dialect::Sqlite) {
        store.emplace(openSqlite(QString::fromStdString((tree.cache() / "archive.db").string()), false));
    } else {
        store = openPostgres(false);
    }
    const long long tracks = feed.removedTracks.size();
    if (store->rowCount("tracks") != tracks || store->rowCount("points") != tracks * updatesPerTrack
        || store->rowCount("alarms") != tracks || store->rowCount("radar_telemetry") != feed.telemetries
        || store->rowCount("broadcast_message") != static_cast<long long>(feed.texts.size())) {
        throw Failure("the archive does not hold every row of the feed: tracks " + std::to_string(store->rowCount("tracks"))
                      + " of " + std::to_string(tracks) + ", telemetry values "
                      + std::to_string(store->rowCount("radar_telemetry")) + " of " + std::to_string(feed.telemetries)
                      + ", messages " + std::to_string(store->rowCount("broadcast_message")) + " of "
                      + std::to_string(feed.texts.size()));
    }
    if (run.tracksAtStop > tracks) {
        throw Failure("the stop wrote more tracks than the feed holds");
    }
    qelcore::Track probe = feed.removedTracks.front();
    probe.id.unique = QStringLiteral("probe");
    const TrackTexts texts = captureTexts(*store, probe);
    const QList<qelcore::Track> lastFlush = feed.removedTracks.mid(static_cast<int>(tracks - run.tracksAtStop));
    removeTracks(*store, lastFlush);
    const auto plainBegin = Clock::now();
    for (const auto& track : lastFlush) {
        writeTrack(*store, texts, track, false);
    }
    run.plainSeconds = std::chrono::duration<double>(Clock::now() - plainBegin).count();
    if (store->rowCount("tracks") != tracks || store->rowCount("points") != tracks * updatesPerTrack) {
        throw Failure("the plain loop did not write the tracks again");
    }
    return run;
}

enum class KillMoment
{
    AfterTelemetryFlush,
    BetweenFlushes,
};

// What one kill lost of the feed.
struct CrashRun
{
    long long sent = 0;
    long long stored = 0;
};

// The service set up as for a stop run, fed at the rate until the moment, then killed.
CrashRun crashOnce(Dialect dialect, int rate, KillMoment moment, const Options& options)
{
    constexpr int feedSeconds = 90;
    constexpr int betweenFlushesMs = 30000;
    const Feed feed = makeFeed(1LL * rate * feedSeconds);
    RuntimeTree tree;
    FakeDeviceService fake;
    setUpRun(tree, fake, dialect, options);

    ServiceProcess service(tree);
    startReadingTheFeed(service, tree, fake);
    LogReader log(tree.logFile());
    const std::string flushRecord = " telemetries into table";
    std::size_t searched = 0;
    QElapsedTimer clock;
    clock.start();
    const std::size_t sent = sendPaced(fake, feed.texts, rate, [&](std::size_t) {
        if (moment == KillMoment::BetweenFlushes) {
            return clock.elapsed() >= betweenFlushesMs;
        }
        // Only what the log gained since the last look; a flush of no telemetry is not the minute's.
        const std::string& text = log.text();
        for (std::size_t at = text.find(flushRecord, searched); at != std::string::npos;
             at = text.find(flushRecord, at + 1)) {
            if (at >= 2 && text.compare(at - 2, 2, " 0") != 0) {
                return true;
            }
        }
        searched = text.size() > flushRecord.size() ? text.size() - flushRecord.size() : 0;
        return false;
    });
    service.signal(SIGKILL);
    if (!service.waitForExit(exitWait)) {
        throw Failure("the service did not end after SIGKILL");
    }
    if (moment == KillMoment::AfterTelemetryFlush && sent == feed.texts.size()) {
        throw Failure("no telemetry flush was seen while the feed ran");
    }
    std::optional<Store> store;
    if (dialect == Dialect::Sqlite) {
        store.emplace(openSqlite(QString::fromStdString((tree.cache() / "archive.db").string()), false));
    } else {
        store = openPostgres(false);
    }
    CrashRun run;
    run.sent = static_cast<long long>(sent);
    run.stored = store->rowCount("broadcast_message");
    return run;
}

void crashDialect(Dialect dialect, const Options& options, const std::string& setting)
{
    for (const int rate : options.rates) {
        const CrashRun atFlush = crashOnce(dialect, rate, KillMoment::AfterTelemetryFlush, options);
        const CrashRun between = crashOnce(dialect, rate, KillMoment::BetweenFlushes, options);
        const double lostAtFlush = static_cast<double>(atFlush.sent - atFlush.stored) / rate;
        const double lostBetween = static_cast<double>(between.sent - between.stored) / rate;
        std::printf("%-8s%s  %5d messages/s, kill -9 right after the telemetry flush: %lld of %lld messages lost "
                    "(%.2f s of feed)  between the flushes: %lld of %lld lost (%.2f s)  after-flush/between %.3f\n",
                    dialectName(dialect), setting.c_str(), rate, atFlush.sent - atFlush.stored, atFlush.sent,
                    lostAtFlush, between.sent - between.stored, between.sent, lostBetween,
                    lostBetween > 0 ? lostAtFlush / lostBetween : 0.0);
        std::fflush(stdout);
    }
}

// The burst: pairs of burstTracks one-point tracks and their removal.
constexpr int burstTracks = 5000;
constexpr int burstSeconds = 50;
constexpr int burstBaselinePairsPerSecond = 1;

// Reads a process's resident memory every second on a thread of its own, so that the sender's event loop being
// busy skips no reading; the peak over the readings.
class ResidentSampler
{
public:
    explicit ResidentSampler(qint64 pid)
        : m_pid(pid)
        , m_start(residentMiBOf(pid))
        , m_thread([this]() {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_changed.wait_for(lock, std::chrono::seconds(1), [this]() { return m_done; })) {
                const double now = residentMiBOf(m_pid);
                m_peak = std::max(m_peak, now);
                ++m_readings;
            }
        })
    {
        m_peak = m_start;
    }

    ~ResidentSampler() { finish(); }

    void finish()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    double start() const { return m_start; }
    double peak() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_peak;
    }
    int readings() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_readings;
    }

private:
    const qint64 m_pid;
    const double m_start;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    double m_peak = 0;
    int m_readings = 0;
    std::thread m_thread;
};

// The two texts of a pair, with "@PAIR@" in place of the pair's number in every unique id.
struct BurstTexts
{
    QString tracks;
    QString removal;
};

BurstTexts makeBurstTexts()
{
    const QDateTime start = QDateTime::currentDateTimeUtc();
    QJsonArray tracks;
    QJsonArray ids;
    for (int i = 0; i < burstTracks; ++i) {
        qelcore::Track track = feedUpdate(i, 1, start);
        track.id.unique = QStringLiteral("@PAIR@-%1").arg(i);
        tracks.append(ToJsonConverter<qelcore::Track>::convert(track));
        ids.append(ToJsonConverter<qelcore::TrackId>::convert(track.id));
    }
    return {compact(QJsonObject{{"type", "tracks"}, {"tracks", tracks}}),
            compact(QJsonObject{{"type", "removetracks"}, {"tracks", ids}})};
}

struct BurstRun
{
    long long pairs = 0;
    double feedSeconds = 0;
    double megabytesSent = 0;
    double startMiB = 0;
    double peakMiB = 0;
    int readings = 0;
    long long written = 0;
    long long writtenPoints = 0;
    long long dropped = 0;
    int dropRecords = 0;
    // The service's feed connection closed meanwhile (a pong late, say): what was on its way is not in the counts.
    int feedDisconnects = 0;
    // Tracks whose removal the service read, by the feed store's rows, and the feed messages that store dropped.
    long long received = 0;
    long long feedDropped = 0;
    // Tracks the stop's ERROR counts as not written within its deadline.
    long long lostAtStop = 0;
    double stopSeconds = 0;
};

// The device sends pairs for the time, at most `pairsPerSecond` a second (0: as fast as the service reads them);
// then the service stops and the archive is counted.
BurstRun burstOnce(Dialect dialect, int pairsPerSecond, int seconds, const Options& options, const BurstTexts& texts)
{
    RuntimeTree tree;
    FakeDeviceService fake;
    setUpRun(tree, fake, dialect, options);
    ServiceProcess service(tree);
    startReadingTheFeed(service, tree, fake);
    // The service's memory once it is up: what it reads of the feed comes on top.
    const qint64 pid = service.processId();
    BurstRun run;
    ResidentSampler sampler(pid);
    run.startMiB = sampler.start();
    const qint64 pairBytes = texts.tracks.toUtf8().size() + texts.removal.toUtf8().size();
    LogReader log(tree.logFile());
    QElapsedTimer clock;
    clock.start();
    qint64 nextProgress = 1000;
    while (clock.elapsed() < 1000LL * seconds) {
        if (options.phases && clock.elapsed() >= nextProgress) {
            // What the feed store wrote tells how far the service has read.
            std::printf("    %5.1f s  pairs sent %lld, held by the fake %.1f MB, service VmRSS %.0f MiB, feed messages "
                        "written %lld, tracks written %lld\n",
                        clock.elapsed() / 1000.0, run.pairs, fake.feedBytesPending() / 1e6, residentMiBOf(pid),
                        flushed(log.text(), 0, "messages"), flushed(log.text(), 0, "tracks"));
            std::fflush(stdout);
            nextProgress += 1000;
        }
        const bool due = pairsPerSecond == 0 || run.pairs < clock.elapsed() * pairsPerSecond / 1000 + 1;
        // While the service reconnects there is no one to send to.
        if (due && fake.feedClients() > 0 && fake.feedBytesPending() < pairBytes) {
            const QString number = QString::number(run.pairs);
            fake.sendText(QString(texts.tracks).replace(QLatin1String("@PAIR@"), number));
            fake.sendText(QString(texts.removal).replace(QLatin1String("@PAIR@"), number));
            ++run.pairs;
            QCoreApplication::processEvents();
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
    }
    run.feedSeconds = clock.elapsed() / 1000.0;
    run.megabytesSent = static_cast<double>(pairBytes) * static_cast<double>(run.pairs) / 1e6;
    const std::string handedOver = "WebSocket message handling failed: ";
    fake.sendText(QStringLiteral("not json"));
    if (!waitFor([&]() { return log.text().find(handedOver) != std::string::npos; }, handOverWaitMs)) {
        throw Failure("the burst was not handed over in time");
    }
    const auto stopBegin = Clock::now();
    service.signal(SIGTERM);
    if (!service.waitForExit(exitWait)) {
        throw Failure("the service did not end after SIGTERM");
    }
    run.stopSeconds = std::chrono::duration<double>(Clock::now() - stopBegin).count();
    sampler.finish();
    run.peakMiB = sampler.peak();
    run.readings = sampler.readings();
    if (service.exitStatus() != QProcess::NormalExit || service.exitCode() != 0) {
        throw Failure("the service ended with " + std::to_string(service.exitCode()));
    }
    const std::string& text = log.text();
    if (text.find("not written are lost") != std::string::npos) {
        throw Failure("the service lost tracks it did not write");
    }
    const QString dropRecord = QStringLiteral("TrackDatabaseStore: (\\d+) oldest tracks not written are dropped");
    run.dropped = static_cast<long long>(summed(text, 0, dropRecord));
    run.dropRecords = static_cast<int>(
        qel::archive::servicetest::linesWith(text, "oldest tracks not written are dropped").size());
    // Before the stop, which closes the feed itself.
    run.feedDisconnects = static_cast<int>(qel::archive::servicetest::linesWith(
        text.substr(0, std::min(text.size(), text.find("Service stopping"))), "websocket disconnected").size());
    std::optional<Store> store;
    if (dialect == Dialect::Sqlite) {
        store.emplace(openSqlite(QString::fromStdString((tree.cache() / "archive.db").string()), false));
    } else {
        store = openPostgres(false);
    }
    run.written = store->rowCount("tracks");
    run.writtenPoints = store->rowCount("points");
    // The feed store keeps every message the service read: its removals tell how many tracks reached the track
    // store, which a feed closed meanwhile (a late pong, say) makes fewer than those sent.
    QSqlQuery removals(store->connection());
    if (!removals.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE CAST(message AS TEXT) LIKE '%removetracks%'")
                           .arg(QString::fromStdString(store->table("broadcast_message"))))
        || !removals.next()) {
        throw Failure("the stored removals could not be counted");
    }
    run.received = removals.value(0).toLongLong() * burstTracks;
    if (run.feedDisconnects == 0) {
        // The feed stayed open: the service read all that was sent, also the removals its feed store dropped.
        run.received = run.pairs * burstTracks;
    }
    // A stop whose last writes ran out of time counts what it lost in one ERROR.
    run.lostAtStop = static_cast<long long>(summed(
        text, 0, QStringLiteral("CollectorsManager: \\d+ feed messages, \\d+ telemetries and (\\d+) tracks not written")));
    run.feedDropped = static_cast<long long>(
        summed(text, 0, QStringLiteral("BroadcastDatabaseStore: (\\d+) oldest messages not written are dropped")));
    return run;
}

void burstDialect(Dialect dialect, const Options& options, const std::string& setting)
{
    const int seconds = options.secondsGiven ? options.seconds : burstSeconds;
    const BurstTexts texts = makeBurstTexts();
    const auto report = [&](const char* what, const BurstRun& run) {
        const long long sent = run.pairs * burstTracks;
        // Every track the store took is written or counted as dropped, by the store or by the stop. After a feed
        // disconnect, what was read is known by the removals stored, unless the feed store dropped some.
        const long long counted = run.written + run.dropped + run.lostAtStop;
        const bool balanced = counted == run.received && run.writtenPoints == run.written
                              && (run.feedDisconnects == 0 || run.feedDropped == 0);
        std::printf("%-8s%s  %s: %lld pairs in %.1f s (%lld tracks, %.1f MB/s); service VmRSS %.0f MiB before the "
                    "feed, peak %.0f MiB (+%.0f MiB, %d readings); the service read %lld tracks (all sent without a "
                    "feed disconnect, else by the removals stored; %d feed disconnects, %lld feed messages dropped), "
                    "wrote %lld (%lld points), dropped "
                    "%lld in %d ERROR records of the store and %lld in the stop's: written + dropped %s read; stop "
                    "%.2f s\n",
                    dialectName(dialect), setting.c_str(), what, run.pairs, run.feedSeconds, sent,
                    run.megabytesSent / run.feedSeconds, run.startMiB, run.peakMiB, run.peakMiB - run.startMiB,
                    run.readings, run.received, run.feedDisconnects, run.feedDropped, run.written,
                    run.writtenPoints, run.dropped, run.dropRecords, run.lostAtStop, balanced ? "=" : "!=",
                    run.stopSeconds);
        std::fflush(stdout);
        return balanced && run.lostAtStop == 0 && run.feedDisconnects == 0;
    };
    const BurstRun burst = burstOnce(dialect, 0, seconds, options, texts);
    const bool burstBalanced = report("as fast as the service reads", burst);
    const BurstRun baseline = burstOnce(dialect, burstBaselinePairsPerSecond, seconds, options, texts);
    report("baseline, 1 pair a second", baseline);
    const double burstGrowth = burst.peakMiB - burst.startMiB;
    const double baselineGrowth = baseline.peakMiB - baseline.startMiB;
    std::printf("%-8s%s  burst peak increase +%.0f MiB (goal at most +300 MB = +286 MiB: %s; every track the bound "
                "keeps written: %s), baseline +%.0f MiB, burst/baseline %.2f\n",
                dialectName(dialect), setting.c_str(), burstGrowth, burstGrowth * 1048576.0 <= 300e6 ? "met" : "NOT met",
                burstBalanced ? "met" : "NOT met", baselineGrowth,
                baselineGrowth > 0 ? burstGrowth / baselineGrowth : 0.0);
    std::fflush(stdout);
}

std::string fsyncSetting()
{
    const auto db = bench_support::connectTestPostgres();
    const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
    const auto result = db->createStatement()->runSelect("SHOW fsync");
    return result->next() ? result->getString(0) : std::string("unknown");
}

void runDialect(Dialect dialect, const Options& options)
{
    std::string setting;
    if (dialect == Dialect::Postgres) {
        if (env("QEL_TEST_PG_HOST").empty()) {
            std::printf("PostgreSQL skipped: QEL_TEST_PG_HOST is not set\n");
            return;
        }
        setting = ", fsync " + fsyncSetting();
    }
    if (options.kill) {
        crashDialect(dialect, options, setting);
        return;
    }
    if (options.burst) {
        burstDialect(dialect, options, setting);
        return;
    }
    for (const int rate : options.rates) {
        const StopRun run = runOnce(dialect, rate, options);
        std::printf("%-8s%s  %5d messages/s for %d s: stop %.2f s, of it the track store %.2f s (written at the stop: "
                    "%lld tracks, %lld telemetry values, %lld messages)  the same tracks through the plain loop %.2f s  "
                    "plain/track store %.3f  plain/stop %.3f\n",
                    dialectName(dialect), setting.c_str(), rate, options.seconds, run.stopSeconds,
                    run.trackStoreSeconds, run.tracksAtStop, run.telemetriesAtStop, run.messagesAtStop,
                    run.plainSeconds, run.plainSeconds / run.trackStoreSeconds, run.plainSeconds / run.stopSeconds);
        std::fflush(stdout);
    }
}

std::optional<Options> parseOptions(const QStringList& arguments)
{
    Options options;
    QStringList rest = arguments;
    if (rest.removeAll(QStringLiteral("--kill")) > 0) {
        options.kill = true;
    }
    if (rest.removeAll(QStringLiteral("--phases")) > 0) {
        options.phases = true;
    }
    if (rest.removeAll(QStringLiteral("--burst")) > 0) {
        options.burst = true;
    }
    for (int i = 1; i + 1 < rest.size(); i += 2) {
        const QString& value = rest[i + 1];
        if (rest[i] == QLatin1String("--dialect")) {
            options.sqlite = value == QLatin1String("sqlite") || value == QLatin1String("both");
            options.postgres = value == QLatin1String("postgres") || value == QLatin1String("both");
            if (!options.sqlite && !options.postgres) {
                return std::nullopt;
            }
        } else if (rest[i] == QLatin1String("--rates")) {
            options.rates.clear();
            for (const QString& part : value.split(QLatin1Char(','))) {
                bool ok = false;
                const int rate = part.toInt(&ok);
                if (!ok || rate <= 0) {
                    return std::nullopt;
                }
                options.rates.push_back(rate);
            }
        } else if (rest[i] == QLatin1String("--service")) {
            options.service = value.toStdString();
        } else if (rest[i] == QLatin1String("--seconds")) {
            bool ok = false;
            options.seconds = value.toInt(&ok);
            options.secondsGiven = true;
            if (!ok || options.seconds <= 0) {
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

} // namespace track_stop_bench

int main(int argc, char** argv)
{
    using namespace track_stop_bench;
    QCoreApplication application(argc, argv);
    const auto options = parseOptions(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr, "usage: track_stop_bench [--rates <n>[,<n>...]] [--seconds <n>] "
                             "[--dialect sqlite|postgres|both] [--kill] [--phases] [--burst] [--service <binary>]\n");
        return 2;
    }
    return bench_support::runLogged("track_stop_bench", [&](const QTemporaryDir&) {
        if (options->burst) {
            std::printf("burst: pairs of %d one-point tracks and their removal\n", burstTracks);
        } else {
            std::printf("feed: per %d messages one track of %d points (%d updates and its removal), %d telemetry "
                        "values and %d other messages\n",
                        messagesPerTrack, updatesPerTrack, updatesPerTrack, telemetriesPerTrack,
                        messagesPerTrack - updatesPerTrack - 1 - telemetriesPerTrack);
        }
        if (options->sqlite) {
            runDialect(Dialect::Sqlite, *options);
        }
        if (options->postgres) {
            runDialect(Dialect::Postgres, *options);
        }
    });
}
