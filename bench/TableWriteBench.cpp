// Batch writes of the archive tables (feed messages and telemetry) against the same rows written by a plain
// prepared QSqlQuery loop, one transaction per batch and one execute per row (the one-row floor), and on
// PostgreSQL by one multi-row INSERT ... VALUES per batch with its values as parameters through the client
// library (the multi-row floor); then the goals of refused values and of a feed backlog past PostgreSQL's bound
// on one value ("--goals" runs only these). The log is set up as the service's: one file sink that takes
// INFO and above, so the tables' lower records are dropped.
//
// SQLite runs on a file in a temporary folder; PostgreSQL on the server that QEL_TEST_PG_HOST, _PORT, _DB,
// _USER and _PASSWORD name (its tables in the schema "qel_archive" are emptied), or is skipped.

#include "BenchSupport.h"
#include "PgBenchSupport.h"
#include "PgMultiRow.h"

#include "archivecore/broadcastmessage/BroadcastMessage.h"
#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/TelemetryTable.h"
#include "archivecore/dao/base/TableWrites.h"
#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/dao/psql/PsqlBroadcastMessagesTable.h"
#include "archivecore/dao/psql/PsqlDeviceSourcesTable.h"
#include "archivecore/dao/psql/PsqlTelemetryTable.h"
#include "archivecore/dao/sqlite/SqliteBroadcastMessagesTable.h"
#include "archivecore/dao/sqlite/SqliteDeviceSourcesTable.h"
#include "archivecore/dao/sqlite/SqliteTelemetryTable.h"
#include "archivecore/telemetries/Telemetry.h"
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
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using qel::archive::broadcastmessage::BroadcastMessage;
using qel::archive::telemetries::Telemetry;
namespace dao = qel::archive::dao;

constexpr int totalRows = 20000;
// Also the row count baked into the text of the multi-row INSERT, so a batch handed to that writer
// must hold exactly this many rows.
constexpr int batchSize = 1000;
// Integer division: totalRows has to stay a multiple of batchSize. With 20,500 rows and batches of
// 1,000 this would still be 20, the writers would store 20,000 rows, and timedRun, which compares
// the count with totalRows, would throw.
constexpr int batchCount = totalRows / batchSize;
// Every writer writes all rows once per round; a PostgreSQL round takes seconds (a round trip per row),
// an SQLite round a fraction of one. "--rounds <n>" sets both, for steadier figures on a busy machine.
struct Rounds
{
    int sqlite = 5;
    int postgres = 1;
};

enum class Dialect
{
    Sqlite,
    Postgres
};

// Ends the whole run: nothing between the throw and main catches it, and main prints the text and
// returns 1. A writer's plain "not stored" is a false return instead, which timedRun and warmUp
// turn into this.
struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

QString fromUtf8(const std::string& text)
{
    // The length is passed explicitly, so a NUL inside the text does not cut it short. The cast
    // limits one text to what an int can count; the longest passed here is a backlog message of 30
    // KB.
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// About 300 bytes, as a device's track message is.
std::string feedMessage(int index)
{
    std::string text = R"({"type":"tracks","data":[{"id":")" + std::to_string(100000 + index)
        + R"(","time":"2024-05-01T12:00:00.000Z","lat":55.751244,"lon":37.618423,"alt":120.5,)"
          R"("speed":14.2,"course":271.5,"class":"drone","alarm":"high","score":0.87,"confirmed":false,)"
          R"("source":"radar-1","points":[[55.7512,37.6184],[55.7513,37.6185]]}],"seq":)"
        + std::to_string(index) + R"(,"pad":")";
    // Evens out the digits of the index, so that rows have equal size: index 0 gives 291 bytes and
    // gets five 'x', index 19999 gives 295 and gets one, and with the closing two characters both
    // end at 298. The test keeps the unsigned subtraction from wrapping if the fixed part ever
    // grows past 296.
    if (text.size() < 296) {
        text.append(296 - text.size(), 'x');
    }
    return text + R"("})";
}

// The outer vector is indexed by batch, the inner one by row. It is built once before any timing
// and then only read; the writers hold references to it, so it has to outlive them.
struct Workload
{
    std::vector<std::vector<BroadcastMessage>> messages;
    std::vector<std::vector<Telemetry>> telemetries;
};

