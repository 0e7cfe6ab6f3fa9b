#pragma once

// What the track archive's benchmarks share: one connection of either dialect with its table provider and track
// archive, the benchmark's tracks, the log set-up and a capture of the statement texts the tables prepare.

#include "BenchSupport.h"
#include "PgBenchSupport.h"

#include "archivecore/dao/TrackArchiveImpl.h"
#include "archivecore/dao/base/BaseTableProvider.h"
#include "archivecore/dao/psql/PsqlTableProvider.h"
#include "archivecore/dao/sqlite/SqliteTableProvider.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtpsql/QtPsqlDatabase.h"
#include "core/db/qtsqlite/QtSqliteDatabase.h"
#include "core/tracks/Track.h"
#include "log/Logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace track_bench {

namespace dao = qel::archive::dao;

enum class Dialect
{
    Sqlite,
    Postgres
};

inline const char* dialectName(Dialect dialect)
{
    return dialect == Dialect::Sqlite ? "sqlite" : "postgres";
}

struct Failure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Reads the value of "--dialect sqlite|postgres" into the two flags; false for any other value.
inline bool readDialect(const QString& value, bool& sqlite, bool& postgres)
{
    sqlite = value == QLatin1String("sqlite");
    postgres = value == QLatin1String("postgres");
    return sqlite || postgres;
}

inline QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

[[noreturn]] inline void queryFailed(const std::string& what, const QSqlQuery& query)
{
    throw Failure(what + ": " + query.lastError().text().toStdString());
}

// One connection with the archive's tables, views and track archive, as a session builds them.
struct Store
{
    Dialect dialect = Dialect::Sqlite;
    std::unique_ptr<qel::db::QtBaseDatabase> db;
    std::unique_ptr<dao::TableProvider> provider;
    std::unique_ptr<dao::TrackArchiveImpl> archive;

    QSqlDatabase connection() const
    {
        return QSqlDatabase::database(db->qtConnectionName(), false);
    }
    std::string table(const std::string& name) const
    {
        return dialect == Dialect::Postgres ? "qel_archive." + name : name;
    }
    // The form in which the dialect's statements bind a time.
    QVariant timeValue(const QDateTime& time) const
    {
        return dialect == Dialect::Sqlite ? QVariant(time.toUTC().toString(Qt::ISODateWithMs))
                                          : QVariant(time.toTimeSpec(Qt::UTC));
    }
    long long rowCount(const std::string& name) const
    {
        QSqlQuery query(connection());
        if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM ") + fromUtf8(table(name))) || !query.next()) {
            queryFailed("cannot count " + name, query);
        }
        return query.value(0).toLongLong();
    }
};

// The tables are made where missing; `emptied` also deletes every track.
inline void prepareStore(Store& store, bool emptied = true)
{
    if (store.dialect == Dialect::Sqlite) {
        store.provider = std::make_unique<dao::sqlite::SqliteTableProvider>(store.db.get());
    } else {
        store.provider = std::make_unique<dao::psql::PsqlTableProvider>(store.db.get());
    }
    // Each dialect is another database: the steps a process runs once run again for it.
    dao::base::BaseTableProvider::resetProcessSteps();
    if (!store.provider->initMetaTables() || !store.provider->initDataTables() || !store.provider->initViews()) {
        throw Failure(std::string("cannot prepare the ") + dialectName(store.dialect) + " tables");
    }
    store.archive = std::make_unique<dao::TrackArchiveImpl>(store.provider.get());
    if (emptied) {
        store.archive->clear();
    }
}

// A fresh file, or with `fresh` false the file as it is.
inline Store openSqlite(const QString& path, bool fresh = true)
{
    if (fresh) {
        QFile::remove(path);
    }
    auto db = std::make_unique<qel::db::QtSqliteDatabase>("DB for bench", zef::net::StableLinkPolicySettings{},
                                                          nullptr);
    db->setupConnection(path.toStdString());
    if (!db->syncConnect()) {
        throw Failure("cannot open the SQLite file: " + db->databaseError());
    }
    Store store;
    store.dialect = Dialect::Sqlite;
    store.db = std::move(db);
    prepareStore(store, fresh);
    return store;
}

// With `emptied` false the stored tracks stay.
inline std::optional<Store> openPostgres(bool emptied = true)
{
    auto db = bench_support::connectTestPostgres();
    if (!db) {
        return std::nullopt;
    }
    {
        // The tables' creation statements would each note that the table is there.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        db->createStatement()->execute("SET client_min_messages = warning");
    }
    Store store;
    store.dialect = Dialect::Postgres;
    store.db = std::move(db);
    prepareStore(store, emptied);
    return store;
}

