// The video cleaner task's age step deleting 10,000 old segments (the select of the segments, their files,
// then their rows by id, then the video intervals clipped) against the same work done by hand: the plain
// select of the same rows, one unlink per file that counts "not found" as gone, one DELETE of the gone rows
// by id and the plain clip of each source's video intervals. Rows and files are seeded over 4 streams
// (2 sources × 2 streams) before each timed step and are not timed. The log is set up as the service's: a
// file taking INFO and up.
//
// SQLite runs on a file in a temporary working folder; PostgreSQL on the server that QEL_TEST_PG_HOST, _PORT,
// _DB, _USER and _PASSWORD name (its schema "qel_archive" is dropped first), or is skipped.
//
// usage: video_retention_bench [--rounds <n>] (3 rounds); the medians are printed.

#include "BenchSupport.h"

#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/HlsSegmentsTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/base/BaseTableProvider.h"
#include "archivecore/db/ArchiveDbManager.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "archivecore/db/DbSettingsStorage.h"
#include "archivecore/tasks/VideoCleanerTask.h"
#include "archivecore/video/FileNames.h"
#include "archivecore/video/HlsSegmentsStorageManagerImpl.h"
#include "core/archive/Segment.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SourceLocation.h"
#include "core/db/qtbase/SqlStatement.h"
#include "log/Log2.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qel::archive::hls::CameraVideoSegment;
using qel::archive::video::FileNames;

// Divides evenly by the 4 streams: each gets 2,500 segments of 6 seconds, 15,000 seconds or 4 h 10
// min of video.
constexpr int segmentCount = 10000;
// A fixed UTC clock shared by the seeding, the task and the hand-written step, so every run works
// on the same dates and the same cutoff.
const QDateTime now = QDateTime(QDate(2024, 3, 31), QTime(12, 0, 0), Qt::UTC);

struct Stream
{
    QString device;
    QString stream;
};
// Two devices with two streams each: file paths differ by device and stream, while the video
// intervals are clipped per device, so the bare step clips at most twice.
const std::vector<Stream> streams{{"radar-1", "s1"}, {"radar-1", "s2"}, {"radar-2", "s1"}, {"radar-2", "s2"}};