Workload makeWorkload()
{
    // A fixed start in UTC keeps the rows the same on every run and independent of the machine's
    // time zone.
    const QDateTime start(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
    Workload workload;
    for (int batch = 0; batch < batchCount; ++batch) {
        std::vector<BroadcastMessage> messages;
        std::vector<Telemetry> telemetries;
        for (int row = 0; row < batchSize; ++row) {
            // Runs on across batches, so that no two rows share a message or a time: batch 3, row
            // 7 is index 3007, which is 150,350 ms after the start, or 12:02:30.350. The LL suffix
            // below makes that product 64 bits wide, as addMSecs takes it.
            const int index = batch * batchSize + row;
            const QDateTime time = start.addMSecs(index * 50LL);
            messages.push_back(BroadcastMessage{feedMessage(index), time});
            // The tags repeat after 24 rows, as index 0 and index 24 both get "radar/param_0",
            // while the value in the data keeps counting.
            telemetries.push_back(Telemetry{time, "radar/param_" + std::to_string(index % 24),
                                            R"({"value":)" + std::to_string(index) + R"(,"unit":"dB","valid":true})"});
        }
        workload.messages.push_back(std::move(messages));
        workload.telemetries.push_back(std::move(telemetries));
    }
    return workload;
}

// One connection with the tables of its dialect.
struct Store
{
    Dialect dialect = Dialect::Sqlite;
    // Declared ahead of the tables, which are built on its raw pointer: members are destroyed in
    // reverse order, so the tables go before the connection. Moving a Store moves the unique_ptr
    // and leaves the database object where it is, so those pointers stay valid when the open
    // functions return the Store by value.
    std::unique_ptr<qel::db::QtBaseDatabase> db;
    std::unique_ptr<dao::DeviceSourcesTable> sources;
    std::unique_ptr<dao::BroadcastMessagesTable> messages;
    std::unique_ptr<dao::TelemetryTable> telemetries;
    // Set by openTables, and bound as source_id by the floors just as it is passed to the tables,
    // so that all writers store the same rows.
    int sourceId = 0;

    std::string table(const std::string& name) const
    {
        // The floors and rowCount put this name into their own SQL text, so it must lead to the
        // same table as the dao classes use; on PostgreSQL that takes the schema's form of the
        // name, on SQLite the bare name.
        return dialect == Dialect::Postgres ? dao::psql::PsqlArchiveSchema::tableName(name) : name;
    }
    QSqlDatabase connection() const
    {
        // Looks up the connection the tables were opened on, so the floors and the session
        // settings made in runFeedBacklog act on that same session. The false stops Qt from trying
        // to open the connection if it is closed.
        return QSqlDatabase::database(db->qtConnectionName(), false);
    }
    // The forms in which the dialects' statements bind a time.
    QVariant timeValue(const QDateTime& time) const
    {
        // SQLite gets text such as "2024-05-01T12:00:00.050Z", PostgreSQL a date-time value that
        // the Qt driver formats. Both are turned to UTC first.
        return dialect == Dialect::Sqlite ? QVariant(time.toUTC().toString(Qt::ISODateWithMs)) : QVariant(time.toUTC());
    }
    long long rowCount(const std::string& name) const
    {
        QSqlQuery query(connection());
        // An aggregate without GROUP BY gives one row even for an empty table, so a failing next()
        // means an error and not zero rows.
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + fromUtf8(table(name))) || !query.next()) {
            throw Failure("cannot count " + name + ": " + query.lastError().text().toStdString());
        }
        return query.value(0).toLongLong();
    }
};

// Expects the store's dialect to be set and its database to be connected; fills in the three
// tables and the source id. Calling it again on an existing SQLite file happens in a normal run,
// as main opens the same file twice.
void openTables(Store& store)
{
    if (store.dialect == Dialect::Sqlite) {
        store.sources = std::make_unique<dao::sqlite::SqliteDeviceSourcesTable>(store.db.get());
        store.messages = std::make_unique<dao::sqlite::SqliteBroadcastMessagesTable>(store.db.get());
        store.telemetries = std::make_unique<dao::sqlite::SqliteTelemetryTable>(store.db.get());
    } else {
        // The schema has to exist before the init calls below create tables in it.
        if (!dao::psql::PsqlArchiveSchema::init(*store.db)) {
            throw Failure("cannot create the schema qel_archive");
        }
        store.sources = std::make_unique<dao::psql::PsqlDeviceSourcesTable>(store.db.get());
        store.messages = std::make_unique<dao::psql::PsqlBroadcastMessagesTable>(store.db.get());
        store.telemetries = std::make_unique<dao::psql::PsqlTelemetryTable>(store.db.get());
    }
    // Stops at the first init that fails, so the sources table is ready before the two tables
    // whose rows carry a source id.
    if (!store.sources->init() || !store.messages->init() || !store.telemetries->init()) {
        throw Failure("cannot create the tables");
    }
    const auto sourceId = store.sources->ensureSourceId(QStringLiteral("bench-source"));
    if (!sourceId) {
        throw Failure("cannot store the source");
    }
    store.sourceId = *sourceId;
}

