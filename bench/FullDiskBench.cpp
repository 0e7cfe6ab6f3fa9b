// The built service recording onto a full disk, from outside: its "cache/hls" on a tmpfs of 24 MiB, cameras of the
// RTSP test server (320 x 240 at 10 frames/s, a key frame a second) in 2 s segments, a reserve of 1 h. The service
// records for --before seconds with room (the baseline: the gaps between consecutive segment rows of a disk with
// room), then a file that is no segment fills the disk to 1 MB free and the service records --seconds more. The
// segment rows are read from the service's SQLite file every 250 ms, and every row seen counts, also one the
// retention deleted later. Printed: per stream the longest gap between consecutive rows (from the end of one to the
// start of the next, and start to start) in segment durations, full disk against the baseline, and whether
// segments still arrived in the last 3 durations; the service's records of the full disk; the free space the
// retention aimed at ("Clean up video for: ") against the reserve's hour of every stream at the rate measured from
// the files (bytes of each stream's files of the last minute per second of their rows' durations).
//
// It mounts the tmpfs itself: run it as root (or in a user and mount namespace of its own).
//
// usage: full_disk_bench [--cameras <n>] (1) [--before <s>] (30) [--seconds <s>] (120) [--service <binary>]

#include "BenchSupport.h"
#include "FakeDeviceService.h"
#include "ServiceRuntime.h"

#include "core/archive/SourceSettings.h"
#include "core/archive/SourceSettingsVsJson.h"
#include "testsupport/RtspTestServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <gst/gst.h>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fake_device_service::FakeDeviceService;
using qel::archive::servicetest::RuntimeTree;
using qel::archive::servicetest::ServiceProcess;

constexpr std::uint64_t diskBytes = 24u << 20;
constexpr std::uint64_t leftFree = 1000000;
constexpr int segmentSeconds = 2;
constexpr int pollMs = 250;

struct Options
{
    int cameras = 1;
    int before = 30;
    int seconds = 120;
    std::string service;
};

struct Row
{
    std::string stream;
    double beginMs = 0;
    double durationMs = 0;
    std::string path;
    // Seen after the disk was filled.
    bool full = false;
};

std::uint64_t freeBytes(const fs::path& folder)
{
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0) {
        throw std::runtime_error("statvfs " + folder.string() + ": " + std::strerror(errno));
    }
    return static_cast<std::uint64_t>(space.f_bfree) * space.f_bsize;
}

class Tmpfs
{
public:
    Tmpfs(const fs::path& folder, std::uint64_t bytes)
        : folder(folder)
    {
        fs::create_directories(folder);
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            throw std::runtime_error("a tmpfs cannot be mounted on " + folder.string() + " (" + std::strerror(errno)
                                     + "): run as root");
        }
    }
    ~Tmpfs()
    {
        ::umount2(folder.c_str(), MNT_DETACH);
    }
    Tmpfs(const Tmpfs&) = delete;
    Tmpfs& operator=(const Tmpfs&) = delete;

private:
    fs::path folder;
};

class RowReader
{
public:
    explicit RowReader(const fs::path& file)
        : m_name(QStringLiteral("full_disk_bench"))
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(QString::fromStdString(file.string()));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
    }
    ~RowReader()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }

    // New rows since the last read, by row id.
    void read(bool full)
    {
        auto db = QSqlDatabase::database(m_name, false);
        if (!db.isOpen() && !db.open()) {
            return;
        }
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral(
                "SELECT hls.id, sources.source_unique || '/' || hls.stream, (julianday(hls.segment_begin) - "
                "2440587.5) * 86400000.0, hls.segment_duration, hls.segment_path FROM hls_segments hls INNER JOIN "
                "sources ON hls.device_id = sources.source_id"))) {
            return;
        }
        while (query.next()) {
            const long long id = query.value(0).toLongLong();
            if (rows.count(id) != 0) {
                continue;
            }
            rows[id] = {query.value(1).toString().toStdString(), query.value(2).toDouble(), query.value(3).toDouble(),
                        query.value(4).toString().toStdString(), full};
        }
    }

    std::map<long long, Row> rows;

private:
    QString m_name;
};

struct StreamFigures
{
    int rows = 0;
    double longestGap = 0;
    double longestStep = 0;
    double lastEndMs = 0;
};

// Per stream, over the rows of one phase: the longest gap and start-to-start step, in segment durations.
std::map<std::string, StreamFigures> figures(const std::map<long long, Row>& rows, bool full)
{
    std::map<std::string, std::vector<Row>> byStream;
    for (const auto& [id, row] : rows) {
        if (row.full == full) {
            byStream[row.stream].push_back(row);
        }
    }
    std::map<std::string, StreamFigures> result;
    for (auto& [stream, list] : byStream) {
        std::sort(list.begin(), list.end(), [](const Row& a, const Row& b) { return a.beginMs < b.beginMs; });
        StreamFigures f;
        f.rows = static_cast<int>(list.size());
        for (std::size_t i = 1; i < list.size(); ++i) {
            const double gap = list[i].beginMs - (list[i - 1].beginMs + list[i - 1].durationMs);
            const double step = list[i].beginMs - list[i - 1].beginMs;
            f.longestGap = std::max(f.longestGap, gap / (segmentSeconds * 1000.0));
            f.longestStep = std::max(f.longestStep, step / (segmentSeconds * 1000.0));
        }
        f.lastEndMs = list.empty() ? 0 : list.back().beginMs + list.back().durationMs;
        result[stream] = f;
    }
    return result;
}

