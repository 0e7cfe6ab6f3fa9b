// The replay fetcher driven window by window over hours of one source's feed (10 messages a second):
// every fetch re-reads from the seek time and skips by count what earlier fetches returned. Its total time
// is printed beside one plain select per window of the same rows on the same connection, and their ratio.
//
// SQLite runs on a file in a temporary folder; PostgreSQL on the server that QEL_TEST_PG_HOST, _PORT, _DB,
// _USER and _PASSWORD name (its schema "qel_archive" is dropped and made anew), or is skipped.
// "--hours <n>" sets the length of the feed (3 by default).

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

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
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

    const auto begin = Clock::now();
    fetcher.setTime(feedStart);
    for (int window = 1; window <= windows; ++window) {
        if (window > 1) {
            fetcher.play();
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (!arrived.wait_for(lock, std::chrono::minutes(5), [&] { return answered >= window; })) {
            throw Failure("the fetcher did not answer");
        }
    }
    FetchRun run;
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    run.rows = rows;
    fetcher.stop();
    return run;
}

// One select per window of only that window's rows, read into the same records.
FetchRun runPlainSelects(Store& store, int windows)
{
    const bool sqlite = store.dialect == Dialect::Sqlite;
    const QString sql = sqlite
        ? QStringLiteral("SELECT strftime('%Y-%m-%d %H:%M:%f', date_msg), message FROM broadcast_message "
                         "WHERE source_id = ? AND date_msg >= ? AND date_msg <= ? AND NOT (date_msg = ? AND ?) "
                         "ORDER BY date_msg, rowid")
        : QStringLiteral("SELECT date_msg, message FROM qel_archive.broadcast_message "
                         "WHERE source_id = ? AND date_msg >= ? AND date_msg <= ? AND NOT (date_msg = ? AND ?) "
                         "ORDER BY date_msg, ctid");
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
            batch.push_back({query.value(1).toString().toStdString(),
                             sqlite ? QDateTime::fromString(time.toString(), Qt::ISODateWithMs) : time.toDateTime()});
        }
        run.rows += static_cast<long long>(batch.size());
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return run;
}

void runDialect(Store store, int hours)
{
    const char* name = store.dialect == Dialect::Sqlite ? "SQLite" : "PostgreSQL";
    const long long rows = seed(store, hours);
    const int windows = hours * 60;
    const FetchRun plain = runPlainSelects(store, windows);
    const FetchRun fetched = runFetcher(store, windows);
    std::printf("%s: %lld messages over %d h, %d windows of 60 s\n", name, rows, hours, windows);
    std::printf("  fetcher (from the seek, skip by count): %9.3f s, %lld rows\n", fetched.seconds, fetched.rows);
    std::printf("  plain select per window:                %9.3f s, %lld rows\n", plain.seconds, plain.rows);
    std::printf("  ratio fetcher / plain:                  %9.1f\n",
                plain.seconds > 0 ? fetched.seconds / plain.seconds : 0.0);
    if (fetched.rows != rows || plain.rows != rows) {
        throw Failure(std::string(name) + ": the runs did not read every message once");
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
    int hours = 3;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--hours") && arguments[2].toInt() > 0) {
        hours = arguments[2].toInt();
    } else if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: replay_fetch_bench [--hours <n>]\n");
        return 2;
    }
    try {
        QTemporaryDir folder;
        const appkit::logger::Log2 log(writeLogSettings(folder));
        runDialect(openSqlite(folder), hours);
        if (auto postgres = openPostgres()) {
            runDialect(std::move(*postgres), hours);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "replay_fetch_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
