// Feed messages through one connected source of the collectors manager: a fake device service sends N messages
// ("tracks", "removetracks", "radar/telemetry_parameter_data" and other types) over its WebSocket feed, the
// source's link hands them to its collectors, and the manager is then shut down, which writes every last batch.
// The time from the first message sent until every "broadcast_message" row is committed (the broadcast store's
// "Flush <n> messages into table", logged after each insert, adds up to N; the rows are counted and compared
// afterwards) is printed as messages per second beside two baselines on the same database, and the ratios:
// - the floor of this path: one thread reading the same feed from the fake through a bare QWebSocket client,
//   parsing each message once and inserting it, in one transaction, until the feed's end is heard;
// - the plainest loop, which leaves the feed out: one transaction, one prepared INSERT bound and executed per row;
// - on PostgreSQL also the plain multi-row floor, which leaves the feed out too: batches of the store's size, each
//   one multi-row INSERT in a transaction of its own.
// The time until the shutdown returned (the telemetry and track stores, behind the broadcast store on the same
// thread, done too) and the feed alone to a bare WebSocket client are printed for reference.
//
// The feed ends with a text that is not JSON: once its failure is logged, every message before it has been
// handed to the collectors, so the shutdown loses none (the link stops at once on shutdown).
//
// SQLite runs on a file in a temporary folder; PostgreSQL on the server that QEL_TEST_PG_HOST, _PORT, _DB,
// _USER and _PASSWORD name (its schema "qel_archive" is dropped and made anew), or is skipped.
// "--messages <n>" (20,000 by default), "--rounds <n>" (3; medians printed), "--dialect sqlite|postgres".
//
// With "--heap" it measures what the feed's path keeps instead: one source stays connected while the fake sends
// <rounds> rounds of <messages> messages, each round with tracks of its own; once a round's feed messages, telemetry
// values and tracks are all committed, the heap in use is read (glibc's count of the bytes allocated in every arena
// and in mapped blocks, exact at that moment, unlike a sampling or a profiler's record, less what SQLite holds of
// it). A part of the path that kept each message's parsed JSON, or anything per message or track, would show as
// growth from round to round.
// The baseline is the plainest path of the same rounds: a bare QWebSocket client that parses each message and keeps
// nothing, read the same way after each round.

#include "BenchRun.h"
#include "BenchSupport.h"
#include "PgMultiRow.h"
#include "FakeDeviceService.h"

#include "archivecore/assembly/CollectorsManager.h"
#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/base/BaseTableProvider.h"
#include "archivecore/db/ArchiveDbManager.h"
#include "archivecore/db/DbSettings.h"
#include "archivecore/db/DbSettingsStorage.h"
#include "archivecore/db/DbSettingsVsYaml.h"
#include "core/gst/GstInit.h"
#include "core/tracks/Track.h"
#include "core/tracks/TrackId.h"
#include "log/Log2.h"
#include "log/Logger.h"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/make_shared.hpp>

#include <yaml-cpp/yaml.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebSocket>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <malloc.h>
#include <sqlite3.h>