// Replaces whatever the file held. The parent folders are made first because an ofstream does not
// create them.
void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    if (!file.good()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// 10,000 six-second segments of 4 streams, all ended more than a day before the run, each with a small file.
void seed(qel::archive::dao::TableProvider& tables)
{
    const std::string body(4096, 'x');
    // With i up to 9,999 the last start is 2,499 * 6 = 14,994 seconds later, on 28 March at
    // 16:09:54. That segment ends at 16:10:00, well before the cutoff of 30 March 12:00.
    const QDateTime first = now.addDays(-3);
    for (int i = 0; i < segmentCount; ++i) {
        // The streams take turns: i = 5 gives index 1, the second stream of radar-1.
        const Stream& stream = streams[static_cast<std::size_t>(i) % streams.size()];
        // The integer division gives four neighbouring values of i, one per stream, the same
        // start: 4 to 7 all begin 6 seconds after the first.
        const QDateTime start = first.addSecs((i / static_cast<int>(streams.size())) * 6);
        // The length is in milliseconds and equals the 6-second step, so a stream's segments
        // follow each other without gaps. The index keeps names unique: i = 5 becomes
        // "2024-03-28/segment_5.ts".
        const qel::archive::hls::Segment segment{
            start, 6000, start.toString("yyyy-MM-dd").toStdString() + "/segment_" + std::to_string(i) + ".ts"};
        const auto sourceId = tables.deviceSourcesTable()->ensureSourceId(stream.device);
        // A failed row ends the run, as a round with fewer rows would not be comparable with the
        // others.
        if (!sourceId || !tables.hlsSegmentsTable()->addSegment(*sourceId, stream.stream, segment)) {
            throw std::runtime_error("seeding failed");
        }
        // The path is put together just as bareAgeStep does it from the selected columns, so its
        // unlink meets a real file.
        writeFile(FileNames::hlsCachePath(stream.device, stream.stream) / segment.name, body);
    }
}

// The steady clock does not jump when the system time is adjusted; the result keeps fractions of a
// millisecond.
double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Times removeAllUntil alone: the task is built before the clock starts, and the check of the
// result comes after it stops.
double taskAgeStep(qel::archive::db::ArchiveDbSession& session)
{
    // The 24 hours match the one-day cutoff of bareAgeStep, so both steps face the same rows.
    qel::archive::tasks::VideoCleanerTask task(24h, 0h, 1h,
                                               std::make_unique<qel::archive::video::HlsSegmentsStorageManagerImpl>(),
                                               []() { return now; });
    const auto started = std::chrono::steady_clock::now();
    task.removeAllUntil(session);
    const double ms = msSince(started);
    // All seeded segments are past the age limit, so a single row left means the time covers less
    // than the full work.
    if (!session.tableProvider()->hlsSegmentsTable()->selectSegmentsToRemoveLast(1).empty()) {
        throw std::runtime_error("the task left rows");
    }
    return ms;
}

// The archive's tables as the dialect's SQL names them.
struct TableNames
{
    std::string hls;
    std::string sources;
    std::string segments;
};

// The age step's work written out plainly on the same connection.
double bareAgeStep(qel::archive::db::ArchiveDbSession& session, const TableNames& names, bool postgres)
{
    // 30 March 12:00 UTC, later than the end of every seeded segment, so the select returns all
    // 10,000.
    const QDateTime cutoff = now.addDays(-1);
    // The task reads the start as UTC text on PostgreSQL, past the driver's local-time conversion.
    const std::string start =
        postgres ? "to_char(segment_begin, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')" : "segment_begin";
    const auto database = session.connection();
    // Started before the lock is taken, so locking and preparing the statements count towards the
    // time.
    const auto started = std::chrono::steady_clock::now();
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        throw std::runtime_error("no lock");
    }
    const auto select = database->createStatement();
    // The loop below reads these columns by position: 0 start, 1 duration, 2 path, 3 device name,
    // 4 stream, 5 row id, 6 source id. Any change of the order must be made there too.
    if (!select->prepare("SELECT " + start + ", segment_duration, segment_path, sources.source_unique, stream, hls.id, "
                         "hls.device_id FROM " + names.hls + " hls INNER JOIN " + names.sources
                         + " sources ON hls.device_id = sources.source_id WHERE segment_end < :until "
                           "ORDER BY segment_begin")) {
        throw std::runtime_error("bare select not prepared");
    }
    select->bind(":until", cutoff);
    const auto rows = select->runSelect();
    std::string deleteSql = "DELETE FROM " + names.hls + " WHERE id IN (";
    // Tells whether an id needs a comma before it and whether to run the DELETE at all: PostgreSQL
    // rejects an empty IN list.
    bool anyGone = false;
    // The latest end among the removed segments of each source id, which is where that source's
    // video intervals are clipped.
    std::map<int, QDateTime> ends;
    while (rows->next()) {
        const auto path = FileNames::hlsCachePath(rows->getQString(3), rows->getQString(4)) / rows->getString(2);
        std::error_code error;
        // This overload reports failure through the error code instead of throwing, and a file
        // that is already missing is no error.
        std::filesystem::remove(path, error);
        if (error) {
            // The row of a file that could not be removed stays, and its end does not move the
            // clip point.
            continue;
        }
        // Ids 7 and 9 append "7,9"; the closing bracket is added when the statement is run.
        deleteSql += (anyGone ? "," : "") + std::to_string(rows->getLong64(5));
        anyGone = true;
        const QDateTime end = rows->getDateTime(0).addMSecs(rows->getLong64(1));
        auto& latest = ends[rows->getInt(6)];
        // A new map entry holds an invalid QDateTime, so the first end is always taken. Later ones
        // must be greater, because the rows are ordered by start, not by end.
        if (!latest.isValid() || end > latest) {
            latest = end;
        }
    }
    if (anyGone && !database->createStatement()->execute(deleteSql + ")")) {
        throw std::runtime_error("bare DELETE failed");
    }
    const int video = static_cast<int>(qel::archive::core::segments::Type::VIDEO);
    // Each source is clipped in a transaction of its own, so its DELETE and UPDATE are committed
    // together.
    for (const auto& [sourceId, end] : ends) {
        const auto remove = database->createStatement();
        const auto trim = database->createStatement();
        // Both statements share these parameter names and :until, which lets one loop bind them
        // alike.
        const std::string condition = " AND type_id = :type AND device_id = :device";
        if (!database->beginTransaction()
            || !remove->prepare("DELETE FROM " + names.segments + " WHERE segment_end <= :until" + condition)
            || !trim->prepare("UPDATE " + names.segments
                              + " SET segment_begin = :until WHERE segment_begin < :until" + condition)) {
            throw std::runtime_error("bare clip not prepared");
        }
        // The DELETE must run first. With a clip point of 16:10, an interval 12:00-13:00 is
        // deleted and 15:00-17:00 becomes 16:10-17:00; the UPDATE alone would move the start of
        // the first past its end.
        for (qel::db::SqlStatement* statement : {remove.get(), trim.get()}) {
            statement->bind(":until", end);
            statement->bind(":type", video);
            statement->bind(":device", sourceId);
            if (!statement->execute()) {
                throw std::runtime_error("bare clip failed");
            }
        }
        database->commitTransaction();
    }
    return msSince(started);
}

