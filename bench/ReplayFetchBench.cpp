// The replay fetcher driven window by window over hours of one source's feed (10 messages a second): every
// fetch goes on after the last message it handed over (its time and row id). Its total time is printed
// beside one plain select per window of the same rows on the same connection, with their ratio, and so is
// the cost of the windows at the start, at 1 h, 3 h and 6 h of play (the mean of the five windows up to that
// point), which stays the same wherever the replay is.
//
// SQLite runs on a file in a temporary folder; PostgreSQL on the server that QEL_TEST_PG_HOST, _PORT, _DB,
// _USER and _PASSWORD name (its schema "qel_archive" is dropped and made anew), or is skipped.
// "--hours <n>" sets the length of the feed (6 by default), "--rounds <n>" how often both runs are repeated
// in turn over the same rows (3 by default); the medians are printed.

#include "BenchSupport.h"
#include "PgBenchSupport.h"
#include "archivecore/broadcastmessage/BroadcastMessage.h"
#include "archivecore/broadcastmessage/BroadcastSenderDatabase.h"
#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/base/BaseTableProvider.h"
#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/dao/psql/PsqlTableProvider.h"
#include "archivecore/dao/sqlite/SqliteTableProvider.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtpsql/QtPsqlDatabase.h"
#include "core/db/qtsqlite/QtSqliteDatabase.h"
#include "log/Log2.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace replay_fetch_bench {

using qel::archive::broadcastmessage::BroadcastMessage;
using qel::archive::broadcastmessage::BroadcastMessages;
using qel::archive::broadcastmessage::BroadcastSenderDatabase;
namespace dao = qel::archive::dao;
using Clock = std::chrono::steady_clock;

constexpr int messagesPerSecond = 10;
constexpr int insertBatch = 6000;
const QDateTime feedStart(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
const char* const deviceId = "bench-source";

struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

enum class Dialect
{
    Sqlite,
    Postgres
};

// About 300 bytes, as a device's track message is.
std::string feedMessage(long long index)
{
    std::string text = R"({"type":"tracks","data":[{"id":")" + std::to_string(100000 + index)
        + R"(","lat":55.751244,"lon":37.618423,"alt":120.5,"speed":14.2,"course":271.5,"class":"drone",)"
          R"("alarm":"high","score":0.87,"source":"radar-1"}],"seq":)"
        + std::to_string(index) + R"(,"pad":")";
    if (text.size() < 296) {
        text.append(296 - text.size(), 'x');
    }
    return text + R"("})";
}

struct Store
{
    Dialect dialect = Dialect::Sqlite;
    std::unique_ptr<qel::db::QtBaseDatabase> db;
    std::unique_ptr<dao::TableProvider> provider;
    int sourceId = 0;

    QSqlDatabase connection() const
    {
        return QSqlDatabase::database(db->qtConnectionName(), false);
    }
};

void openTables(Store& store)
{
    // The schema steps run once per process; each dialect here stands for a process of its own.
    dao::base::BaseTableProvider::resetProcessSteps();
    if (store.dialect == Dialect::Sqlite) {
        store.provider = std::make_unique<dao::sqlite::SqliteTableProvider>(store.db.get());
    } else {
        if (!store.db->createStatement()->execute("DROP SCHEMA IF EXISTS qel_archive CASCADE")) {
            throw Failure("cannot drop the schema qel_archive");
        }
        store.provider = std::make_unique<dao::psql::PsqlTableProvider>(store.db.get());
    }
    if (!store.provider->initMetaTables() || !store.provider->initDataTables()) {
        throw Failure("cannot create the tables");
    }
    const auto sourceId = store.provider->deviceSourcesTable()->ensureSourceId(deviceId);
    if (!sourceId) {
        throw Failure("cannot store the source");
    }
    store.sourceId = *sourceId;
}

Store openSqlite(const QTemporaryDir& folder)
{
    auto db = std::make_unique<qel::db::QtSqliteDatabase>("DB for bench", zef::net::StableLinkPolicySettings{},
                                                          nullptr);
    db->setupConnection(folder.filePath(QStringLiteral("archive.sqlite")).toStdString());
    if (!db->syncConnect()) {
        throw Failure("cannot open the SQLite file: " + db->databaseError());
    }
    Store store;
    store.db = std::move(db);
    openTables(store);
    return store;
}

std::optional<Store> openPostgres()
{
    auto db = bench_support::connectTestPostgres();
    if (!db) {
        return std::nullopt;
    }
    Store store;
    store.dialect = Dialect::Postgres;
    store.db = std::move(db);
    openTables(store);
    return store;
}

long long seed(Store& store, int hours)
{
    const long long total = static_cast<long long>(hours) * 3600 * messagesPerSecond;
    std::vector<BroadcastMessage> batch;
    for (long long index = 0; index < total; ++index) {
        batch.push_back({feedMessage(index), feedStart.addMSecs(index * 1000 / messagesPerSecond)});
        if (batch.size() == insertBatch || index + 1 == total) {
            if (!store.provider->broadcastMessagesTable()->insert(batch, store.sourceId)) {
                throw Failure("cannot store the feed");
            }
            batch.clear();
        }
    }
    return total;
}

