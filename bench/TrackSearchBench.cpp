// A typical track search (one device, a day, two object classes, a geo zone, the first page of 200 and the count
// of every match) through the track archive, against the same two statements with the same binds run by a plain
// prepared forward-only QSqlQuery on the same connection. The texts come from the view's own functions and the
// binds from its own binding function, so that both sides run exactly the same SQL. The plain side reads every
// column of every row; the archive also folds the rows into tracks, which is what it costs on top.
//
// The archive is seeded with N tracks of 50 points, 3 alarm and 3 classification events (4 devices, 4 classes,
// 5 places, spread evenly over 5 days): through the track archive on SQLite, by the server itself on PostgreSQL,
// checked by reading tracks back through the archive. One track in 50 matches the search on both dialects (SQLite
// tests the zone by its connection's own function). SQLite runs on a file in TMPDIR; PostgreSQL on the server that
// QEL_TEST_PG_HOST, _PORT, _DB, _USER and _PASSWORD name (its tables in the schema "qel_archive" are emptied), or
// is skipped. On PostgreSQL the plans of both statements (EXPLAIN ANALYZE) are printed once.
//
// Then one stored track at the live tracks' points bound (72,000 points, two hours at 10 Hz, alarms at some of its
// points' times) as the operators' default search ({}: the first page of 200) finds it: the track provider with the
// default answer bound, which counts the page first, and the JSON text of the answer as the API writes it, against
// the plainest reading of the same rows (the count, then the track's points, alarms and classifications through
// forward-only queries that read every value) and, beside, the view's ranking select with the count as the page was
// read before. The answer's text is first checked against the text of the converters' JSON tree, byte for byte. It
// prints the heap that answer holds at its largest per point (glibc's count of bytes in use), then the time and the
// peak resident size (VmHWM, reset before) of 16 default searches at once, on 16 threads as the data provider runs
// them. "--bound-track-only" runs this part alone.
//
// "--tracks" takes one archive size or several ("10000,100000"). Two untimed searches of each side warm the heap and
// the caches before the timed rounds (7, or three once a dialect's timed runs took 30 s).

#include "qttypes/QtGlobals.h"
#include "BenchRun.h"
#include "TrackBenchSupport.h"

#include "archivecore/dao/psql/PsqlAllTracksView.h"
#include "archivecore/server/TrackAnswerJson.h"
#include "archivecore/tracks/TrackCollector.h"
#include "archivecore/tracks/TrackProvider.h"
#include "core/archive/TrackFilterVsJson.h"
#include "core/archive/TracksInfoVsJson.h"
#include "archivecore/server/RequestListBounds.h"
#include "archivecore/dao/sqlite/SqliteAllTracksView.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGeoPolygon>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlRecord>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <thread>
#include <limits>
#include <utility>