int countOf(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

void runEventLoop(int milliseconds, const std::function<void()>& everyPoll)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, everyPoll);
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    poll.start(pollMs);
    loop.exec();
}

void run(const Options& options)
{
    gst_init(nullptr, nullptr);
    std::vector<std::unique_ptr<testsupport::RtspTestServer>> cameras;
    for (int i = 0; i < options.cameras; ++i) {
        testsupport::RtspTestServer::Options video;
        video.klv = false;
        video.framesPerSecond = 10;
        video.keyFrameInterval = 10;
        cameras.push_back(std::make_unique<testsupport::RtspTestServer>(video));
    }
    FakeDeviceService fake;
    fake.setAnswer("device/get_device_id", {200, R"({"id":"full-disk"})", "application/json"});
    fake.setAnswer("cameras/find_all", {200, R"({"cameras":[]})", "application/json"});

    RuntimeTree tree;
    tree.copyShippedDefaults();
    if (!options.service.empty()) {
        fs::remove(tree.bin() / "qel-archive");
        fs::create_symlink(fs::absolute(options.service), tree.bin() / "qel-archive");
    }
    tree.useFreePorts();
    tree.writeTestLogSettings();
    tree.writeSqliteSettings("archive.db");
    {
        std::string settings = bench_support::readText(tree.etc() / "qel-archive.yaml");
        settings = std::regex_replace(settings, std::regex("video_store_reserve: [0-9]+"), "video_store_reserve: 1");
        settings = std::regex_replace(settings, std::regex("hls_segment_duration: [0-9]+"),
                                      "hls_segment_duration: " + std::to_string(segmentSeconds));
        tree.writeEtc("qel-archive.yaml", settings);
    }
    qel::archive::core::SourceSettings source;
    source.id = QStringLiteral("full-disk");
    source.name = "full disk";
    source.deviceId = QStringLiteral("full-disk");
    source.http = fake.httpEndpoint();
    source.broadcast = fake.feedEndpoint();
    for (int i = 0; i < options.cameras; ++i) {
        qel::archive::core::SourceCameraStreamSettings stream;
        stream.stream.id = QStringLiteral("s%1").arg(i + 1);
        stream.stream.name = "camera " + std::to_string(i + 1);
        stream.stream.type = qel::video::backend::core::StreamType::full_size;
        stream.rtsp.host = QStringLiteral("127.0.0.1");
        stream.rtsp.port = cameras[static_cast<std::size_t>(i)]->port();
        stream.rtsp.path = QStringLiteral("stream");
        stream.rtsp.protocols = zef::gst::RtspProtocols::Tcp;
        source.streams.push_back(stream);
    }
    tree.writeFile("cache/qel-archive_sources.json",
                   QJsonDocument(QJsonObject{{"sources", QJsonArray{ToJsonConverter<qel::archive::core::SourceSettings>::convert(source)}}})
                       .toJson(QJsonDocument::Compact)
                       .toStdString());
    const fs::path hls = tree.cache() / "hls";
    const Tmpfs disk(hls, diskBytes);

    ServiceProcess service(tree);
    service.setOutputFiles(tree.root() / "service.out", tree.root() / "service.err");
    if (!service.start()) {
        throw std::runtime_error("the service did not start: " + service.processError().toStdString());
    }
    RowReader reader(tree.cache() / "archive.db");
    // Recording: a row of every stream.
    QElapsedTimer waited;
    waited.start();
    while (true) {
        runEventLoop(1000, [&] { reader.read(false); });
        if (static_cast<int>(figures(reader.rows, false).size()) == options.cameras) {
            break;
        }
        if (!service.running() || waited.elapsed() > 60000) {
            throw std::runtime_error("no segment of every stream within 60 s:\n" + tree.logText());
        }
    }
    runEventLoop(options.before * 1000, [&] { reader.read(false); });
    reader.read(false);

    // The rate of each stream from its files of the last minute, as an operator would measure it.
    double bytesPerSecond = 0;
    {
        std::map<std::string, std::pair<double, double>> perStream;
        double newest = 0;
        for (const auto& [id, row] : reader.rows) {
            newest = std::max(newest, row.beginMs);
        }
        for (const auto& [id, row] : reader.rows) {
            std::error_code error;
            const auto size = fs::file_size(hls / row.stream / row.path, error);
            if (error || row.beginMs < newest - 60000) {
                continue;
            }
            perStream[row.stream].first += static_cast<double>(size);
            perStream[row.stream].second += row.durationMs / 1000.0;
        }
        for (const auto& [stream, sums] : perStream) {
            const double rate = sums.second > 0 ? sums.first / sums.second : 0;
            std::printf("stream %s: %.0f bytes/s measured from its files (%.2f GB a day)\n", stream.c_str(), rate,
                        rate * 86400 / 1e9);
            bytesPerSecond += rate;
        }
    }

    // The disk filled by a file that is no segment, to 1 MB free.
    {
        std::ofstream foreign(hls / "foreign.bin", std::ios::binary);
        const std::string big(1 << 20, 'f');
        const std::string small(4096, 'f');
        while (freeBytes(hls) > leftFree + big.size() && foreign.write(big.data(), big.size())) {
            foreign.flush();
        }
        while (freeBytes(hls) > leftFree + small.size() && foreign.write(small.data(), small.size())) {
            foreign.flush();
        }
    }
    std::printf("filled: %.2f MB free of %.0f MiB\n", freeBytes(hls) / 1e6, diskBytes / 1048576.0);
    std::fflush(stdout);
    const std::string logBefore = tree.logText();
    QElapsedTimer fullClock;
    fullClock.start();
    runEventLoop(options.seconds * 1000, [&] { reader.read(true); });
    reader.read(true);
    const double endMs = static_cast<double>(QDateTime::currentMSecsSinceEpoch());
    const std::string log = tree.logText().substr(std::min(logBefore.size(), tree.logText().size()));

    const auto room = figures(reader.rows, false);
    const auto full = figures(reader.rows, true);
    bool arriving = true;
    double worstGap = 0;
    double worstStep = 0;
    double baselineStep = 0;
    for (const auto& [stream, f] : full) {
        const auto& b = room.at(stream);
        const double lastAge = (endMs - f.lastEndMs) / (segmentSeconds * 1000.0);
        arriving = arriving && lastAge <= 3;
        // A recording that stopped has its gap up to the end (less the segment being written).
        worstGap = std::max({worstGap, f.longestGap, lastAge - 1});
        worstStep = std::max(worstStep, f.longestStep);
        baselineStep = std::max(baselineStep, b.longestStep);
        std::printf("stream %s: with room %d rows, longest gap %.2f, longest start to start %.2f; full disk %d rows, "
                    "longest gap %.2f, longest start to start %.2f (segment durations); last row ended %.2f "
                    "durations before the end\n",
                    stream.c_str(), b.rows, b.longestGap, b.longestStep, f.rows, f.longestGap, f.longestStep, lastAge);
    }
    if (static_cast<int>(full.size()) != options.cameras) {
        arriving = false;
        std::printf("only %zu of %d streams recorded rows with the disk full\n", full.size(), options.cameras);
    }
    std::printf("full disk: longest start to start %.2f segment durations (gap from an end to the next start %.2f), "
                "with room (baseline) %.2f, ratio %.2f; goal of a gap of at most 3: %s; segments still arriving at "
                "the end: %s\n",
                worstStep, worstGap, baselineStep, baselineStep > 0 ? worstStep / baselineStep : 0.0,
                worstGap <= 3 ? "met" : "MISSED", arriving ? "yes" : "NO");

    std::vector<double> aims;
    const std::regex aim("Clean up video for: ([0-9]+) MiB free space");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), aim); it != std::sregex_iterator(); ++it) {
        aims.push_back(std::stod((*it)[1].str()) * 1048576.0);
    }
    const double hour = bytesPerSecond * 3600;
    std::printf("records in the %d s of full disk: %d \"no space left on device\" ERROR, %d \"Connection not "
                "responding\", %d \"Trying to reconnect\", %d \"GStreamer error\", %d \"written again\", %zu clean-ups "
                "for space\n",
                options.seconds, countOf(log, "no space left on device"), countOf(log, "Connection not responding"),
                countOf(log, "Trying to reconnect"), countOf(log, "GStreamer error"), countOf(log, "written again"),
                aims.size());
    if (!aims.empty()) {
        std::printf("free space aimed at %.1f MiB against the reserve's hour of %d streams at the measured %.0f "
                    "bytes/s, %.1f MiB: ratio %.2f (goal within a factor of 2: %s)\n",
                    aims.back() / 1048576.0, options.cameras, bytesPerSecond, hour / 1048576.0, aims.back() / hour,
                    aims.back() / hour <= 2 && aims.back() / hour >= 0.5 ? "met" : "MISSED");
    }
    service.signal(SIGTERM);
    service.waitForExit(std::chrono::seconds(30));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--cameras") {
            options.cameras = std::stoi(argv[i + 1]);
        } else if (key == "--before") {
            options.before = std::stoi(argv[i + 1]);
        } else if (key == "--seconds") {
            options.seconds = std::stoi(argv[i + 1]);
        } else if (key == "--service") {
            options.service = argv[i + 1];
        } else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    try {
        run(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "full_disk_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