// The fetcher as the player drives it: one seek, then one fetch per play(), each answered by messagesFetched.
struct FetchRun
{
    double seconds = 0;
    long long rows = 0;
    std::vector<double> windowSeconds;
};

FetchRun runFetcher(Store& store, int windows)
{
    BroadcastSenderDatabase fetcher(store.provider.get(), deviceId, nullptr);
    std::mutex mutex;
    std::condition_variable arrived;
    int answered = 0;
    long long rows = 0;
    QObject::connect(
        &fetcher, &BroadcastSenderDatabase::messagesFetched, &fetcher,
        [&](const BroadcastMessages& batch) {
            std::lock_guard<std::mutex> lock(mutex);
            ++answered;
            rows += static_cast<long long>(batch.size());
            arrived.notify_all();
        },
        Qt::DirectConnection);

    FetchRun run;
    const auto begin = Clock::now();
    for (int window = 1; window <= windows; ++window) {
        const auto asked = Clock::now();
        if (window == 1) {
            fetcher.setTime(feedStart);
        } else {
            fetcher.play();
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::minutes(5), [&] { return answered >= window; })) {
            throw Failure("the fetcher did not answer");
        }
        run.windowSeconds.push_back(std::chrono::duration<double>(Clock::now() - asked).count());
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    run.rows = rows;
    fetcher.stop();
    return run;
}

// One select per window of only that window's rows, in the stored order, read into the same records.
FetchRun runPlainSelects(Store& store, int windows)
{
    const bool sqlite = store.dialect == Dialect::Sqlite;
    const QString sql = sqlite
        ? QStringLiteral("SELECT strftime('%Y-%m-%d %H:%M:%f', date_msg), message FROM broadcast_message "
                         "WHERE source_id = ? AND date_msg >= ? AND date_msg <= ? AND NOT (date_msg = ? AND ?) "
                         "ORDER BY date_msg, rowid")
        : QStringLiteral("SELECT date_msg, message FROM qel_archive.broadcast_message "
                         "WHERE source_id = ? AND date_msg >= ? AND date_msg <= ? AND NOT (date_msg = ? AND ?) "
                         "ORDER BY date_msg, id");
    const auto timeValue = [sqlite](const QDateTime& time) {
        return sqlite ? QVariant(time.toUTC().toString(Qt::ISODateWithMs)) : QVariant(time.toUTC());
    };
    FetchRun run;
    const auto begin = Clock::now();
    QSqlQuery query(store.connection());
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        throw Failure("prepare: " + query.lastError().text().toStdString());
    }
    for (int window = 1; window <= windows; ++window) {
        const auto asked = Clock::now();
        const QDateTime from = feedStart.addSecs(60LL * (window - 1));
        const QDateTime to = feedStart.addSecs(60LL * window);
        query.bindValue(0, store.sourceId);
        query.bindValue(1, timeValue(from));
        query.bindValue(2, timeValue(to));
        // The rows at the window's start belong to the window before, except in the first.
        query.bindValue(3, timeValue(from));
        query.bindValue(4, window > 1);
        if (!query.exec()) {
            throw Failure("select: " + query.lastError().text().toStdString());
        }
        std::vector<BroadcastMessage> batch;
        while (query.next()) {
            const QVariant time = query.value(0);
            // The stored times are UTC.
            batch.push_back({query.value(1).toString().toStdString(),
                             sqlite ? QDateTime::fromString(time.toString() + QLatin1Char('Z'), Qt::ISODateWithMs)
                                    : time.toDateTime()});
        }
        run.rows += static_cast<long long>(batch.size());
        run.windowSeconds.push_back(std::chrono::duration<double>(Clock::now() - asked).count());
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return run;
}

// The mean cost in milliseconds of the five windows that end at the given window (counted from 1).
double windowsUpTo(const FetchRun& run, int window)
{
    const int first = std::max(1, window - 4);
    double sum = 0;
    for (int w = first; w <= window; ++w) {
        sum += run.windowSeconds[static_cast<std::size_t>(w - 1)];
    }
    return sum * 1000 / (window - first + 1);
}