namespace feed_collect_bench {

using appkit::logger::SeverityLevel;
using fake_device_service::FakeDeviceService;
using qel::archive::assembly::CollectorsManager;
using qel::archive::db::ArchiveDbManager;
using qel::archive::db::DbSettings;
using Clock = std::chrono::steady_clock;

const QDateTime feedStart(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
const char* const plainConnectionName = "feed bench plain";
constexpr int connectWaitMs = 30000;
constexpr int deliveryWaitMs = 600000;

struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

enum class Dialect
{
    Sqlite,
    Postgres
};

const char* dialectName(Dialect dialect)
{
    return dialect == Dialect::Sqlite ? "SQLite" : "PostgreSQL";
}

struct Options
{
    int messages = 20000;
    int rounds = 3;
    std::optional<Dialect> only;
    bool heap = false;
};

// The feed as the device sends it, and each message as the archive stores it.
struct Feed
{
    std::vector<QString> texts;
    std::vector<QString> stored;
    int trackUpdates = 0;
    int trackRemovals = 0;
    int telemetries = 0;
    int others = 0;
};

// The bytes allocated now (every arena's chunks in use and the blocks mapped on their own), less SQLite's own
// (the page caches of its connections fill as the database grows, up to their size).
std::size_t heapInUse()
{
    const struct mallinfo2 info = ::mallinfo2();
    const auto sqlite = static_cast<std::size_t>(std::max<sqlite3_int64>(sqlite3_memory_used(), 0));
    const std::size_t all = info.uordblks + info.hblkhd;
    return all > sqlite ? all - sqlite : 0;
}

qelcore::TrackId trackIdOf(int group)
{
    return {1, QStringLiteral("bench-%1").arg(group), QStringLiteral("unit-1"), QStringLiteral("radar-1")};
}

// One update with one new point, as a radar sends a growing track.
qelcore::Track trackUpdate(int group, int step)
{
    qelcore::Track track;
    track.id = trackIdOf(group);
    qelcore::TrackPoint point;
    point.timestamp = feedStart.addMSecs(1000LL * group + 250LL * step);
    point.coord = QGeoCoordinate(55.75 + 0.0001 * step, 37.61 + 0.0001 * (group % 100), 120.0);
    point.geometry.range = 1500.0 + step;
    point.geometry.distance = 1490.0 + step;
    point.geometry.azimuth = 45.5;
    point.geometry.elevation = 2.25;
    point.velocity.vx = 12.5;
    point.velocity.vrad = -3.5;
    point.velocity.vfull = 13.0;
    point.meter.amplitude = 61.0;
    point.meter.rcs = 0.125;
    track.points << point;
    track.objectClass = qelcore::ObjectClass::DRONE;
    track.priorityScore = 0.75;
    return track;
}

// Per ten messages: one track's four updates and its removal, three telemetry values and two other messages. The
// tracks are numbered from firstGroup on.
Feed makeFeed(int count, int firstGroup = 0)
{
    static const char* const tags[] = {"temperature", "voltage", "mode"};
    Feed feed;
    for (int index = 0; index < count; ++index) {
        const int group = firstGroup + index / 10;
        const int step = index % 10;
        QJsonObject message;
        if (step < 4) {
            message = {{"type", "tracks"},
                       {"tracks", QJsonArray{ToJsonConverter<qelcore::Track>::convert(trackUpdate(group, step))}}};
            ++feed.trackUpdates;
        } else if (step == 4) {
            message = {{"type", "removetracks"},
                       {"tracks", QJsonArray{ToJsonConverter<qelcore::TrackId>::convert(trackIdOf(group))}}};
            ++feed.trackRemovals;
        } else if (step < 8) {
            message = {{"type", "radar/telemetry_parameter_data"},
                       {"tag", tags[step - 5]},
                       {"data", 20.5 + group % 40}};
            ++feed.telemetries;
        } else if (step == 8) {
            message = {{"type", "radar/status"}, {"state", "working"}, {"sector", QJsonArray{0, 360}}, {"seq", index}};
            ++feed.others;
        } else {
            message = {{"type", "sync"}, {"seq", index}};
            ++feed.others;
        }
        const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
        feed.texts.push_back(QString::fromUtf8(text));
        // What the collector keeps: Qt's compact form of the object it parsed.
        feed.stored.push_back(
            QString::fromUtf8(QJsonDocument(QJsonDocument::fromJson(text).object()).toJson(QJsonDocument::Compact)));
    }
    return feed;
}

// What the run logs, heard on the thread that logs it: the records of ERROR and above, and the broadcast store's
// "Flush <n> messages into table" with the moment the messages flushed so far reached a number. It takes the
// DEBUG records too, of which the feed's path writes none per message.
class RunLogBackend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding>
{
public:
    void consume(const boost::log::record_view& record)
    {
        const auto severity = record["Severity"].extract<SeverityLevel>();
        const auto message = record[boost::log::expressions::smessage];
        if (!severity || !message) {
            return;
        }
        const std::lock_guard<std::mutex> guard(mutex);
        if (severity.get() >= SeverityLevel::ERROR) {
            errors.push_back(message.get());
            return;
        }
        static const std::string prefix = "Flush ";
        static const std::string suffix = " messages into table";
        const std::string& text = message.get();
        if (text.size() > prefix.size() + suffix.size() && text.compare(0, prefix.size(), prefix) == 0
            && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
            flushed += std::stoll(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()));
            if (!reached && flushed >= wanted) {
                reached = Clock::now();
            }
        }
    }

    // Forgets what was heard; the moment is noted once `count` messages are flushed.
    void reset(long long count)
    {
        const std::lock_guard<std::mutex> guard(mutex);
        errors.clear();
        flushed = 0;
        wanted = count;
        reached.reset();
    }
    std::vector<std::string> errorMessages() const
    {
        const std::lock_guard<std::mutex> guard(mutex);
        return errors;
    }
    std::optional<Clock::time_point> flushedAll() const
    {
        const std::lock_guard<std::mutex> guard(mutex);
        return reached;
    }
    long long flushedCount() const
    {
        const std::lock_guard<std::mutex> guard(mutex);
        return flushed;
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> errors;
    long long flushed = 0;
    long long wanted = 0;
    std::optional<Clock::time_point> reached;
};

class RunLog
{
public:
    RunLog()
        : m_backend(boost::make_shared<RunLogBackend>())
        , m_sink(boost::make_shared<boost::log::sinks::synchronous_sink<RunLogBackend>>(m_backend))
    {
        m_sink->set_filter([](const boost::log::attribute_value_set& values) {
            const auto severity = values["Severity"].extract<SeverityLevel>();
            return severity && (severity.get() == SeverityLevel::DEBUG || severity.get() >= SeverityLevel::ERROR);
        });
        boost::log::core::get()->add_sink(m_sink);
        appkit::logger::updateSeverityThreshold();
    }
    ~RunLog()
    {
        boost::log::core::get()->remove_sink(m_sink);
        appkit::logger::updateSeverityThreshold();
    }
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    RunLogBackend& heard() const
    {
        return *m_backend;
    }

private:
    boost::shared_ptr<RunLogBackend> m_backend;
    boost::shared_ptr<boost::log::sinks::synchronous_sink<RunLogBackend>> m_sink;
};

using bench_support::waitFor;

double secondsSince(Clock::time_point begin)
{
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// The process runs in "<temporary>/bin", so that the service's "../etc" and "../cache" lie in the temporary
// folder; the previous working folder comes back at the end.
class RuntimeTree
{
public:
    RuntimeTree()
        : m_previous(std::filesystem::current_path())
    {
        if (!m_folder.isValid()) {
            throw Failure("no temporary folder");
        }
        for (const char* name : {"bin", "etc", "cache"}) {
            std::filesystem::create_directories(root() / name);
        }
        std::filesystem::current_path(root() / "bin");
    }
    ~RuntimeTree()
    {
        std::error_code ignored;
        std::filesystem::current_path(m_previous, ignored);
    }
    RuntimeTree(const RuntimeTree&) = delete;
    RuntimeTree& operator=(const RuntimeTree&) = delete;

    std::filesystem::path root() const
    {
        return std::filesystem::path(m_folder.path().toStdString());
    }

private:
    QTemporaryDir m_folder;
    std::filesystem::path m_previous;
};

std::optional<DbSettings::PostgreSQL> postgresSettings()
{
    const auto env = QProcessEnvironment::systemEnvironment();
    bool portOk = false;
    DbSettings::PostgreSQL settings;
    settings.port = env.value(QStringLiteral("QEL_TEST_PG_PORT")).toInt(&portOk);
    settings.host = env.value(QStringLiteral("QEL_TEST_PG_HOST")).toStdString();
    settings.db = env.value(QStringLiteral("QEL_TEST_PG_DB")).toStdString();
    settings.user = env.value(QStringLiteral("QEL_TEST_PG_USER")).toStdString();
    settings.password = env.value(QStringLiteral("QEL_TEST_PG_PASSWORD")).toStdString();
    if (settings.host.empty() || !portOk || settings.port <= 0 || settings.db.empty() || settings.user.empty()) {
        return std::nullopt;
    }
    return settings;
}

// One dialect's archive: the service's database manager over a settings file, the tables made by one of its
// sessions, and a plain Qt connection to the same database for the baseline and the counts.
class Archive
{
public:
    Archive(const RuntimeTree& tree, Dialect dialect, const std::optional<DbSettings::PostgreSQL>& postgres)
        : m_dialect(dialect)
    {
        DbSettings settings;
        if (dialect == Dialect::Sqlite) {
            settings.driver = qel::archive::DriverKind::Sqlite;
            settings.sqlite = DbSettings::Sqlite{"archive.db"};
        } else {
            settings.driver = qel::archive::DriverKind::Postgres;
            settings.postgres = *postgres;
        }
        writeSettings(settings);
        QSqlDatabase plain = QSqlDatabase::addDatabase(
            dialect == Dialect::Sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL"),
            QString::fromLatin1(plainConnectionName));
        if (dialect == Dialect::Sqlite) {
            plain.setDatabaseName(QString::fromStdString((tree.root() / "cache" / "archive.db").string()));
        } else {
            plain.setHostName(QString::fromStdString(postgres->host));
            plain.setPort(postgres->port);
            plain.setDatabaseName(QString::fromStdString(postgres->db));
            plain.setUserName(QString::fromStdString(postgres->user));
            plain.setPassword(QString::fromStdString(postgres->password));
        }
        if (!plain.open()) {
            throw Failure(std::string("the plain connection did not open: ") + plain.lastError().text().toStdString());
        }
        if (dialect == Dialect::Postgres) {
            execute(QStringLiteral("SET client_min_messages = warning"));
            execute(QStringLiteral("DROP SCHEMA IF EXISTS qel_archive CASCADE"));
        }
        // The schema steps run once per process; each dialect here stands for a process of its own.
        qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
        m_manager.emplace();
        m_session = m_manager->newSession("DB for bench");
        if (!m_session || !m_session->isConnected() || !ArchiveDbManager::initMetaTables(*m_session)
            || !ArchiveDbManager::initDataTables(*m_session) || !ArchiveDbManager::initViews(*m_session)) {
            throw Failure("the archive tables could not be made");
        }
    }

    ~Archive()
    {
        m_session.reset();
        m_manager.reset();
        QSqlDatabase::database(QString::fromLatin1(plainConnectionName), false).close();
        QSqlDatabase::removeDatabase(QString::fromLatin1(plainConnectionName));
        qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
    }

    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    Dialect dialect() const
    {
        return m_dialect;
    }
    ArchiveDbManager& manager()
    {
        return *m_manager;
    }
    QSqlDatabase connection() const
    {
        return QSqlDatabase::database(QString::fromLatin1(plainConnectionName), false);
    }
    // The source's row, made by the manager's first connect or here.
    int sourceId(const char* deviceId) const
    {
        const auto id = m_session->tableProvider()->deviceSourcesTable()->ensureSourceId(QString::fromLatin1(deviceId));
        if (!id) {
            throw Failure("the source has no database id");
        }
        return *id;
    }
    QString table(const char* name) const
    {
        return (m_dialect == Dialect::Postgres ? QStringLiteral("qel_archive.") : QString()) + QString::fromLatin1(name);
    }
    // The broadcast table's own insert.
    QString insertText() const
    {
        return QStringLiteral("INSERT INTO ") + table("broadcast_message")
            + QStringLiteral(" ( source_id, message, date_msg ) VALUES ( :source_id, :message, :date_msg )");
    }
    // The form in which the dialect's tables bind a time.
    QVariant timeValue(const QDateTime& time) const
    {
        return m_dialect == Dialect::Sqlite ? QVariant(time.toUTC().toString(Qt::ISODateWithMs)) : QVariant(time.toUTC());
    }

    void execute(const QString& sql) const
    {
        QSqlQuery query(connection());
        if (!query.exec(sql)) {
            throw Failure("statement failed: " + query.lastError().text().toStdString());
        }
    }
    long long number(const QString& sql) const
    {
        QSqlQuery query(connection());
        if (!query.exec(sql) || !query.next()) {
            throw Failure("query failed: " + query.lastError().text().toStdString());
        }
        return query.value(0).toLongLong();
    }
    long long rowCount(const char* name) const
    {
        return number(QStringLiteral("SELECT COUNT(*) FROM ") + table(name));
    }
    // Every row the feed leaves, in the order of the references between the tables.
    void clearFeedRows() const
    {
        for (const char* name : {"broadcast_message", "radar_telemetry", "classifications", "alarms", "points", "tracks",
                                 "track_ids", "segments"}) {
            execute(QStringLiteral("DELETE FROM ") + table(name));
        }
    }
    std::vector<QString> storedMessages() const
    {
        QSqlQuery query(connection());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT message FROM ") + table("broadcast_message"))) {
            throw Failure("the messages could not be read: " + query.lastError().text().toStdString());
        }
        std::vector<QString> messages;
        while (query.next()) {
            messages.push_back(query.value(0).toString());
        }
        return messages;
    }

private:
    static void writeSettings(const DbSettings& settings)
    {
        YAML::Emitter emitter;
        emitter << YAML::Node(settings);
        std::ofstream file(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(), std::ios::trunc);
        file << emitter.c_str() << "\n";
        if (!file.good()) {
            throw Failure("the database settings file could not be written");
        }
    }

    Dialect m_dialect;
    std::optional<ArchiveDbManager> m_manager;
    std::unique_ptr<qel::archive::db::ArchiveDbSession> m_session;
};

// The rows of one run are the expected messages, each once.
void checkMessages(const Archive& archive, const Feed& feed, const char* writer)
{
    std::vector<QString> stored = archive.storedMessages();
    std::vector<QString> expected = feed.stored;
    std::sort(stored.begin(), stored.end());
    std::sort(expected.begin(), expected.end());
    if (stored != expected) {
        throw Failure(std::string(writer) + ": " + std::to_string(stored.size()) + " rows stored, not the "
                      + std::to_string(expected.size()) + " messages sent");
    }
}

struct ManagerRun
{
    // From the first message sent until every "broadcast_message" row is committed.
    double seconds = 0;
    // Until the last message was handed to the collectors.
    double handOverSeconds = 0;
    // Until the shutdown returned: the telemetry and track stores have written theirs too.
    double shutdownSeconds = 0;
};

// One source of a collectors manager, on a fake device, collecting from an empty archive.
struct CollectingSource
{
    // A flush interval other than the service's own shortens the stores' wait for a batch to fill.
    explicit CollectingSource(Archive& archive, std::optional<int> storeFlushMs = std::nullopt)
        : openInterval(QStringLiteral("SELECT COUNT(*) FROM ") + archive.table("segments")
                       + QStringLiteral(" WHERE type_id = 0 AND segment_end IS NULL"))
    {
        archive.clearFeedRows();
        qel::archive::core::SourceSettings source;
        source.id = QStringLiteral("bench");
        source.name = "bench";
        source.deviceId = QStringLiteral("bench-device");
        source.http = fake.httpEndpoint();
        source.broadcast = fake.feedEndpoint();
        manager = std::make_unique<CollectorsManager>(&archive.manager(), qel::archive::server::VideoCollector{},
                                                      nullptr);
        if (storeFlushMs) {
            manager->setStoreFlushInterval(*storeFlushMs);
        }
        manager->connectToSource(source);
        if (!waitFor([&]() { return fake.feedClients() == 1 && archive.number(openInterval) == 1; }, connectWaitMs,
                     20)) {
            throw Failure("the source did not start collecting");
        }
    }

    FakeDeviceService fake;
    // The feed's interval, open while the source collects.
    QString openInterval;
    std::unique_ptr<CollectorsManager> manager;
};

ManagerRun runManager(Archive& archive, const Feed& feed, const RunLog& log)
{
    CollectingSource collecting(archive);
    FakeDeviceService& fake = collecting.fake;
    auto& manager = collecting.manager;
    const QString& openInterval = collecting.openInterval;
    log.heard().reset(static_cast<long long>(feed.texts.size()));

    const auto begin = Clock::now();
    for (const QString& text : feed.texts) {
        fake.sendText(text);
    }
    fake.sendText(QStringLiteral("not json"));
    if (!waitFor([&]() { return !log.heard().errorMessages().empty(); }, deliveryWaitMs, 2)) {
        throw Failure("the feed was not handed over in time");
    }
    ManagerRun run;
    run.handOverSeconds = secondsSince(begin);
    manager.reset();
    run.shutdownSeconds = secondsSince(begin);
    const auto flushed = log.heard().flushedAll();
    if (!flushed) {
        throw Failure("the broadcast store did not flush every message");
    }
    run.seconds = std::chrono::duration<double>(*flushed - begin).count();

    const auto failures = log.heard().errorMessages();
    if (failures.size() != 1 || failures.front().rfind("WebSocket message handling failed: ", 0) != 0) {
        throw Failure(std::to_string(failures.size()) + " errors in the run, the first: "
                      + (failures.empty() ? std::string() : failures.front()));
    }
    checkMessages(archive, feed, "collectors manager");
    if (archive.rowCount("radar_telemetry") != feed.telemetries || archive.rowCount("tracks") != feed.trackRemovals
        || archive.rowCount("points") != 4LL * feed.trackRemovals
        || archive.number(openInterval) != 0) {
        throw Failure("the telemetry and track rows or the closed interval are not what the feed makes");
    }
    return run;
}

// The broadcast store's batch: it writes every this many messages (or once a second).
constexpr std::size_t storeBatch = 1000;

// PostgreSQL's plain multi-row floor: the rows in batches of the store's size, each one multi-row INSERT with its
// values as text parameters through the client library, in a transaction of its own as the store writes them;
// each row stamped when its batch is made.
double runMultiRowFloor(const Archive& archive, const Feed& feed, int sourceId)
{
    archive.execute(QStringLiteral("DELETE FROM ") + archive.table("broadcast_message"));
    QSqlDatabase connection = archive.connection();
    PGconn* pg = bench_support::pgConnection(connection);
    const std::string table = archive.table("broadcast_message").toStdString();
    const std::vector<std::pair<std::string, std::string>> columns = {
        {"source_id", "INTEGER"}, {"message", "TEXT"}, {"date_msg", "TIMESTAMP"}};
    const std::string full = bench_support::multiRowText(table, columns, storeBatch);
    const std::string source = std::to_string(sourceId);
    const auto begin = Clock::now();
    for (std::size_t first = 0; first < feed.stored.size(); first += storeBatch) {
        const std::size_t rows = std::min(storeBatch, feed.stored.size() - first);
        std::vector<std::string> values;
        values.reserve(rows * columns.size());
        for (std::size_t row = first; row < first + rows; ++row) {
            values.push_back(source);
            values.push_back(feed.stored[row].toStdString());
            values.push_back(bench_support::timestampText(QDateTime::currentDateTimeUtc()));
        }
        if (!connection.transaction()) {
            throw Failure("no transaction");
        }
        bench_support::runMultiRow(pg, rows == storeBatch ? full : bench_support::multiRowText(table, columns, rows),
                                   values);
        if (!connection.commit()) {
            throw Failure("not committed");
        }
    }
    const double seconds = secondsSince(begin);
    checkMessages(archive, feed, "multi-row floor");
    return seconds;
}

// One transaction, one prepared INSERT with the table's own text, bound and executed per row; each row stamped
// when it is written, as the collector stamps a message when it arrives.
double runPlainLoop(const Archive& archive, const Feed& feed, int sourceId)
{
    archive.execute(QStringLiteral("DELETE FROM ") + archive.table("broadcast_message"));
    QSqlDatabase connection = archive.connection();
    const auto begin = Clock::now();
    if (!connection.transaction()) {
        throw Failure("no transaction");
    }
    {
        QSqlQuery query(connection);
        if (!query.prepare(archive.insertText())) {
            throw Failure("prepare: " + query.lastError().text().toStdString());
        }
        for (const QString& message : feed.stored) {
            query.bindValue(QStringLiteral(":source_id"), sourceId);
            query.bindValue(QStringLiteral(":message"), message);
            query.bindValue(QStringLiteral(":date_msg"), archive.timeValue(QDateTime::currentDateTimeUtc()));
            if (!query.exec()) {
                throw Failure("insert: " + query.lastError().text().toStdString());
            }
        }
    }
    if (!connection.commit()) {
        throw Failure("not committed");
    }
    const double seconds = secondsSince(begin);
    checkMessages(archive, feed, "plain loop");
    return seconds;
}

// A bare QWebSocket client of a fake on a thread of its own. `begin` runs there once the client is connected,
// `heard` for every text message the feed brings, until it answers true; `end` runs there last, also after a
// failure. The time runs from the first message sent until `heard` answered true.
class ThreadedFeedClient
{
public:
    ThreadedFeedClient(std::function<void()> begin, std::function<bool(const QString&)> heard, std::function<void()> end)
        : m_begin(std::move(begin))
        , m_heard(std::move(heard))
        , m_end(std::move(end))
    {
    }

    double run(const Feed& feed)
    {
        FakeDeviceService fake;
        QThread thread;
        thread.start();
        auto* context = new QObject;
        context->moveToThread(&thread);
        std::atomic<bool> ready{false};
        std::atomic<bool> done{false};
        std::mutex failureMutex;
        std::string failure;
        const auto fail = [&](const std::string& text) {
            const std::lock_guard<std::mutex> guard(failureMutex);
            failure = text;
        };
        std::atomic<Clock::time_point> finishedAt{Clock::time_point{}};
        const http::ConnectionSettings endpoint = fake.feedEndpoint();
        QMetaObject::invokeMethod(
            context,
            [&]() {
                auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, context);
                QObject::connect(socket, &QWebSocket::connected, context, [&]() {
                    try {
                        m_begin();
                        ready = true;
                    } catch (const std::exception& error) {
                        fail(error.what());
                    }
                });
                QObject::connect(socket, &QWebSocket::textMessageReceived, context, [&](const QString& text) {
                    if (done) {
                        return;
                    }
                    try {
                        if (m_heard(text)) {
                            finishedAt = Clock::now();
                            done = true;
                        }
                    } catch (const std::exception& error) {
                        fail(error.what());
                        done = true;
                    }
                });
                socket->open(QUrl(QStringLiteral("ws://%1:%2").arg(endpoint.host).arg(endpoint.port)));
            },
            Qt::BlockingQueuedConnection);
        const auto finish = [&]() {
            QMetaObject::invokeMethod(
                context,
                [&]() {
                    delete context;
                    m_end();
                },
                Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        };
        const auto failed = [&]() {
            const std::lock_guard<std::mutex> guard(failureMutex);
            return failure;
        };
        if (!waitFor([&]() { return (ready && fake.feedClients() == 1) || !failed().empty(); }, connectWaitMs, 20)
            || !failed().empty()) {
            finish();
            throw Failure("the feed client did not start: " + failed());
        }
        const auto begin = Clock::now();
        for (const QString& text : feed.texts) {
            fake.sendText(text);
        }
        fake.sendText(QStringLiteral("not json"));
        const bool all = waitFor([&]() { return done.load(); }, deliveryWaitMs, 2);
        finish();
        if (!all || !failed().empty()) {
            throw Failure("the feed client did not finish: " + failed());
        }
        return std::chrono::duration<double>(finishedAt.load() - begin).count();
    }

private:
    std::function<void()> m_begin;
    std::function<bool(const QString&)> m_heard;
    std::function<void()> m_end;
};

// The feed alone, for reference: the same messages from the fake to a bare client that parses each as JSON and
// keeps nothing; the part of the time that the fake and the transport take.
double runBareClient(const Feed& feed)
{
    long long objects = 0;
    ThreadedFeedClient client([]() {},
                              [&](const QString& text) {
                                  if (!QJsonDocument::fromJson(text.toUtf8()).isObject()) {
                                      return true;
                                  }
                                  ++objects;
                                  return false;
                              },
                              []() {});
    const double seconds = client.run(feed);
    if (objects != static_cast<long long>(feed.texts.size())) {
        throw Failure("the bare client did not get every message");
    }
    return seconds;
}

// The floor of the path: one thread that reads the same feed from the fake through a bare client, parses each
// message once as the link's dispatcher does, and inserts the text it received (the feed is sent in the compact
// form the archive stores) by the plain loop's prepared INSERT on a connection of its own, each row stamped when
// it arrived; all in one transaction, committed when the feed's end is heard.
double runFloor(const Archive& archive, const Feed& feed, int sourceId)
{
    archive.execute(QStringLiteral("DELETE FROM ") + archive.table("broadcast_message"));
    const QString name = QStringLiteral("feed bench floor");
    std::optional<QSqlQuery> insert;
    ThreadedFeedClient client(
        [&]() {
            QSqlDatabase connection = QSqlDatabase::cloneDatabase(QString::fromLatin1(plainConnectionName), name);
            if (!connection.open() || !connection.transaction()) {
                throw Failure("the floor's connection did not open: " + connection.lastError().text().toStdString());
            }
            insert.emplace(connection);
            if (!insert->prepare(archive.insertText())) {
                throw Failure("prepare: " + insert->lastError().text().toStdString());
            }
        },
        [&](const QString& text) {
            if (!QJsonDocument::fromJson(text.toUtf8()).isObject()) {
                if (!QSqlDatabase::database(name, false).commit()) {
                    throw Failure("not committed");
                }
                return true;
            }
            insert->bindValue(QStringLiteral(":source_id"), sourceId);
            insert->bindValue(QStringLiteral(":message"), text);
            insert->bindValue(QStringLiteral(":date_msg"), archive.timeValue(QDateTime::currentDateTimeUtc()));
            if (!insert->exec()) {
                throw Failure("insert: " + insert->lastError().text().toStdString());
            }
            return false;
        },
        [&]() {
            insert.reset();
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        });
    const double seconds = client.run(feed);
    checkMessages(archive, feed, "floor");
    return seconds;
}

// The lowest of ten reads over a second of the event loop: a store's batch or a timer's work then is not taken for
// what stays.
std::size_t lowestHeapInUse()
{
    std::size_t lowest = heapInUse();
    for (int read = 0; read < 9; ++read) {
        QEventLoop loop;
        QTimer::singleShot(100, &loop, &QEventLoop::quit);
        loop.exec();
        lowest = std::min(lowest, heapInUse());
    }
    return lowest;
}

// Round r of the heap runs: tracks of its own, so that every round adds tracks rather than extending stored ones.
Feed heapRoundFeed(const Options& options, int round)
{
    return makeFeed(options.messages, round * (options.messages / 10 + 1));
}

// The heap in use after each round, with one source collecting throughout: read once every row of the round is
// committed, and with the round's feed freed.
std::vector<std::size_t> runManagerHeap(Archive& archive, const Options& options, const RunLog& log)
{
    // The telemetry and track stores write each round within a second instead of the service's minute: what the
    // feed's path keeps does not depend on how long a batch waits.
    CollectingSource collecting(archive, 1000);
    long long telemetries = 0;
    long long tracks = 0;
    std::vector<std::size_t> heap;
    for (int round = 0; round < options.rounds; ++round) {
        {
            log.heard().reset(options.messages);
            // Made on a thread of its own: the fake answers the link's pings on this one, and a large round takes
            // longer to make than the link waits for a pong.
            auto making = std::async(std::launch::async, [&options, round]() { return heapRoundFeed(options, round); });
            waitFor([&]() { return making.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                    deliveryWaitMs, 5);
            const Feed feed = making.get();
            telemetries += feed.telemetries;
            tracks += feed.trackRemovals;
            for (const QString& text : feed.texts) {
                collecting.fake.sendText(text);
            }
        }
        const bool committed = waitFor(
            [&]() {
                return log.heard().flushedAll() && archive.rowCount("radar_telemetry") == telemetries
                    && archive.rowCount("tracks") == tracks;
            },
            deliveryWaitMs, 20);
        const auto errors = log.heard().errorMessages();
        if (!committed || !errors.empty()) {
            // A round larger than the feed store's backlog bound loses its oldest messages, with an ERROR.
            throw Failure("round " + std::to_string(round + 1) + " was not committed whole: "
                          + std::to_string(log.heard().flushedCount()) + " messages flushed, "
                          + std::to_string(archive.rowCount("radar_telemetry")) + " of "
                          + std::to_string(telemetries) + " telemetry rows, " + std::to_string(archive.rowCount("tracks"))
                          + " of " + std::to_string(tracks) + " tracks"
                          + (errors.empty() ? std::string() : "; " + errors.front()));
        }
        heap.push_back(lowestHeapInUse());
    }
    return heap;
}

std::vector<std::size_t> runBareClientHeap(const Options& options)
{
    std::vector<std::size_t> heap;
    for (int round = 0; round < options.rounds; ++round) {
        {
            const Feed feed = heapRoundFeed(options, round);
            runBareClient(feed);
        }
        heap.push_back(lowestHeapInUse());
    }
    return heap;
}

// The first quarter of the rounds (at least one) is left out: the path makes some things once and fills its caches
// (statements, buffers, the allocator's own) over the first rounds. The rest is split into an early and a late half,
// and the figure is the rise of the lowest read from the one to the other.
void printHeap(const char* name, const std::vector<std::size_t>& heap, const Options& options)
{
    std::printf("  %s, heap in use after each round (MiB):", name);
    for (const std::size_t bytes : heap) {
        std::printf(" %.2f", static_cast<double>(bytes) / 1048576.0);
    }
    const std::size_t warm = std::max<std::size_t>(heap.size() / 4, 1);
    const std::size_t half = (heap.size() - warm) / 2;
    const auto first = heap.begin() + static_cast<std::ptrdiff_t>(warm);
    const auto middle = first + static_cast<std::ptrdiff_t>(half);
    const double early = static_cast<double>(*std::min_element(first, middle));
    const double late = static_cast<double>(*std::min_element(middle, heap.end()));
    const double between = static_cast<double>(options.messages) * static_cast<double>(half);
    std::printf("\n    lowest of rounds %zu to %zu %.2f MiB, of rounds %zu to %zu %.2f MiB: %+.1f KiB, %+.2f bytes per 1,000 "
                "messages; late / early %.4f\n",
                warm + 1, warm + half, early / 1048576.0, warm + half + 1, heap.size(), late / 1048576.0,
                (late - early) / 1024.0, (late - early) / between * 1000.0, late / early);
}

void runHeapDialect(const RuntimeTree& tree, Dialect dialect, const std::optional<DbSettings::PostgreSQL>& postgres,
                    const Options& options, const RunLog& log)
{
    Archive archive(tree, dialect, postgres);
    const std::vector<std::size_t> bare = runBareClientHeap(options);
    const std::vector<std::size_t> managed = runManagerHeap(archive, options, log);
    std::printf("%s: %d rounds of %d messages, one source collecting throughout\n", dialectName(dialect),
                options.rounds, options.messages);
    printHeap("bare client that parses each (baseline)", bare, options);
    printHeap("collectors manager", managed, options);
    std::fflush(stdout);
    archive.clearFeedRows();
}

void runDialect(const RuntimeTree& tree, Dialect dialect, const std::optional<DbSettings::PostgreSQL>& postgres,
                const Feed& feed, const Options& options, const RunLog& log)
{
    Archive archive(tree, dialect, postgres);
    const int sourceId = archive.sourceId("bench-device");
    std::vector<double> managerSeconds;
    std::vector<double> handOverSeconds;
    std::vector<double> shutdownSeconds;
    std::vector<double> plainSeconds;
    std::vector<double> floorSeconds;
    std::vector<double> multiRowSeconds;
    const int writers = dialect == Dialect::Postgres ? 4 : 3;
    for (int round = 0; round < options.rounds; ++round) {
        // Each goes first in every third (fourth) round.
        for (int turn = 0; turn < writers; ++turn) {
            switch ((turn + round) % writers) {
            case 0: {
                const ManagerRun run = runManager(archive, feed, log);
                managerSeconds.push_back(run.seconds);
                handOverSeconds.push_back(run.handOverSeconds);
                shutdownSeconds.push_back(run.shutdownSeconds);
                break;
            }
            case 1:
                plainSeconds.push_back(runPlainLoop(archive, feed, sourceId));
                break;
            case 3:
                multiRowSeconds.push_back(runMultiRowFloor(archive, feed, sourceId));
                break;
            default:
                floorSeconds.push_back(runFloor(archive, feed, sourceId));
                break;
            }
        }
    }
    archive.clearFeedRows();
    using bench_support::median;
    const double managed = median(managerSeconds);
    const double plain = median(plainSeconds);
    const double floorTime = median(floorSeconds);
    const double count = static_cast<double>(feed.texts.size());
    const auto range = [count](std::vector<double> seconds) {
        std::sort(seconds.begin(), seconds.end());
        return std::to_string(static_cast<long long>(count / seconds.back())) + " to "
            + std::to_string(static_cast<long long>(count / seconds.front()));
    };
    std::printf("%s: %zu feed messages, medians of %d round%s (range of the rounds in brackets)\n", dialectName(dialect),
                feed.texts.size(), options.rounds, options.rounds == 1 ? "" : "s");
    std::printf("  floor, one thread reads, parses once, inserts: %9.0f messages/s  (%.3f s) [%s]\n", count / floorTime, floorTime,
                range(floorSeconds).c_str());
    std::printf("  plain prepared loop, one transaction:          %9.0f messages/s  (%.3f s) [%s]\n", count / plain, plain,
                range(plainSeconds).c_str());
    std::printf("  collectors manager, one source:                %9.0f messages/s  (%.3f s) [%s]\n"
                "    handed to the collectors after %.3f s, telemetry and track stores done after %.3f s\n",
                count / managed, managed, range(managerSeconds).c_str(), median(handOverSeconds),
                median(shutdownSeconds));
    std::printf("  ratio manager / floor:                         %9.3f\n", floorTime / managed);
    std::printf("  ratio manager / plain:                         %9.3f\n", plain / managed);
    if (!multiRowSeconds.empty()) {
        const double multiRow = median(multiRowSeconds);
        std::printf("  plain multi-row INSERT, batches of %zu:       %9.0f messages/s  (%.3f s) [%s]\n", storeBatch,
                    count / multiRow, multiRow, range(multiRowSeconds).c_str());
        std::printf("  ratio manager / multi-row floor:               %9.3f\n", multiRow / managed);
    }
    std::fflush(stdout);
}

std::string writeLogSettings(const std::filesystem::path& folder)
{
    const std::string path = (folder / "bench.log.ini").string();
    std::ofstream file(path, std::ios::trunc);
    file << "[Sinks.File]\n"
            "Destination=TextFile\n"
            "FileName=\""
         << (folder / "bench.log").string()
         << "\"\n"
            "AutoFlush=true\n"
            "Filter=\"%Severity% >= INFO\"\n"
            "Format=\"[%TimeStamp%] [%Severity%] %Message%\"\n";
    return path;
}

std::optional<Options> parseOptions(const QStringList& arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--heap")) {
            options.heap = true;
            --i;
            continue;
        }
        if (i + 1 >= arguments.size()) {
            return std::nullopt;
        }
        const QString& name = arguments[i];
        const QString& value = arguments[i + 1];
        if (name == QLatin1String("--dialect")) {
            if (value == QLatin1String("sqlite")) {
                options.only = Dialect::Sqlite;
            } else if (value == QLatin1String("postgres")) {
                options.only = Dialect::Postgres;
            } else {
                return std::nullopt;
            }
            continue;
        }
        bool ok = false;
        const int number = value.toInt(&ok);
        if (!ok || number <= 0) {
            return std::nullopt;
        }
        if (name == QLatin1String("--messages")) {
            options.messages = number;
        } else if (name == QLatin1String("--rounds")) {
            options.rounds = number;
        } else {
            return std::nullopt;
        }
    }
    // The growth is read from two halves after the first rounds.
    if (options.heap && options.rounds < 4) {
        return std::nullopt;
    }
    return options;
}

} // namespace feed_collect_bench