// The shape of every benchmark track.
constexpr int pointsPerTrack = 50;
constexpr int alarmsPerTrack = 3;
constexpr int classificationsPerTrack = 3;

struct TrackShape
{
    QString device;
    qelcore::ObjectClass::Value objectClass = qelcore::ObjectClass::DRONE;
    QDateTime start;
    QGeoCoordinate where;
};

// Points a second apart moving north-east from the place; alarm and classification events at points of the track.
inline qelcore::Track makeTrack(int index, const TrackShape& shape)
{
    qelcore::Track track;
    track.id = {1, QStringLiteral("track-%1").arg(index), QStringLiteral("unit-1"), shape.device};
    track.objectClass = shape.objectClass;
    track.priorityScore = index % 100;
    track.alarmLevel = qelcore::AlarmLevel::HIGH;
    for (int i = 0; i < pointsPerTrack; ++i) {
        qelcore::TrackPoint point;
        point.timestamp = shape.start.addSecs(i);
        point.coord = QGeoCoordinate(shape.where.latitude() + 0.0001 * i, shape.where.longitude() + 0.0001 * i,
                                     100.0 + i);
        point.geometry = {10.0 * i, 5.0 * i, 1.0, 1000.0 + i, 1000.0 + i, 45.0, 2.0};
        point.velocity = {3.0, 4.0, 0.0, 2.5, 5.0};
        point.meter = {0.75, 1.5};
        track.points << point;
    }
    const qelcore::AlarmLevel::Value levels[alarmsPerTrack] = {qelcore::AlarmLevel::MEDIUM,
                                                               qelcore::AlarmLevel::HIGH, qelcore::AlarmLevel::MEDIUM};
    for (int i = 0; i < alarmsPerTrack; ++i) {
        const auto previous = i == 0 ? qelcore::AlarmLevel::NONE : levels[i - 1];
        track.alarmEvents << qelcore::AlarmEvent{previous, levels[i], track.points[i * 20].timestamp, 0.5 + i};
    }
    const qelcore::DeviceUnitType::Value units[classificationsPerTrack] = {
        qelcore::DeviceUnitType::RADAR, qelcore::DeviceUnitType::CAMERA, qelcore::DeviceUnitType::COMBINER};
    for (int i = 0; i < classificationsPerTrack; ++i) {
        track.classEvents << qelcore::ClassificationEvent{shape.objectClass, units[i],
                                                          track.points[i * 24].timestamp};
    }
    return track;
}

using bench_support::median;
using bench_support::writeLogSettings;

// While it lives, keeps the texts of the TRACE records "SQL query:" (every text a statement prepares or runs),
// in order. Costs every statement its TRACE records: used around single calls, never while timing.
class StatementTexts
{
public:
    StatementTexts()
        : m_stream(boost::make_shared<std::ostringstream>())
    {
        namespace logging = boost::log;
        auto backend = boost::make_shared<logging::sinks::text_ostream_backend>();
        backend->add_stream(m_stream);
        m_sink = boost::make_shared<Sink>(backend);
        m_sink->set_formatter(logging::expressions::stream << separator << logging::expressions::smessage);
        logging::core::get()->add_sink(m_sink);
        appkit::logger::updateSeverityThreshold();
    }
    ~StatementTexts()
    {
        boost::log::core::get()->remove_sink(m_sink);
        appkit::logger::updateSeverityThreshold();
    }
    StatementTexts(const StatementTexts&) = delete;
    StatementTexts& operator=(const StatementTexts&) = delete;

    std::vector<std::string> texts() const
    {
        m_sink->flush();
        const std::string all = m_stream->str();
        // The record holds the text on one line, escaped and cut at 1 KiB: the tables' texts are shorter and plain.
        const std::string marker = "SQL query: ";
        std::vector<std::string> found;
        std::size_t begin = 0;
        while ((begin = all.find(separator, begin)) != std::string::npos) {
            ++begin;
            const std::size_t end = std::min(all.find(separator, begin), all.size());
            std::string record = all.substr(begin, end - begin);
            while (!record.empty() && record.back() == '\n') {
                record.pop_back();
            }
            if (record.compare(0, marker.size(), marker) == 0) {
                found.push_back(record.substr(marker.size()));
            }
        }
        return found;
    }

private:
    using Sink = boost::log::sinks::synchronous_sink<boost::log::sinks::text_ostream_backend>;
    static constexpr char separator = '\x1e';

    boost::shared_ptr<std::ostringstream> m_stream;
    boost::shared_ptr<Sink> m_sink;
};

} // namespace track_bench