namespace {

using namespace track_bench;
using qel::archive::core::TrackFilter;
using qelcore::ObjectClass;

const QDateTime T0(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC);
constexpr int days = 5;
constexpr int seedBatch = 500;
const QString searchedDevice = QStringLiteral("radar-1");

constexpr int warmRounds = 2;

struct Options
{
    std::vector<int> trackCounts{10000};
    int rounds = 7;
    // Without "--rounds" a slow search stops after three rounds once the timed runs of a dialect took this long.
    bool roundsGiven = false;
    bool sqlite = true;
    bool postgres = true;
    double budgetSeconds = 30;
    bool boundTrackOnly = false;
};

const std::vector<QGeoCoordinate>& places()
{
    // The first four lie in the searched zone.
    static const std::vector<QGeoCoordinate> all{{55.0, 37.0}, {55.1, 37.0}, {55.0, 37.1}, {55.1, 37.1}, {56.0, 38.0}};
    return all;
}

// Device, class and place vary independently; the tracks follow each other evenly over the days.
TrackShape shapeOf(int index, int trackCount)
{
    static const ObjectClass::Value classes[] = {ObjectClass::DRONE, ObjectClass::CAR, ObjectClass::TRUCK,
                                                 ObjectClass::HUMAN};
    const long long spacingMs = static_cast<long long>(days) * 86400 * 1000 / trackCount;
    TrackShape shape;
    shape.device = QStringLiteral("radar-%1").arg(index % 4);
    shape.objectClass = classes[(index / 4) % 4];
    shape.start = T0.addMSecs(spacingMs * index);
    shape.where = places()[static_cast<std::size_t>((index / 16) % 5)];
    return shape;
}

TrackFilter searchFilter()
{
    TrackFilter filter;
    filter.deviceIds = {searchedDevice};
    filter.objectClasses = {ObjectClass::DRONE, ObjectClass::CAR};
    filter.minTimestamp = T0.addDays(1);
    filter.maxTimestamp = T0.addDays(2).addMSecs(-1);
    filter.geoZones = {qel::geo::core::BlankZone(
        QGeoPolygon({{54.95, 36.95}, {54.95, 37.2}, {55.2, 37.2}, {55.2, 36.95}}), Qt::red)};
    filter.offset = 0;
    filter.count = 200;
    return filter;
}

// The API's bound of a list of "provider/find_tracks".
int listBound(const char* key)
{
    for (const auto& bound : qel::archive::server::requestListBounds()) {
        if (std::string(bound.method) == "provider/find_tracks" && std::string(bound.keyPath) == key) {
            return bound.maxLength;
        }
    }
    throw Failure(std::string("no bound for ") + key);
}

// The rectangle of the search zone with corners along its edges; the same area whatever their number.
QGeoPolygon rectangle(double south, double west, double north, double east, int cornersPerEdge)
{
    QList<QGeoCoordinate> corners;
    for (int i = 0; i < cornersPerEdge; ++i) {
        corners << QGeoCoordinate(south, west + (east - west) * i / cornersPerEdge);
    }
    for (int i = 0; i < cornersPerEdge; ++i) {
        corners << QGeoCoordinate(south + (north - south) * i / cornersPerEdge, east);
    }
    for (int i = 0; i < cornersPerEdge; ++i) {
        corners << QGeoCoordinate(north, east - (east - west) * i / cornersPerEdge);
    }
    for (int i = 0; i < cornersPerEdge; ++i) {
        corners << QGeoCoordinate(north - (north - south) * i / cornersPerEdge, west);
    }
    return QGeoPolygon(corners);
}

// The typical search with every list of the filter at the length (at most its bound), and the conditions of the
// lists it does not use matching every seeded track: the extra entries name nothing stored, so the matches are
// those of the typical search.
TrackFilter longListFilter(int length)
{
    TrackFilter filter = searchFilter();
    const auto upTo = [length](const char* key) { return std::min(length, listBound(key)); };
    for (int i = 1; i < upTo("device_ids"); ++i) {
        filter.deviceIds.push_back(QStringLiteral("nobody-%1").arg(i));
    }
    while (static_cast<int>(filter.objectClasses.size()) < upTo("object_classes")) {
        filter.objectClasses.push_back(ObjectClass::SHIP);
    }
    filter.alarmLevels = {qelcore::AlarmLevel::HIGH};
    while (static_cast<int>(filter.alarmLevels.size()) < upTo("alarm_levels")) {
        filter.alarmLevels.push_back(qelcore::AlarmLevel::CRITICAL);
    }
    filter.classificationSources = {qelcore::DeviceUnitType::RADAR};
    while (static_cast<int>(filter.classificationSources.size()) < upTo("classification_sources")) {
        filter.classificationSources.push_back(qelcore::DeviceUnitType::OPERATOR);
    }
    filter.confirmationMarks = {qelcore::ConfirmationMark::UNPROCESSED};
    while (static_cast<int>(filter.confirmationMarks.size()) < upTo("confirmation_marks")) {
        filter.confirmationMarks.push_back(qelcore::ConfirmationMark::REJECTED);
    }
    const int cornersPerEdge = std::max(1, upTo("geo_zones > * > area") / 4);
    filter.geoZones = {qel::geo::core::BlankZone(rectangle(54.95, 36.95, 55.2, 37.2, cornersPerEdge), Qt::red)};
    for (int i = 1; i < upTo("geo_zones"); ++i) {
        const double south = 10.0 + i;
        filter.geoZones.push_back(
            qel::geo::core::BlankZone(rectangle(south, 10.0, south + 0.1, 10.1, cornersPerEdge), Qt::red));
    }
    return filter;
}

// The matches the seed holds, worked out from the shapes (on SQLite the zone sets no condition).
int expectedMatches(int trackCount, const TrackFilter& filter)
{
    int matches = 0;
    for (int index = 0; index < trackCount; ++index) {
        const TrackShape shape = shapeOf(index, trackCount);
        const bool classMatches = shape.objectClass == ObjectClass::DRONE || shape.objectClass == ObjectClass::CAR;
        const bool inZone = shape.where.latitude() < 55.5;
        if (shape.device == searchedDevice && classMatches && inZone && shape.start >= *filter.minTimestamp
            && shape.start <= *filter.maxTimestamp) {
            ++matches;
        }
    }
    return matches;
}

// On PostgreSQL the archive stores a track in some ten milliseconds, too slow for a seed of 100,000: the server
// makes the same rows as makeTrack and shapeOf (with the column ids given), and seed reads one track back through
// the archive to show that they are the rows it writes. Every number in the texts is the program's own.
void seedPostgres(const Store& store, int trackCount)
{
    const long long spacingMs = static_cast<long long>(days) * 86400 * 1000 / trackCount;
    const QString classes = QStringLiteral("ARRAY['%1', '%2', '%3', '%4']")
                                .arg(ObjectClass::toString(ObjectClass::DRONE),
                                     ObjectClass::toString(ObjectClass::CAR),
                                     ObjectClass::toString(ObjectClass::TRUCK),
                                     ObjectClass::toString(ObjectClass::HUMAN));
    const QString classValues = QStringLiteral("ARRAY[%1, %2, %3, %4]")
                                    .arg(ObjectClass::DRONE)
                                    .arg(ObjectClass::CAR)
                                    .arg(ObjectClass::TRUCK)
                                    .arg(ObjectClass::HUMAN);
    const auto level = [](qelcore::AlarmLevel::Value value) {
        return QLatin1Char('\'') + qelcore::AlarmLevel::toString(value) + QLatin1Char('\'');
    };
    // g is the track's index, i the point's.
    const QString tracks = QStringLiteral("FROM generate_series(0, %1) g").arg(trackCount - 1);
    const QString start =
        QStringLiteral("(TIMESTAMP '%1' + (g * %2::bigint) * INTERVAL '1 millisecond')")
            .arg(T0.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
            .arg(spacingMs);
    const QString place = QStringLiteral("(ARRAY[55.0, 55.1, 55.0, 55.1, 56.0]::float8[])[(g / 16) % 5 + 1]");
    const QString placeLongitude = QStringLiteral("(ARRAY[37.0, 37.0, 37.1, 37.1, 38.0]::float8[])[(g / 16) % 5 + 1]");
    const QString latitude = place + QStringLiteral(" + 0.0001::float8 * i");
    const QString longitude = placeLongitude + QStringLiteral(" + 0.0001::float8 * i");
    const QStringList statements{
        QStringLiteral("INSERT INTO qel_archive.track_ids ( track_id, source, unique_id, unit, device ) "
                       "SELECT g + 1, 1, 'track-' || g, 'unit-1', 'radar-' || (g % 4) ")
            + tracks,
        QStringLiteral("INSERT INTO qel_archive.tracks ( track_id, track_timestamp, object_class, priority_score, "
                       "level, confirmation_mark, track_duration ) "
                       "SELECT g + 1, %1, (%2)[(g / 4) % 4 + 1], g % 100, %3, %4, %5 ")
                .arg(start, classes, level(qelcore::AlarmLevel::HIGH))
                .arg(static_cast<int>(qelcore::ConfirmationMark::UNPROCESSED))
                .arg(pointsPerTrack - 1)
            + tracks,
        QStringLiteral("INSERT INTO qel_archive.points ( track_id, point_index, point_timestamp, latitude, longitude, "
                       "altitude, geometry_point, x, y, z, distance, range, azimuth, elevation, v_x, v_y, v_z, "
                       "v_radial, v_full, amplitude, rcs ) SELECT g + 1, i, %1 + i * INTERVAL '1 second', %2, %3, "
                       "100.0::float8 + i, st_makepoint(%3, %2), 10.0::float8 * i, 5.0::float8 * i, 1, "
                       "1000.0::float8 + i, 1000.0::float8 + i, 45, 2, 3, 4, 0, 2.5, 5, 0.75, 1.5 ")
                .arg(start, latitude, longitude)
            + tracks + QStringLiteral(", generate_series(0, %1) i").arg(pointsPerTrack - 1),
        QStringLiteral("INSERT INTO qel_archive.alarms ( track_id, alarm_timestamp, alarm_previous_level, "
                       "alarm_current_level, priority_score ) SELECT g + 1, %1 + k * 20 * INTERVAL '1 second', "
                       "(ARRAY[%2, %3, %4])[k + 1], (ARRAY[%3, %4, %3])[k + 1], 0.5::float8 + k ")
                .arg(start, level(qelcore::AlarmLevel::NONE), level(qelcore::AlarmLevel::MEDIUM),
                     level(qelcore::AlarmLevel::HIGH))
            + tracks + QStringLiteral(", generate_series(0, %1) k").arg(alarmsPerTrack - 1),
        QStringLiteral("INSERT INTO qel_archive.classifications ( track_id, object_class, unit_type, timestamp ) "
                       "SELECT g + 1, (%1)[(g / 4) % 4 + 1], (ARRAY[%2, %3, %4])[k + 1], "
                       "%5 + k * 24 * INTERVAL '1 second' ")
                .arg(classValues)
                .arg(qelcore::DeviceUnitType::RADAR)
                .arg(qelcore::DeviceUnitType::CAMERA)
                .arg(qelcore::DeviceUnitType::COMBINER)
                .arg(start)
            + tracks + QStringLiteral(", generate_series(0, %1) k").arg(classificationsPerTrack - 1),
        QStringLiteral("SELECT setval(pg_get_serial_sequence('qel_archive.track_ids', 'track_id'), %1)")
            .arg(trackCount),
    };
    QSqlDatabase connection = store.connection();
    if (!connection.transaction()) {
        throw Failure("seed: no transaction");
    }
    for (const QString& statement : statements) {
        QSqlQuery query(connection);
        if (!query.exec(statement)) {
            queryFailed("seed", query);
        }
    }
    if (!connection.commit()) {
        throw Failure("seed: not committed");
    }
}

void seed(const Store& store, int trackCount)
{
    if (store.dialect == Dialect::Sqlite) {
        for (int first = 0; first < trackCount; first += seedBatch) {
            QList<qelcore::Track> batch;
            for (int index = first; index < std::min(trackCount, first + seedBatch); ++index) {
                batch << makeTrack(index, shapeOf(index, trackCount));
            }
            store.archive->insert(batch);
        }
    } else {
        seedPostgres(store, trackCount);
    }
    if (store.rowCount("tracks") != trackCount || store.rowCount("points") != 1LL * trackCount * pointsPerTrack) {
        throw Failure("the seed was not stored whole");
    }
    for (const int probe : {0, trackCount / 3, trackCount - 1}) {
        qelcore::Track expected = makeTrack(probe, shapeOf(probe, trackCount));
        // A single track is read without its classification events.
        expected.classEvents.clear();
        const auto stored = store.archive->find(expected.id).track;
        if (!stored || *stored != expected) {
            throw Failure("the seeded track " + std::to_string(probe) + " reads back otherwise");
        }
    }
    // The tables only: ANALYZE of the whole database would warn about every shared catalogue.
    for (const char* table : {"track_ids", "tracks", "points", "alarms", "classifications"}) {
        QSqlQuery query(store.connection());
        if (!query.exec(QStringLiteral("ANALYZE ") + fromUtf8(store.table(table)))) {
            queryFailed("analyze", query);
        }
    }
}

// Keeps the binds of the view's binding function in their order, in the form the dialect's statements give them
// to Qt; the names are the connection's own.
class BindRecorder : public qel::db::SqlStatement
{
public:
    BindRecorder(Dialect dialect, std::unique_ptr<qel::db::SqlStatement> names)
        : m_dialect(dialect)
        , m_names(std::move(names))
    {
    }

    std::vector<std::pair<QString, QVariant>> binds;

    std::unique_ptr<qel::db::SelectResult> runSelect(const std::string&) override
    {
        throw Failure("the recorder runs nothing");
    }
    bool execute(const std::string&) override
    {
        return false;
    }
    bool executeScripts(const std::vector<std::string>&) override
    {
        return false;
    }
    bool prepare(const std::string&) override
    {
        return false;
    }
    bool execute() override
    {
        return false;
    }
    std::unique_ptr<qel::db::SelectResult> runSelect() override
    {
        throw Failure("the recorder runs nothing");
    }
    std::string toBindName(const std::string& name) const override
    {
        return m_names->toBindName(name);
    }
    std::vector<std::string> toBindNames(const std::string& name, int count) const override
    {
        return m_names->toBindNames(name, count);
    }
    void bind(const std::string& name, const std::string& value) override
    {
        keep(name, fromUtf8(value));
    }
    void bind(const std::string& name, const QString& value) override
    {
        keep(name, value);
    }
    void bind(const std::string& name, const QDateTime& value) override
    {
        keep(name, m_dialect == Dialect::Sqlite ? QVariant(value.toUTC().toString(Qt::ISODateWithMs))
                                                : QVariant(value.toTimeSpec(Qt::UTC)));
    }
    void bind(const std::string& name, int value) override
    {
        keep(name, value);
    }
    void bind(const std::string& name, long long value) override
    {
        keep(name, value);
    }
    void bind(const std::string& name, double value) override
    {
        keep(name, value);
    }
    void bind(const std::string& name, const QByteArray& value) override
    {
        keep(name, value);
    }
    std::optional<int> rowsAffected() const override
    {
        return std::nullopt;
    }
    std::optional<long long> lastInsertId() const override
    {
        return std::nullopt;
    }

private:
    void keep(const std::string& name, const QVariant& value)
    {
        binds.emplace_back(fromUtf8(name), value);
    }

    Dialect m_dialect;
    std::unique_ptr<qel::db::SqlStatement> m_names;
};

// The view's own text functions, reached from outside.
template <class View>
class ViewTexts : public View
{
public:
    using View::View;

    std::string page(const typename View::BindNames& names, const TrackFilter& filter) const
    {
        return this->prepareSelectQuery(this->makeSearchFilter(names, filter),
                                        this->makeClassificationColumns(filter.classificationCount),
                                        this->makeOrderSqlStatement(), this->makeFilterPosition(names, filter));
    }
    std::string count(const typename View::BindNames& names, const TrackFilter& filter) const
    {
        return this->prepareCountQuery(this->makeSearchFilter(names, filter));
    }
};

// The two statements of the search with their binds, as the archive makes them.
struct Search
{
    QString pageSql;
    QString countSql;
    std::vector<std::pair<QString, QVariant>> binds;
};

template <class View>
Search makeSearch(const Store& store, const TrackFilter& filter)
{
    const ViewTexts<View> view(store.db.get());
    BindRecorder recorder(store.dialect, store.db->createStatement());
    const auto names = View::makeBindNames(recorder, filter);
    view.bindValues(recorder, names, filter);
    return {fromUtf8(view.page(names, filter)), fromUtf8(view.count(names, filter)), std::move(recorder.binds)};
}

Search makeSearch(const Store& store, const TrackFilter& filter)
{
    return store.dialect == Dialect::Sqlite ? makeSearch<dao::sqlite::SqliteAllTracksView>(store, filter)
                                            : makeSearch<dao::psql::PsqlAllTracksView>(store, filter);
}

void bindAll(QSqlQuery& query, const Search& search)
{
    for (const auto& [name, value] : search.binds) {
        query.bindValue(name, value);
    }
}

struct PlainAnswer
{
    int count = 0;
    int tracks = 0;
    int rows = 0;
};

// The search's count by a plain forward-only prepared query.
int plainCount(const Store& store, const Search& search)
{
    QSqlQuery query(store.connection());
    query.setForwardOnly(true);
    if (!query.prepare(search.countSql)) {
        queryFailed("prepare the count", query);
    }
    bindAll(query, search);
    if (!query.exec() || !query.next()) {
        queryFailed("count", query);
    }
    return query.value(0).toInt();
}

// The plainest prepared queries: prepare, bind, execute, read every value.
PlainAnswer plainSearch(const Store& store, const Search& search)
{
    PlainAnswer answer;
    answer.count = plainCount(store, search);
    QSqlQuery query(store.connection());
    // Read once, forward: the driver keeps no copy of the rows.
    query.setForwardOnly(true);
    if (!query.prepare(search.pageSql)) {
        queryFailed("prepare the page", query);
    }
    bindAll(query, search);
    if (!query.exec()) {
        queryFailed("page", query);
    }
    QSet<int> tracks;
    const int columns = query.record().count();
    while (query.next()) {
        ++answer.rows;
        tracks.insert(query.value(0).toInt());
        for (int column = 1; column < columns; ++column) {
            query.value(column);
        }
    }
    answer.tracks = tracks.size();
    return answer;
}

// Qt runs a prepared PostgreSQL text as PREPARE ... AS with $n markers and EXECUTE with the bound values as
// literals; the plan is that of the same EXECUTE.
void printPlan(const Store& store, const Search& search, const QString& statement, const char* name)
{
    QSqlDatabase connection = store.connection();
    const QRegularExpression placeholder(QStringLiteral("(?<!:):([A-Za-z_][A-Za-z0-9_]*)"));
    QString sql;
    QStringList values;
    int last = 0;
    auto matches = placeholder.globalMatch(statement);
    while (matches.hasNext()) {
        const auto match = matches.next();
        const QString name = QLatin1Char(':') + match.captured(1);
        auto bound = std::find_if(search.binds.rbegin(), search.binds.rend(),
                                  [&name](const auto& bind) { return bind.first == name; });
        if (bound == search.binds.rend()) {
            throw Failure("no value for " + name.toStdString());
        }
        QSqlField field(QString(), bound->second.type());
        field.setValue(bound->second);
        values << connection.driver()->formatValue(field);
        sql += statement.mid(last, match.capturedStart() - last) + QStringLiteral("$%1").arg(values.size());
        last = match.capturedEnd();
    }
    sql += statement.mid(last);
    QSqlQuery query(connection);
    if (!query.exec(QStringLiteral("PREPARE track_search_plan AS ") + sql)) {
        queryFailed("prepare the plan", query);
    }
    const bool explained = query.exec(QStringLiteral("EXPLAIN ANALYZE EXECUTE track_search_plan (")
                                      + values.join(QStringLiteral(", ")) + QStringLiteral(")"));
    const QString error = query.lastError().text();
    std::printf("postgres  plan of the %s statement (EXPLAIN ANALYZE):\n", name);
    while (explained && query.next()) {
        std::printf("    %s\n", query.value(0).toString().toUtf8().constData());
    }
    QSqlQuery deallocate(connection);
    deallocate.exec(QStringLiteral("DEALLOCATE track_search_plan"));
    if (!explained) {
        throw Failure("explain: " + error.toStdString());
    }
}

double secondsOf(const std::function<void()>& work)
{
    const auto begin = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    return elapsed.count();
}

// Runs both, each going first in every other round, so that neither always finds the caches the other warmed.
void inTurn(int round, const std::function<void()>& first, const std::function<void()>& second)
{
    if (round % 2 == 0) {
        first();
        second();
    } else {
        second();
        first();
    }
}

// The search with every list at the API's bound against the same search with lists of 10: a list is one bound
// value, so its length should cost the statement little.
void measureLongLists(const Store& store, int trackCount, const Options& options, int expected)
{
    const char* name = dialectName(store.dialect);
    const TrackFilter ten = longListFilter(10);
    const TrackFilter atBound = longListFilter(std::numeric_limits<int>::max());
    for (const TrackFilter* filter : {&ten, &atBound}) {
        const auto found = store.archive->find(*filter);
        if (found.allTracksCount != expected) {
            throw Failure(std::string(name) + ": the long-list search found " + std::to_string(found.allTracksCount)
                          + " tracks, " + std::to_string(expected) + " expected");
        }
    }
    std::vector<double> tenSeconds;
    std::vector<double> boundSeconds;
    for (int round = 0; round < std::max(options.rounds, 3); ++round) {
        const auto tenRun = [&] { tenSeconds.push_back(secondsOf([&] { store.archive->find(ten); })); };
        const auto boundRun = [&] { boundSeconds.push_back(secondsOf([&] { store.archive->find(atBound); })); };
        inTurn(round, tenRun, boundRun);
    }
    const double tenMedian = median(tenSeconds);
    const double boundMedian = median(boundSeconds);
    std::printf("%-8s  %d tracks  lists at their bounds (%zu device ids, %zu classes, %zu zones of %d corners): "
                "%.2f ms  lists of 10: %.2f ms  bound/10 time %.3f\n",
                name, trackCount, atBound.deviceIds.size(), atBound.objectClasses.size(), atBound.geoZones.size(),
                atBound.geoZones.front().area().size(), boundMedian * 1000, tenMedian * 1000, boundMedian / tenMedian);
    std::fflush(stdout);
}

double heapInUseMiB()
{
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// A line of /proc/self/status in MiB ("VmRSS", "VmHWM").
double statusMiB(const char* key)
{
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (!file) {
        return 0;
    }
    char line[256];
    double kib = 0;
    const std::size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, key, length) == 0 && line[length] == ':') {
            kib = std::atof(line + length + 1);
        }
    }
    std::fclose(file);
    return kib / 1024.0;
}