Store openSqlite(const QTemporaryDir& folder)
{
    auto db = std::make_unique<qel::db::QtSqliteDatabase>("DB for bench", zef::net::StableLinkPolicySettings{},
                                                          nullptr);
    // The file lives in the caller's folder under a fixed name, so a second call on the same
    // folder opens the tables the first one made. The folder must outlive the returned store.
    db->setupConnection(folder.filePath(QStringLiteral("archive.sqlite")).toStdString());
    if (!db->syncConnect()) {
        throw Failure("cannot open the SQLite file: " + db->databaseError());
    }
    Store store;
    store.dialect = Dialect::Sqlite;
    store.db = std::move(db);
    openTables(store);
    return store;
}

// An empty result means that there is no PostgreSQL to test and the caller skips it; a schema or
// table that cannot be set up once connected throws instead.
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

using BindRow = std::function<void(QSqlQuery&, std::size_t row)>;

// Never returns, so callers can go on after it as if the query had succeeded. It has to be called
// before the query is used again, since it reads the query's last error.
[[noreturn]] void queryFailed(const char* what, const QSqlQuery& query)
{
    throw Failure(std::string(what) + ": " + query.lastError().text().toStdString());
}

// One prepared statement in one transaction, executed after every row's binds (the one-row floor).
bool preparedBatch(QSqlDatabase database, const QString& sql, std::size_t rows, const BindRow& bindRow,
                   bool executeEachRow)
{
    if (!database.transaction()) {
        return false;
    }
    QSqlQuery query(database);
    // Prepared anew in each batch, inside the time that timedRun measures; within the batch the
    // rows then share the one statement.
    if (!query.prepare(sql)) {
        queryFailed("prepare", query);
    }
    for (std::size_t row = 0; row < rows; ++row) {
        // Binding by name replaces the value of the previous row, so the callback must bind all
        // placeholders for each row.
        bindRow(query, row);
        if (executeEachRow && !query.exec()) {
            queryFailed("insert", query);
        }
    }
    if (!executeEachRow && !query.exec()) {
        queryFailed("insert", query);
    }
    // The commit belongs to the batch: it is inside the measured time, and its result decides
    // whether the batch counts as stored.
    return database.commit();
}

bool plainBatch(QSqlDatabase database, const QString& sql, std::size_t rows, const BindRow& bindRow)
{
    return preparedBatch(std::move(database), sql, rows, bindRow, true);
}

// The plain multi-row floor: the batch's values as the text parameters of one multi-row INSERT, in one
// transaction per batch as the tables write them.
bool multiRowFloorBatch(QSqlDatabase database, const std::string& sql,
                        const std::function<std::vector<std::string>()>& values)
{
    if (!database.transaction()) {
        return false;
    }
    // The values are built here, within the measured time, as the binding of the one-row floor is.
    // The statement goes out on the client library's handle of the very connection Qt began the
    // transaction on, so the commit below covers it.
    bench_support::runMultiRow(bench_support::pgConnection(database), sql, values());
    return database.commit();
}

struct Writer
{
    // Also the key by which runDialect finds the writer for its ratios: "table", "one-row floor"
    // and "multi-row floor" must keep these spellings there.
    std::string name;
    // Writes the batch with this index of the workload, including its transaction, and returns
    // false if it was not stored.
    std::function<bool(std::size_t batch)> writeBatch;
    // Per batch, the shortest wall time and this thread's shortest processor time (which leaves out the
    // waits for the disk and the server) of all rounds: a hiccup of the machine then spoils one batch of one
    // round, not a whole figure.
    std::vector<double> bestSeconds = std::vector<double>(batchCount, std::numeric_limits<double>::infinity());
    std::vector<double> bestCpuSeconds = std::vector<double>(batchCount, std::numeric_limits<double>::infinity());

    // Sums the best of each batch, which may come from different rounds, so the figure can be
    // below that of any real round: two batches taking 10 and 30 s in one round and 20 and 12 s in
    // the next give 10 + 12 = 22 s, though the rounds took 40 and 32 s. Before the first round the
    // sum is infinite.
    double seconds() const
    {
        return std::accumulate(bestSeconds.begin(), bestSeconds.end(), 0.0);
    }
    double cpuSeconds() const
    {
        return std::accumulate(bestCpuSeconds.begin(), bestCpuSeconds.end(), 0.0);
    }
};

// One kind of row, its table and the writers compared on it.
struct RowKind
{
    std::string name;
    // The bare name; Store::table turns it into the form of the dialect.
    std::string table;
    std::function<void()> clear;
    std::vector<Writer> writers;
};