// Sorts its own copy. An even count gives the upper of the two middle values, so 4 rounds yield
// the third smallest. The list must not be empty, which main ensures by taking only a positive
// round count.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void runDialect(const char* name, const std::string& settings, int rounds)
{
    qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
    // Written before the manager is created, so that the settings of this dialect are in place
    // when the session is opened.
    writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(), settings);
    // Both dialects use the same file cache folder, so files left by the earlier one go first.
    std::filesystem::remove_all(FileNames::hlsCachePath());
    qel::archive::db::ArchiveDbManager manager;
    auto session = manager.newSession("VideoCleanerTask");
    if (!session->isConnected()) {
        throw std::runtime_error(std::string(name) + ": no connection");
    }
    // The printed name also selects the dialect, so main must pass exactly this text.
    const bool postgres = std::string(name) == "PostgreSQL";
    if (postgres) {
        // The lock lives only in this block and is gone before prepareDb works on the same
        // session.
        const auto database = session->connection();
        const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
        database->createStatement()->execute("DROP SCHEMA IF EXISTS qel_archive CASCADE");
    }
    if (!manager.prepareDb(*session)) {
        throw std::runtime_error(std::string(name) + ": schema not prepared");
    }
    const TableNames names = postgres
        ? TableNames{"qel_archive.hls_segments", "qel_archive.sources", "qel_archive.segments"}
        : TableNames{"hls_segments", "sources", "segments"};
    std::vector<double> task;
    std::vector<double> bare;
    for (int round = 0; round < rounds; ++round) {
        // Each step empties what it was given, so the same data is seeded again before the other
        // one. Taking turns also spreads slow changes of the machine's speed over both.
        seed(*session->tableProvider());
        task.push_back(taskAgeStep(*session));
        seed(*session->tableProvider());
        bare.push_back(bareAgeStep(*session, names, postgres));
    }
    const double t = median(task);
    const double b = median(bare);
    std::printf("%s: %d segments over %zu streams, median of %d rounds\n", name, segmentCount, streams.size(), rounds);
    std::printf("  task age step                          %9.1f ms\n", t);
    std::printf("  select + unlink + one DELETE + clip    %9.1f ms\n", b);
    // A ratio above 1 means the task is slower than the bare work: 300 ms against 200 ms prints
    // 1.50.
    std::printf("  ratio task / bare                      %9.2f\n", t / b);
}

// An empty result tells main to skip PostgreSQL. Only the host and the database name decide that;
// port, user and password are written as they are, empty when unset.
std::string postgresSettings()
{
    const auto env = QProcessEnvironment::systemEnvironment();
    if (env.value("QEL_TEST_PG_HOST").isEmpty() || env.value("QEL_TEST_PG_DB").isEmpty()) {
        return {};
    }
    return "driver: postgres\nhost: \"" + env.value("QEL_TEST_PG_HOST").toStdString() + "\"\nport: "
        + env.value("QEL_TEST_PG_PORT").toStdString() + "\ndb: \"" + env.value("QEL_TEST_PG_DB").toStdString()
        + "\"\nuser: \"" + env.value("QEL_TEST_PG_USER").toStdString() + "\"\npassword: \""
        + env.value("QEL_TEST_PG_PASSWORD").toStdString() + "\"\n";
}

} // namespace

// Returns 2 for wrong arguments, 1 for a failed run and 0 when done, also when PostgreSQL was
// skipped.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int rounds = 3;
    const QStringList arguments = QCoreApplication::arguments();
    // toInt gives 0 for text that is no number, so "--rounds abc" and "--rounds 0" both end at the
    // usage line.
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--rounds") && arguments[2].toInt() > 0) {
        rounds = arguments[2].toInt();
    } else if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: video_retention_bench [--rounds <n>]\n");
        return 2;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    try {
        // The folder is declared outside the try block, so the log and then the work tree are
        // destroyed before the folder is deleted.
        const bench_support::WorkTree tree(folder.path().toStdString());
        const appkit::logger::Log2 log(bench_support::writeLogSettings(folder.path()));
        runDialect("SQLite", "driver: sqlite\nfile: \"bench.db\"\n", rounds);
        const std::string postgres = postgresSettings();
        if (postgres.empty()) {
            std::printf("PostgreSQL skipped: QEL_TEST_PG_HOST and _DB are not set\n");
        } else {
            runDialect("PostgreSQL", postgres, rounds);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "video_retention_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