// The peak resident size counts from now on.
void resetPeakResident()
{
    if (std::FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", file);
        std::fclose(file);
    }
}

// The answer's text as the tree of Qt's JSON made it before: the converters' objects, written once.
QByteArray treeAnswerText(qel::archive::core::TracksInfo info)
{
    QJsonArray tracks;
    while (!info.tracks.isEmpty()) {
        tracks.append(qel::archive::server::trackJson(info.tracks.first()));
        info.tracks.removeFirst();
    }
    QJsonObject object = ToJsonConverter<qel::archive::core::TracksInfo>::convert(info).toObject();
    object.insert(QStringLiteral("tracks"), tracks);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The best plain reading of the same page: the count, the page's track ids, then the rows of those tracks'
// points, alarms and classifications by the tracks' index, every value read, through forward-only queries.
int plainTrackRows(const Store& store, const Search& search)
{
    plainCount(store, search);
    std::vector<int> ids;
    {
        QSqlQuery query(store.connection());
        query.setForwardOnly(true);
        if (!query.exec(QStringLiteral("SELECT track_id FROM ") + fromUtf8(store.table("tracks"))
                        + QStringLiteral(" ORDER BY track_timestamp DESC, track_id LIMIT 200"))) {
            queryFailed("page ids", query);
        }
        while (query.next()) {
            ids.push_back(query.value(0).toInt());
        }
    }
    int rows = 0;
    const auto readAll = [&store](const QString& sql) {
        QSqlQuery query(store.connection());
        query.setForwardOnly(true);
        if (!query.exec(sql)) {
            queryFailed("plain read", query);
        }
        const int columns = query.record().count();
        int count = 0;
        while (query.next()) {
            for (int column = 0; column < columns; ++column) {
                query.value(column);
            }
            ++count;
        }
        return count;
    };
    for (const int id : ids) {
        const QString where = QStringLiteral(" WHERE track_id = %1").arg(id);
        // The columns of a point's answer (not PostgreSQL's geometry).
        rows += readAll(QStringLiteral("SELECT track_id, point_index, point_timestamp, latitude, longitude, altitude, "
                                       "x, y, z, distance, range, azimuth, elevation, v_x, v_y, v_z, v_radial, "
                                       "v_full, amplitude, rcs FROM ")
                        + fromUtf8(store.table("points")) + where
                        + QStringLiteral(" ORDER BY point_index"));
        readAll(QStringLiteral("SELECT * FROM ") + fromUtf8(store.table("alarms")) + where);
        readAll(QStringLiteral("SELECT * FROM ") + fromUtf8(store.table("classifications")) + where);
    }
    return rows;
}

// One track at the points bound, found by the default search: the provider's answer and its JSON against the plain
// statements, and the heap per point at the answer's largest; then 16 such searches at once.
void measureBoundTrack(const Store& store, const Options& options)
{
    const char* name = dialectName(store.dialect);
    store.archive->clear();
    const int points = static_cast<int>(qel::archive::tracks::LiveTrackBounds{}.pointsPerTrack);
    qelcore::Track track = makeTrack(0, TrackShape{searchedDevice, qelcore::ObjectClass::DRONE, T0, {55.0, 37.0}});
    const qelcore::TrackPoint first = track.points.first();
    track.points.clear();
    for (int i = 0; i < points; ++i) {
        qelcore::TrackPoint point = first;
        point.timestamp = T0.addMSecs(100LL * i);
        point.coord = QGeoCoordinate(55.0 + 1e-6 * i, 37.0 + 1e-6 * i, 100.0 + 0.01 * i);
        point.geometry.distance = 1000.0 + 0.37 * i;
        point.velocity.vx = 12.5 - 1e-4 * i;
        track.points << point;
    }
    // Alarms and classifications along the track, the alarms at its points' times.
    track.alarmEvents.clear();
    track.classEvents.clear();
    for (int i = 0; i < points; i += 7200) {
        track.alarmEvents << qelcore::AlarmEvent{qelcore::AlarmLevel::NONE, qelcore::AlarmLevel::HIGH,
                                                 T0.addMSecs(100LL * i), 0.5 + i};
        track.classEvents << qelcore::ClassificationEvent{qelcore::ObjectClass::DRONE, qelcore::DeviceUnitType::RADAR,
                                                          T0.addMSecs(100LL * i + 50)};
    }
    const double seedSeconds = secondsOf([&] { store.archive->insert(QList<qelcore::Track>{track}); });
    track = {};
    const TrackFilter filter = FromJsonConverter<TrackFilter>::get(QJsonValue(QJsonObject()));
    const Search search = makeSearch(store, filter);
    const qel::archive::tracks::TrackProvider provider(store.provider.get());
    std::size_t answerBytes = 0;
    double heapBefore = 0;
    double heapLargest = 0;
    std::vector<double> readSeconds;
    std::vector<double> jsonSeconds;
    // As the API answers: the provider's page, written as text track by track.
    const auto answer = [&] {
        const auto begin = std::chrono::steady_clock::now();
        qel::archive::core::TracksInfo info = provider.getTracks(filter);
        const auto read = std::chrono::steady_clock::now();
        readSeconds.push_back(std::chrono::duration<double>(read - begin).count());
        heapLargest = std::max(heapLargest, heapInUseMiB());
        const std::string text = qel::archive::server::tracksAnswerText(std::move(info));
        heapLargest = std::max(heapLargest, heapInUseMiB());
        answerBytes = text.size();
        jsonSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - read).count());
    };
    const PlainAnswer plain = plainSearch(store, search);
    if (plain.rows != points || plain.tracks != 1) {
        throw Failure(std::string(name) + ": the bound track was not stored whole: " + std::to_string(plain.rows)
                      + " rows of " + std::to_string(plain.tracks) + " tracks");
    }
    {
        // The text is the one the tree of Qt's JSON gave, byte for byte.
        const std::string text = qel::archive::server::tracksAnswerText(provider.getTracks(filter));
        const QByteArray tree = treeAnswerText(provider.getTracks(filter));
        if (text != tree.toStdString()) {
            throw Failure(std::string(name) + ": the answer's text differs from that of the JSON tree");
        }
        if (plainTrackRows(store, search) != points) {
            throw Failure(std::string(name) + ": the plain read found another number of points");
        }
    }
    answer();
    readSeconds.clear();
    jsonSeconds.clear();
    std::vector<double> answerSeconds;
    std::vector<double> plainSeconds;
    std::vector<double> viewSeconds;
    std::vector<double> perPoint;
    for (int round = 0; round < std::max(3, std::min(options.rounds, 5)); ++round) {
        const auto answerRun = [&] {
            malloc_trim(0);
            heapBefore = heapInUseMiB();
            heapLargest = heapBefore;
            answerSeconds.push_back(secondsOf(answer));
            perPoint.push_back((heapLargest - heapBefore) * 1024.0 * 1024.0 / points);
        };
        const auto plainRun = [&] {
            plainSeconds.push_back(secondsOf([&] { plainTrackRows(store, search); }));
            viewSeconds.push_back(secondsOf([&] { plainSearch(store, search); }));
        };
        inTurn(round, answerRun, plainRun);
    }
    const double answerMedian = median(answerSeconds);
    const double plainMedian = median(plainSeconds);
    std::printf("%-8s  one track of %d points (seeded in %.1f s), default search: answer of %.1f MiB (counted, read "
                "and written as JSON) %.0f ms  plain statements (count, the track's rows) %.0f ms  ratio %.2f; "
                "heap at the answer's largest %.0f bytes a point\n",
                name, points, seedSeconds, static_cast<double>(answerBytes) / (1024.0 * 1024.0), answerMedian * 1000,
                plainMedian * 1000, answerMedian / plainMedian, median(perPoint));
    std::printf("%-8s  of the answer: counted and read into tracks %.0f ms, written as JSON %.0f ms; the view's "
                "ranking select and the count, plain, %.0f ms (ratio of the answer to it %.2f)\n",
                name, median(readSeconds) * 1000, median(jsonSeconds) * 1000, median(viewSeconds) * 1000,
                answerMedian / median(viewSeconds));
    std::fflush(stdout);

    // 16 default searches at once, each answered with the whole track, on threads as the data provider runs them.
    constexpr int clients = 16;
    malloc_trim(0);
    const double residentBefore = statusMiB("VmRSS");
    resetPeakResident();
    std::vector<std::size_t> sizes(clients, 0);
    std::vector<std::thread> threads;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            sizes[static_cast<std::size_t>(i)] =
                qel::archive::server::tracksAnswerText(provider.getTracks(filter)).size();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const double allSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const double residentPeak = statusMiB("VmHWM");
    for (const std::size_t size : sizes) {
        if (size != answerBytes) {
            throw Failure(std::string(name) + ": a search at once gave another answer");
        }
    }
    std::printf("%-8s  %d default searches at once over the track: all answered in %.0f ms (one alone %.0f ms, "
                "ratio %.2f); resident %.0f MiB before, %.0f MiB at the peak (%.0f MiB more, %.1f answers' text)\n",
                name, clients, allSeconds * 1000, answerMedian * 1000, allSeconds / answerMedian, residentBefore,
                residentPeak, residentPeak - residentBefore,
                (residentPeak - residentBefore) * 1024.0 * 1024.0 / static_cast<double>(answerBytes));
    std::fflush(stdout);
    store.archive->clear();
}