// The lambdas capture the store and the workload by reference, so both must outlive the returned
// value. The SQL texts are captured by value, since they are locals of this function.
RowKind feedMessages(const Store& store, const Workload& workload)
{
    RowKind kind{"feed messages", "broadcast_message", [&store] { store.messages->clear(); }, {}};
    kind.writers.push_back({"table", [&store, &workload](std::size_t batch) {
                                return store.messages->insert(workload.messages[batch], store.sourceId);
                            }});
    // Written by hand with the same columns the multi-row text names below; a column added to one
    // has to be added to the other for the floors to stay comparable.
    const QString sql = QStringLiteral("INSERT INTO ") + fromUtf8(store.table(kind.table))
        + QStringLiteral(" ( source_id, message, date_msg ) VALUES ( :source_id, :message, :date_msg )");
    kind.writers.push_back({"one-row floor", [&store, &workload, sql](std::size_t batch) {
                                const auto& rows = workload.messages[batch];
                                return plainBatch(store.connection(), sql, rows.size(),
                                                  [&](QSqlQuery& query, std::size_t row) {
                                                      query.bindValue(QStringLiteral(":source_id"), store.sourceId);
                                                      query.bindValue(QStringLiteral(":message"),
                                                                      fromUtf8(rows[row].message));
                                                      query.bindValue(QStringLiteral(":date_msg"),
                                                                      store.timeValue(rows[row].time));
                                                  });
                            }});
    if (store.dialect == Dialect::Postgres) {
        // The text is built once, outside the timing, for exactly batchSize rows.
        const std::string many = bench_support::multiRowText(
            store.table(kind.table), {{"source_id", "INTEGER"}, {"message", "TEXT"}, {"date_msg", "TIMESTAMP"}},
            batchSize);
        kind.writers.push_back({"multi-row floor", [&store, &workload, many](std::size_t batch) {
                                    const auto& rows = workload.messages[batch];
                                    return multiRowFloorBatch(store.connection(), many, [&] {
                                        std::vector<std::string> values;
                                        for (const auto& row : rows) {
                                            // Three values per row in the column order given to
                                            // multiRowText, since the parameters are matched by
                                            // position. A batch makes 3 x 1,000 = 3,000
                                            // parameters, below the 65,535 that PostgreSQL's
                                            // protocol allows in one statement.
                                            values.push_back(std::to_string(store.sourceId));
                                            values.push_back(row.message);
                                            values.push_back(bench_support::timestampText(row.time));
                                        }
                                        return values;
                                    });
                                }});
    }
    return kind;
}

// Built as feedMessages is, with the same demands on the lifetime of its arguments, but for four
// columns.
RowKind telemetryRows(const Store& store, const Workload& workload)
{
    RowKind kind{"telemetry", "radar_telemetry", [&store] { store.telemetries->clear(); }, {}};
    kind.writers.push_back({"table", [&store, &workload](std::size_t batch) {
                                return store.telemetries->insert(workload.telemetries[batch], store.sourceId);
                            }});
    const QString sql = QStringLiteral("INSERT INTO ") + fromUtf8(store.table(kind.table))
        + QStringLiteral(" ( source_id, tel_time, tel_tag, tel_data ) VALUES ( :source_id, :tel_time, :tel_tag, "
                         ":tel_data )");
    kind.writers.push_back({"one-row floor", [&store, &workload, sql](std::size_t batch) {
                                const auto& rows = workload.telemetries[batch];
                                return plainBatch(store.connection(), sql, rows.size(),
                                                  [&](QSqlQuery& query, std::size_t row) {
                                                      query.bindValue(QStringLiteral(":source_id"), store.sourceId);
                                                      query.bindValue(QStringLiteral(":tel_time"),
                                                                      store.timeValue(rows[row].time));
                                                      query.bindValue(QStringLiteral(":tel_tag"),
                                                                      fromUtf8(rows[row].tag));
                                                      query.bindValue(QStringLiteral(":tel_data"),
                                                                      fromUtf8(rows[row].data));
                                                  });
                            }});
    if (store.dialect == Dialect::Postgres) {
        // The types are given along with the names because the values travel as text, the time
        // included.
        const std::string many = bench_support::multiRowText(
            store.table(kind.table),
            {{"source_id", "INTEGER"}, {"tel_time", "TIMESTAMP"}, {"tel_tag", "TEXT"}, {"tel_data", "TEXT"}}, batchSize);
        kind.writers.push_back({"multi-row floor", [&store, &workload, many](std::size_t batch) {
                                    const auto& rows = workload.telemetries[batch];
                                    return multiRowFloorBatch(store.connection(), many, [&] {
                                        std::vector<std::string> values;
                                        for (const auto& row : rows) {
                                            // Time before tag before data, as in the column list
                                            // above: tag and data are both TEXT, so swapping them
                                            // would raise no error and just store them in the
                                            // wrong columns. A batch makes 4,000 parameters.
                                            values.push_back(std::to_string(store.sourceId));
                                            values.push_back(bench_support::timestampText(row.time));
                                            values.push_back(row.tag);
                                            values.push_back(row.data);
                                        }
                                        return values;
                                    });
                                }});
    }
    return kind;
}