int main(int argc, char** argv)
{
    using namespace feed_collect_bench;
    QCoreApplication application(argc, argv);
    // Every source gets its preview pipeline, which needs GStreamer as in the service.
    zef::gst::gstInit(argc, argv);
    const auto options = parseOptions(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr,
                     "usage: feed_collect_bench [--messages <n>] [--rounds <n>] [--dialect sqlite|postgres] "
                     "[--heap]\n");
        return 2;
    }
    try {
        const RuntimeTree tree;
        const appkit::logger::Log2 log(writeLogSettings(tree.root()));
        const RunLog runLog;
        // Each dialect asked for in turn; PostgreSQL only where the environment names a server.
        const auto eachDialect = [&](const std::function<void(Dialect, const std::optional<DbSettings::PostgreSQL>&)>& run) {
            if (!options->only || *options->only == Dialect::Sqlite) {
                run(Dialect::Sqlite, std::nullopt);
            }
            if (!options->only || *options->only == Dialect::Postgres) {
                if (const auto postgres = postgresSettings()) {
                    run(Dialect::Postgres, postgres);
                } else {
                    std::printf("PostgreSQL skipped: QEL_TEST_PG_HOST, _PORT, _DB and _USER are not all set\n");
                }
            }
        };
        if (options->heap) {
            eachDialect([&](Dialect dialect, const std::optional<DbSettings::PostgreSQL>& postgres) {
                runHeapDialect(tree, dialect, postgres, *options, runLog);
            });
            return 0;
        }
        const Feed feed = makeFeed(options->messages);
        std::printf("feed: %d track updates, %d track removals, %d telemetry values, %d other messages\n",
                    feed.trackUpdates, feed.trackRemovals, feed.telemetries, feed.others);
        std::vector<double> bare;
        for (int round = 0; round < options->rounds; ++round) {
            bare.push_back(runBareClient(feed));
        }
        std::printf("feed alone, fake to a bare QWebSocket client that parses each (reference): %.0f messages/s (%.3f s)\n",
                    static_cast<double>(feed.texts.size()) / bench_support::median(bare), bench_support::median(bare));
        eachDialect([&](Dialect dialect, const std::optional<DbSettings::PostgreSQL>& postgres) {
            runDialect(tree, dialect, postgres, feed, *options, runLog);
        });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "feed_collect_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