void runDialect(const Store& store, int trackCount, const Options& options)
{
    const char* name = dialectName(store.dialect);
    const TrackFilter filter = searchFilter();
    const double seedSeconds = secondsOf([&] { seed(store, trackCount); });
    const Search search = makeSearch(store, filter);

    // One untimed search of each side, and the answers compared.
    const auto found = store.archive->find(filter);
    const PlainAnswer plain = plainSearch(store, search);
    const int expected = expectedMatches(trackCount, filter);
    const int expectedPage = std::min(expected, *filter.count);
    if (found.allTracksCount != expected || plain.count != expected || found.tracks.size() != expectedPage
        || plain.tracks != expectedPage || plain.rows != expectedPage * pointsPerTrack) {
        throw Failure(std::string(name) + ": " + std::to_string(expected) + " matches expected, the archive found "
                      + std::to_string(found.allTracksCount) + " (page " + std::to_string(found.tracks.size())
                      + "), the plain queries " + std::to_string(plain.count) + " (page "
                      + std::to_string(plain.tracks) + ")");
    }
    if (store.dialect == Dialect::Postgres) {
        printPlan(store, search, search.countSql, "count");
        printPlan(store, search, search.pageSql, "page");
    }
    for (int round = 0; round < warmRounds; ++round) {
        store.archive->find(filter);
        plainSearch(store, search);
    }

    std::vector<double> archiveSeconds;
    std::vector<double> plainSeconds;
    double spent = 0;
    int rounds = 0;
    for (; rounds < options.rounds; ++rounds) {
        if (!options.roundsGiven && rounds >= 3 && spent > options.budgetSeconds) {
            break;
        }
        const int round = rounds;
        const auto archiveRun = [&] {
            archiveSeconds.push_back(secondsOf([&] { store.archive->find(filter); }));
        };
        const auto plainRun = [&] { plainSeconds.push_back(secondsOf([&] { plainSearch(store, search); })); };
        inTurn(round, archiveRun, plainRun);
        spent += archiveSeconds.back() + plainSeconds.back();
    }
    const double archiveMedian = median(archiveSeconds);
    const double plainMedian = median(plainSeconds);
    std::printf("%-8s  %d tracks (seeded in %.1f s)  %d matches, page of %d tracks (%d rows)  median of %d: "
                "archive %.2f ms  plain %.2f ms  archive/plain speed %.3f\n",
                name, trackCount, seedSeconds, expected, expectedPage, plain.rows, rounds,
                archiveMedian * 1000, plainMedian * 1000, plainMedian / archiveMedian);
    std::fflush(stdout);
    measureLongLists(store, trackCount, options, expected);
    store.archive->clear();
}