double threadCpuSeconds()
{
    timespec now{};
    // Counts the calling thread alone; work that a driver or the log does on another thread is not
    // in it. Just the difference of two readings is of use.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Empties the table, writes every batch and checks that every row arrived.
void timedRun(const Store& store, const RowKind& kind, Writer& writer)
{
    // Emptying is outside the measured time, and so is the count after the loop.
    kind.clear();
    for (std::size_t batch = 0; batch < static_cast<std::size_t>(batchCount); ++batch) {
        const double cpuBegin = threadCpuSeconds();
        const auto begin = std::chrono::steady_clock::now();
        // The false return is tested after the call has finished, and it ends the run: a batch
        // that was not stored must not leave a flattering short time behind.
        if (!writer.writeBatch(batch)) {
            throw Failure(kind.name + " by " + writer.name + ": batch " + std::to_string(batch) + " not stored");
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        const double cpu = threadCpuSeconds() - cpuBegin;
        // Keeps the smaller of this round and the earlier ones; the infinity set at the start
        // makes the first round's time win. Wall and processor time are kept separately, so the
        // two may come from different rounds.
        writer.bestSeconds[batch] = std::min(writer.bestSeconds[batch], elapsed.count());
        writer.bestCpuSeconds[batch] = std::min(writer.bestCpuSeconds[batch], cpu);
    }
    const long long rows = store.rowCount(kind.table);
    // Catches missing rows as well as surplus ones, so a writer that drops rows cannot win the
    // comparison.
    if (rows != totalRows) {
        throw Failure(kind.name + " by " + writer.name + ": " + std::to_string(rows) + " rows stored");
    }
}

// One untimed batch of every writer, so that the first timed writer does not pay alone for the first
// statements of the connection and the growth of the process's memory.
void warmUp(const RowKind& kind)
{
    for (const auto& writer : kind.writers) {
        // Batch 0 is written by each writer in turn, so the table is emptied first to give them
        // the same start. The last writer's rows stay until timedRun clears them.
        kind.clear();
        if (!writer.writeBatch(0)) {
            throw Failure(kind.name + " by " + writer.name + ": first batch not stored");
        }
    }
}

void runDialect(const Store& store, const Workload& workload, const Rounds& allRounds)
{
    const char* dialectName = store.dialect == Dialect::Sqlite ? "sqlite" : "postgres";
    // These hold references to the store and the workload and gather the best times over all
    // rounds, so they are made once, ahead of the round loop.
    std::vector<RowKind> kinds{feedMessages(store, workload), telemetryRows(store, workload)};
    const int rounds = store.dialect == Dialect::Sqlite ? allRounds.sqlite : allRounds.postgres;
    for (const auto& kind : kinds) {
        warmUp(kind);
    }
    for (int round = 0; round < rounds; ++round) {
        for (auto& kind : kinds) {
            // A different writer goes first in each round, so that none always meets a freshly emptied file.
            const std::size_t count = kind.writers.size();
            for (std::size_t i = 0; i < count; ++i) {
                // Rotates the order by the round: with three writers, round 0 runs 0, 1, 2 and
                // round 1 runs 1, 2, 0. With a single round the table writer goes first, right
                // after the warm-up.
                timedRun(store, kind, kind.writers[(i + static_cast<std::size_t>(round)) % count]);
            }
        }
    }
    for (auto& kind : kinds) {
        // Leaves the table empty for whatever runs next on this store; the figures below come from
        // the writers, not from the rows.
        kind.clear();
        // Finds a writer by name and returns it by reference, without copying its times. The
        // result of the search is used unchecked, so the name must exist: "multi-row floor" may be
        // asked for on PostgreSQL alone.
        const auto writer = [&kind](const std::string& name) -> const Writer& {
            return *std::find_if(kind.writers.begin(), kind.writers.end(),
                                 [&name](const Writer& candidate) { return candidate.name == name; });
        };
        // Speed ratios: above 1 the table is the faster. Only against the one-row floor, which does the same
        // client work, does the ratio of processor times say something.
        const auto ratio = [&writer](const std::string& name) {
            const Writer& other = writer(name);
            const Writer& table = writer("table");
            // The other's time over the table's: 2.0 s for the floor against 1.6 s for the table
            // prints 1.250.
            std::printf("  table/%s %.3f", name.c_str(), other.seconds() / table.seconds());
            if (name == "one-row floor") {
                std::printf(" (processor time %.3f)", other.cpuSeconds() / table.cpuSeconds());
            }
        };
        std::printf("%-8s  %-13s  %d round%s", dialectName, kind.name.c_str(), rounds, rounds == 1 ? "" : "s");
        for (const auto& each : kind.writers) {
            // Rows over the sum of best batch times, so 0.5 s gives 40,000 rows/s.
            std::printf("  %s %7.0f rows/s", each.name.c_str(), totalRows / each.seconds());
        }
        ratio("one-row floor");
        if (store.dialect == Dialect::Postgres) {
            ratio("multi-row floor");
        }
        std::printf("\n");
        // Shows the line at once even when the output goes to a pipe or a file, where it would
        // otherwise wait in the buffer during the next, long measurement.
        std::fflush(stdout);
    }
}

// ----- values the database refuses, and a feed backlog past PostgreSQL's bound on one value -----------------

double secondsSince(std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

// The offset in milliseconds lets batches follow each other without sharing a time: 1,000 rows
// from offset 0 take 0 to 999 ms, and 100 rows from offset 1000 take 1000 to 1099 ms.
std::vector<Telemetry> telemetryBatch(int count, int offset)
{
    const QDateTime start(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC);
    std::vector<Telemetry> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back(Telemetry{start.addMSecs(offset + i), "radar/param_" + std::to_string(i % 24),
                                 R"({"value":)" + std::to_string(i) + "}"});
    }
    return rows;
}

// 1,000 telemetry values one of which holds NUL, then 100 more: how many are stored; and what a batch with one
// refused value (no time) costs against the same batch clean, the refused one dropped by the split.
void runRefusals(const Store& store)
{
    const char* dialectName = store.dialect == Dialect::Sqlite ? "sqlite" : "postgres";
    store.telemetries->clear();
    std::vector<Telemetry> withNul = telemetryBatch(1000, 0);
    // The length of 3 is needed: built from the literal alone, the string would end at the NUL and
    // be a plain "a".
    withNul[500].tag = std::string("a\0b", 3);
    // Neither result throws here. What counts is the number of rows stored, and a false return
    // just adds a remark to the printed line.
    const bool first = store.telemetries->insert(withNul, store.sourceId);
    const bool second = store.telemetries->insert(telemetryBatch(100, 1000), store.sourceId);
    // Counts both batches together: of 1,000 + 100 rows the goal lets one go missing. The second
    // batch shows whether the table still takes rows after the one with the NUL.
    const long long stored = store.rowCount("radar_telemetry");
    std::printf("%-8s  NUL in 1 of 1,000 values, then 100 more: %lld of 1,100 stored (goal >= 1,099)%s\n",
                dialectName, stored, first && second ? "" : ", a batch failed");

    // Fixed for this goal and independent of "--rounds". The clean and the refused batch take
    // turns, so a slow spell of the machine is likely to touch both.
    constexpr int rounds = 5;
    double clean = std::numeric_limits<double>::infinity();
    double refused = std::numeric_limits<double>::infinity();
    long long refusedStored = 0;
    for (int round = 0; round < rounds; ++round) {
        store.telemetries->clear();
        auto begin = std::chrono::steady_clock::now();
        if (!store.telemetries->insert(telemetryBatch(1000, 0), store.sourceId)) {
            throw Failure("clean telemetry batch not stored");
        }
        clean = std::min(clean, secondsSince(begin));
        store.telemetries->clear();
        std::vector<Telemetry> bad = telemetryBatch(1000, 0);
        // A default-constructed QDateTime is null. It sits in the middle of the batch, so there
        // are good rows on both sides that have to survive.
        bad[500].time = QDateTime();
        begin = std::chrono::steady_clock::now();
        // The table is expected to report success although one row is refused; a false return ends
        // the run.
        if (!store.telemetries->insert(bad, store.sourceId)) {
            throw Failure("telemetry batch with a refused value not stored");
        }
        refused = std::min(refused, secondsSince(begin));
        // The count of the last round is the one printed; the times are the best of all rounds.
        refusedStored = store.rowCount("radar_telemetry");
    }
    std::printf("%-8s  1,000 values, best of %d: clean %.1f ms, one refused %.1f ms (%lld stored), "
                "refused/clean %.2f\n",
                dialectName, rounds, clean * 1e3, refused * 1e3, refusedStored, refused / clean);
    store.telemetries->clear();
    std::fflush(stdout);
}

// Reads one figure of this process from Linux's /proc, for example "VmRSS:   20480 kB" as 20480.
// Returns -1 if the file cannot be read or has no such field.
long long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // The colon makes the field name match whole, so a name that merely begins with it is not
    // taken.
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            // stoll skips the blanks before the number and stops at the unit after it.
            return std::stoll(line.substr(prefix.size()));
        }
    }
    return -1;
}