// The plan of the fetcher's window select (the table's text) at 3 h into the feed, as the database makes it
// for these rows: EXPLAIN QUERY PLAN on SQLite (which has no statistics, as the archive never runs ANALYZE),
// EXPLAIN ANALYZE on PostgreSQL (which does not prepare an EXPLAIN, so the values are written into the text).
void printPlan(Store& store)
{
    const bool sqlite = store.dialect == Dialect::Sqlite;
    const QDateTime from = feedStart.addSecs(3 * 3600);
    const auto literal = [sqlite](const QDateTime& time) {
        return QStringLiteral("'%1'").arg(sqlite ? time.toString(Qt::ISODateWithMs)
                                                 : time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
    };
    const QString after = literal(from);
    const QString sql = (sqlite ? QStringLiteral("EXPLAIN QUERY PLAN SELECT strftime('%Y-%m-%d %H:%M:%f', date_msg), "
                                                 "message, rowid FROM broadcast_message WHERE source_id = %1 AND "
                                                 "date_msg >= %2 AND ( date_msg, rowid ) > ( %2, %3 ) AND date_msg <= "
                                                 "%4 ORDER BY date_msg, rowid")
                                : QStringLiteral("EXPLAIN ANALYZE SELECT date_msg, message, id FROM "
                                                 "qel_archive.broadcast_message WHERE source_id = %1 AND date_msg >= %2 "
                                                 "AND ( date_msg, id ) > ( %2, %3 ) AND date_msg <= %4 ORDER BY "
                                                 "date_msg, id"))
                            .arg(store.sourceId)
                            .arg(after)
                            .arg(3LL * 3600 * messagesPerSecond)
                            .arg(literal(from.addSecs(60)));
    QSqlQuery query(store.connection());
    if (!query.exec(sql)) {
        throw Failure("plan: " + query.lastError().text().toStdString());
    }
    std::printf("  plan of the window select at 3 h:\n");
    while (query.next()) {
        std::printf("    %s\n", query.value(sqlite ? 3 : 0).toString().toStdString().c_str());
    }
}

// The median over the rounds of what one run gives.
double medianOf(const std::vector<FetchRun>& runs, const std::function<double(const FetchRun&)>& figure)
{
    std::vector<double> values;
    for (const auto& run : runs) {
        values.push_back(figure(run));
    }
    return bench_support::median(values);
}

void runDialect(Store store, int hours, int rounds)
{
    const char* name = store.dialect == Dialect::Sqlite ? "SQLite" : "PostgreSQL";
    const long long rows = seed(store, hours);
    const int windows = hours * 60;
    std::vector<FetchRun> plain;
    std::vector<FetchRun> fetched;
    for (int round = 0; round < rounds; ++round) {
        plain.push_back(runPlainSelects(store, windows));
        fetched.push_back(runFetcher(store, windows));
        if (fetched.back().rows != rows || plain.back().rows != rows) {
            throw Failure(std::string(name) + ": the runs did not read every message once");
        }
    }
    const auto total = [](const FetchRun& run) { return run.seconds; };
    const double fetcherSeconds = medianOf(fetched, total);
    const double plainSeconds = medianOf(plain, total);
    std::printf("%s: %lld messages over %d h, %d windows of 60 s, median of %d rounds\n", name, rows, hours, windows,
                rounds);
    std::printf("  fetcher (after the last message handed over): %9.3f s\n", fetcherSeconds);
    std::printf("  plain select per window:                      %9.3f s\n", plainSeconds);
    std::printf("  fetcher at this share of the plain's speed:   %9.2f\n",
                fetcherSeconds > 0 ? plainSeconds / fetcherSeconds : 0.0);
    std::printf("  ms per window (mean of 5)    fetcher     plain\n");
    const auto at = [&](const char* label, int window) {
        const auto cost = [window](const FetchRun& run) { return windowsUpTo(run, window); };
        std::printf("    %-24s %9.2f %9.2f\n", label, medianOf(fetched, cost), medianOf(plain, cost));
    };
    // Windows 2 to 6 at the start: the first one also resolves the seek.
    at("at the start", std::min(6, windows));
    for (const int hour : {1, 3, 6}) {
        if (hour <= hours) {
            at(("at " + std::to_string(hour) + " h").c_str(), hour * 60);
        }
    }
    if (hours >= 4) {
        printPlan(store);
    }
}

std::string writeLogSettings(const QTemporaryDir& folder)
{
    const std::string path = folder.filePath(QStringLiteral("bench.log.ini")).toStdString();
    std::ofstream file(path, std::ios::trunc);
    file << "[Sinks.File]\n"
            "Destination=TextFile\n"
            "FileName=\""
         << folder.filePath(QStringLiteral("bench.log")).toStdString()
         << "\"\n"
            "AutoFlush=true\n"
            "Filter=\"%Severity% >= INFO\"\n"
            "Format=\"[%TimeStamp%] [%Severity%] %Message%\"\n";
    return path;
}

} // namespace replay_fetch_bench

int main(int argc, char** argv)
{
    using namespace replay_fetch_bench;
    QCoreApplication application(argc, argv);
    int hours = 6;
    int rounds = 3;
    const QStringList arguments = QCoreApplication::arguments();
    for (int i = 1; i < arguments.size(); i += 2) {
        const int value = i + 1 < arguments.size() ? arguments[i + 1].toInt() : 0;
        if (arguments[i] == QLatin1String("--hours") && value > 0) {
            hours = value;
        } else if (arguments[i] == QLatin1String("--rounds") && value > 0) {
            rounds = value;
        } else {
            std::fprintf(stderr, "usage: replay_fetch_bench [--hours <n>] [--rounds <n>]\n");
            return 2;
        }
    }
    try {
        QTemporaryDir folder;
        const appkit::logger::Log2 log(writeLogSettings(folder));
        runDialect(openSqlite(folder), hours, rounds);
        if (auto postgres = openPostgres()) {
            runDialect(std::move(*postgres), hours, rounds);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "replay_fetch_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