void runStore(const Store& store, const Options& options)
{
    if (!options.boundTrackOnly) {
        for (const int trackCount : options.trackCounts) {
            runDialect(store, trackCount, options);
        }
    }
    measureBoundTrack(store, options);
}

std::optional<Options> parseOptions(const QStringList& arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--bound-track-only")) {
            options.boundTrackOnly = true;
            --i;
            continue;
        }
        if (arguments[i] == QLatin1String("--dialect") && i + 1 < arguments.size()) {
            if (!readDialect(arguments[i + 1], options.sqlite, options.postgres)) {
                return std::nullopt;
            }
            continue;
        }
        if (arguments[i] == QLatin1String("--tracks") && i + 1 < arguments.size()) {
            options.trackCounts.clear();
            for (const QString& part : arguments[i + 1].split(QLatin1Char(','))) {
                bool ok = false;
                const int count = part.toInt(&ok);
                if (!ok || count <= 0) {
                    return std::nullopt;
                }
                options.trackCounts.push_back(count);
            }
            continue;
        }
        bool ok = false;
        const int value = i + 1 < arguments.size() ? arguments[i + 1].toInt(&ok) : 0;
        if (!ok || value <= 0) {
            return std::nullopt;
        }
        if (arguments[i] == QLatin1String("--rounds")) {
            options.rounds = value;
            options.roundsGiven = true;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    // As the service does first: the driver's timestamps are read against a zone named once.
    qt::nameLocalZone();
    QCoreApplication application(argc, argv);
    const auto options = parseOptions(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr,
                     "usage: track_search_bench [--tracks <n>[,<n>...]] [--rounds <n>] [--dialect sqlite|postgres] "
                     "[--bound-track-only]\n");
        return 2;
    }
    return bench_support::runLogged("track_search_bench", [&](const QTemporaryDir& folder) {
        std::printf("tracks of %d points, %d alarm and %d classification events\n", pointsPerTrack, alarmsPerTrack,
                    classificationsPerTrack);
        if (options->sqlite) {
            runStore(openSqlite(folder.filePath(QStringLiteral("archive.sqlite"))), *options);
        }
        if (options->postgres) {
            if (const auto postgres = openPostgres()) {
                runStore(*postgres, *options);
            }
        }
    });
}