// The process's peak resident size starts again from its present size.
void resetPeakResident()
{
    // The temporary stream is destroyed at the end of this statement, which writes out its buffer,
    // so the reset has been sent before the caller starts its clock.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// 40,000 feed messages of 30 KB (1.2 GB) wait while another session holds the table; once it lets go, the
// table writes them in one call, as the feed's store writes its backlog. Against the same rows through the
// plain prepared loop in one transaction (the one-row floor).
void runFeedBacklog(const Store& store)
{
    constexpr int messages = 40000;
    constexpr std::size_t messageBytes = 30 * 1024;
    const QDateTime start(QDate(2024, 7, 1), QTime(12, 0), Qt::UTC);
    std::vector<BroadcastMessage> backlog;
    // Keeps the vector from growing step by step, which would move the messages and leave freed
    // blocks in the process's memory figures.
    backlog.reserve(messages);
    std::size_t backlogBytes = 0;
    for (int i = 0; i < messages; ++i) {
        std::string text = R"({"type":"tracks","seq":)" + std::to_string(i) + R"(,"pad":")";
        // Leaves room for the two closing characters, so every message is exactly 30,720 bytes
        // whatever the digits of its number, and 40,000 of them make 1,228,800,000 bytes. The
        // letter changes from message to message.
        text.append(messageBytes - text.size() - 2, static_cast<char>('a' + i % 26));
        text += "\"}";
        backlogBytes += text.size();
        backlog.push_back(BroadcastMessage{std::move(text), start.addMSecs(i)});
    }
    store.messages->clear();

    const auto env = QProcessEnvironment::systemEnvironment();
    {
        // A connection name of its own gives a second session; a lock taken on the store's own
        // connection would not hold up the store's insert. The block around it makes the handle
        // and its query go away before removeDatabase, which Qt requires.
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bench lock holder"));
        holder.setHostName(env.value(QStringLiteral("QEL_TEST_PG_HOST")));
        holder.setPort(env.value(QStringLiteral("QEL_TEST_PG_PORT")).toInt());
        holder.setDatabaseName(env.value(QStringLiteral("QEL_TEST_PG_DB")));
        holder.setUserName(env.value(QStringLiteral("QEL_TEST_PG_USER")));
        holder.setPassword(env.value(QStringLiteral("QEL_TEST_PG_PASSWORD")));
        if (!holder.open()) {
            throw Failure("cannot open the lock holder: " + holder.lastError().text().toStdString());
        }
        QSqlQuery hold(holder);
        // The lock lasts until the transaction ends, so this BEGIN stays open until the ROLLBACK
        // below. ACCESS EXCLUSIVE conflicts with every other lock mode, and so with the one an
        // INSERT takes.
        if (!hold.exec(QStringLiteral("BEGIN"))
            || !hold.exec(QStringLiteral("LOCK TABLE ") + fromUtf8(store.table("broadcast_message"))
                          + QStringLiteral(" IN ACCESS EXCLUSIVE MODE"))) {
            queryFailed("lock the table", hold);
        }
        QSqlQuery own(store.connection());
        // Set on the connection the table writes through. Without it the insert below would wait
        // for a lock that this same thread releases later, and the run would hang.
        if (!own.exec(QStringLiteral("SET lock_timeout = '1s'"))) {
            queryFailed("set the lock time-out", own);
        }
        // Expected to come back false once the time-out has struck, with the backlog still in the
        // caller's hands for the second attempt.
        const bool whileHeld = store.messages->insert(backlog, store.sourceId);
        // Zero switches the time-out off again, so the measured write below is not cut short; then
        // the ROLLBACK frees the table.
        if (!own.exec(QStringLiteral("SET lock_timeout = 0")) || !hold.exec(QStringLiteral("ROLLBACK"))) {
            queryFailed("let the table go", hold);
        }
        hold.finish();
        holder.close();
        std::printf("postgres  feed backlog of %d messages of 30 KB (%.2f GB): while the table is held: %s\n", messages,
                    static_cast<double>(backlogBytes) / 1e9, whileHeld ? "stored (unexpected)" : "kept, nothing stored");
    }
    QSqlDatabase::removeDatabase(QStringLiteral("bench lock holder"));

    // Taken with the backlog already in memory, so the peak less this figure is what the write
    // itself adds. The peak has to be reset after the backlog was built and before the insert.
    const long long residentBefore = statusKiB("VmRSS");
    resetPeakResident();
    auto begin = std::chrono::steady_clock::now();
    const bool written = store.messages->insert(backlog, store.sourceId);
    const double tableSeconds = secondsSince(begin);
    // Read right after the insert, before the count and the floor can raise the peak.
    const long long peak = statusKiB("VmHWM");
    const long long stored = store.rowCount("broadcast_message");
    // /proc gives KiB, hence the 1024. The last figure printed is the backlog plus this extra over
    // the backlog: 1,228.8 MB waiting and 614.4 MB more at the peak give 1.50 times.
    const double extra = static_cast<double>(peak - residentBefore) * 1024.0;
    std::printf("postgres  once free: %s, %lld stored in %.1f s (%.0f messages/s, %.0f MB/s); peak beyond the "
                "backlog %.0f MB: the write holds its rows %.2f times\n",
                written ? "committed" : "FAILED", stored, tableSeconds, messages / tableSeconds,
                static_cast<double>(backlogBytes) / 1e6 / tableSeconds, extra / 1e6,
                (static_cast<double>(backlogBytes) + extra) / static_cast<double>(backlogBytes));
    std::fflush(stdout);

    // The floor starts from an empty table, as the table's own write did.
    store.messages->clear();
    const QString sql = QStringLiteral("INSERT INTO ") + fromUtf8(store.table("broadcast_message"))
        + QStringLiteral(" ( source_id, message, date_msg ) VALUES ( :source_id, :message, :date_msg )");
    begin = std::chrono::steady_clock::now();
    // One transaction and one prepared statement for all 40,000 rows, to match the single insert
    // call above.
    const bool floorWritten = plainBatch(store.connection(), sql, backlog.size(), [&](QSqlQuery& query, std::size_t row) {
        query.bindValue(QStringLiteral(":source_id"), store.sourceId);
        query.bindValue(QStringLiteral(":message"), fromUtf8(backlog[row].message));
        query.bindValue(QStringLiteral(":date_msg"), store.timeValue(backlog[row].time));
    });
    const double floorSeconds = secondsSince(begin);
    // Floor time over table time, as in runDialect: 60 s against 20 s prints 3.000.
    std::printf("postgres  one-row floor: %s in %.1f s (%.0f messages/s); table/one-row floor %.3f\n",
                floorWritten ? "committed" : "FAILED", floorSeconds, messages / floorSeconds,
                floorSeconds / tableSeconds);
    store.messages->clear();
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    // Needed before the arguments are read through Qt and before the SQL drivers are loaded as
    // plugins.
    QCoreApplication application(argc, argv);
    Rounds rounds;
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == QLatin1String("--rounds") && arguments[2].toInt() > 0) {
        // toInt gives 0 for text that is no number, so "--rounds abc" and "--rounds 0" fail the
        // test above, match no other branch and end in the usage message.
        rounds.sqlite = rounds.postgres = arguments[2].toInt();
    } else if (arguments.size() == 3 && arguments[1] == QLatin1String("--goals") && arguments[2].toInt() > 0) {
        // The goals with another byte budget of an array statement, in MiB.
        dao::base::setArrayByteBudget(static_cast<std::size_t>(arguments[2].toInt()) * 1024 * 1024);
    } else if (arguments.size() != 1 && !(arguments.size() == 2 && arguments[1] == QLatin1String("--goals"))) {
        std::fprintf(stderr, "usage: table_write_bench [--rounds <n> | --goals [<array budget in MiB>]]\n");
        return 2;
    }
    // Declared outside the try block, so that the log and the stores, which keep files in it, are
    // destroyed before the folder is removed.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    try {
        // The first object in the block and so the last to be destroyed: the log is there for all
        // that the tables report, including while their stores close.
        const appkit::logger::Log2 log(bench_support::writeLogSettings(folder.path()));
        const Workload workload = makeWorkload();
        std::printf("%d rows of each kind in batches of %d\n", totalRows, batchSize);
        const bool goalsOnly = arguments.size() >= 2 && arguments[1] == QLatin1String("--goals");
        if (!goalsOnly) {
            // The store is a temporary that lives until runDialect returns, so its connection is
            // closed before the next line opens the same file again.
            runDialect(openSqlite(folder), workload, rounds);
        }
        runRefusals(openSqlite(folder));
        // Without a PostgreSQL server this part is passed over and the run still ends with 0. One
        // connection serves all three steps, and each leaves its tables empty for the next.
        if (const auto postgres = openPostgres()) {
            if (!goalsOnly) {
                runDialect(*postgres, workload, rounds);
            }
            runRefusals(*postgres);
            runFeedBacklog(*postgres);
        }
    } catch (const std::exception& error) {
        // Failures and other standard exceptions both end here with exit code 1; a wrong command
        // line has returned 2 before.
        std::fprintf(stderr, "table_write_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
