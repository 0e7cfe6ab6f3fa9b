// Track ingest through the track archive (TrackArchive::insert of a batch, each track in its own transaction)
// against the same rows written by the plainest prepared-statement loop: per track one transaction, one QSqlQuery
// prepared per table and executed per row, with the texts the tables prepare (captured from their TRACE records
// "SQL query:" while the archive stores one track). On PostgreSQL also by multi-row INSERT ... VALUES of each
// track's points and events (for reference: the tables write one row per execution).
//
// The plain loop writes the identity row and reads its column id back, then the summary, points and events; the
// archive in addition looks the identity up before it writes it and counts the track's stored points, so that a
// grown track is appended: two more statements per track.
//
// SQLite runs on a file in TMPDIR; PostgreSQL on the server that QEL_TEST_PG_HOST, _PORT, _DB, _USER and
// _PASSWORD name (its tables in the schema "qel_archive" are emptied), or is skipped.

#include "TrackBenchSupport.h"

#include "log/Log2.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <numeric>

namespace {

using namespace track_bench;

const QDateTime T0(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC);
constexpr int batchSize = 100;

struct Options
{
    int tracks = 1000;
    int sqliteRounds = 5;
    int postgresRounds = 3;
};

using Batches = std::vector<QList<qelcore::Track>>;

Batches makeBatches(int trackCount)
{
    Batches batches;
    for (int first = 0; first < trackCount; first += batchSize) {
        QList<qelcore::Track> batch;
        for (int index = first; index < std::min(trackCount, first + batchSize); ++index) {
            TrackShape shape;
            shape.device = QStringLiteral("radar-%1").arg(index % 4);
            shape.start = T0.addSecs(10LL * index);
            shape.where = QGeoCoordinate(55.0 + 0.001 * (index % 100), 37.0);
            batch << makeTrack(index, shape);
        }
        batches.push_back(std::move(batch));
    }
    return batches;
}

// One insert text of a table: the columns with the placeholder each takes its value from (none for a column
// computed from others' placeholders, as the geometry from the coordinates).
struct InsertText
{
    QString sql;
    std::vector<std::pair<QString, QString>> columns; // column, placeholder or empty
    QString head;                                     // up to and without " VALUES "
    QString tuple;                                    // the row's "( ... )"
    bool plainTuple = false;                          // nothing follows the tuple
    // Resolved once for the writer's own column order (see Rows): the placeholder of each value, and for the
    // tuple's markers in their order the value each takes.
    std::vector<QString> placeholders;
    std::vector<std::size_t> markerValues;
};

// The items of a list at the top level of its brackets.
QStringList splitTopLevel(const QString& list)
{
    QStringList items;
    int depth = 0;
    QString item;
    for (const QChar c : list) {
        if (c == QLatin1Char('(')) {
            ++depth;
        } else if (c == QLatin1Char(')')) {
            --depth;
        }
        if (c == QLatin1Char(',') && depth == 0) {
            items << item.trimmed();
            item.clear();
        } else {
            item += c;
        }
    }
    items << item.trimmed();
    return items;
}

InsertText parseInsert(const std::string& text)
{
    InsertText insert;
    insert.sql = fromUtf8(text);
    const int values = insert.sql.indexOf(QStringLiteral(" VALUES "));
    const int columnsOpen = insert.sql.indexOf(QLatin1Char('('));
    const int columnsClose = insert.sql.indexOf(QLatin1Char(')'), columnsOpen);
    const int tupleOpen = insert.sql.indexOf(QLatin1Char('('), values);
    if (values < 0 || columnsOpen < 0 || columnsClose > values || tupleOpen < 0) {
        throw Failure("not an insert text: " + text);
    }
    int depth = 0;
    int tupleClose = tupleOpen;
    for (; tupleClose < insert.sql.size(); ++tupleClose) {
        depth += insert.sql[tupleClose] == QLatin1Char('(') ? 1 : insert.sql[tupleClose] == QLatin1Char(')') ? -1 : 0;
        if (depth == 0) {
            break;
        }
    }
    insert.head = insert.sql.left(values);
    insert.tuple = insert.sql.mid(tupleOpen, tupleClose - tupleOpen + 1);
    insert.plainTuple = insert.sql.mid(tupleClose + 1).trimmed().isEmpty();
    const QStringList columns = splitTopLevel(insert.sql.mid(columnsOpen + 1, columnsClose - columnsOpen - 1));
    const QStringList items = splitTopLevel(insert.tuple.mid(1, insert.tuple.size() - 2));
    if (columns.size() != items.size()) {
        throw Failure("columns and values differ in: " + text);
    }
    const QRegularExpression single(QStringLiteral("^:[A-Za-z_][A-Za-z0-9_]*$"));
    for (int i = 0; i < columns.size(); ++i) {
        insert.columns.emplace_back(columns[i], single.match(items[i]).hasMatch() ? items[i] : QString());
    }
    return insert;
}

// Binds by the writer's order of values: each value's placeholder, and the values of the tuple's markers.
void resolve(InsertText& text, const std::vector<QString>& order)
{
    for (const QString& column : order) {
        const auto entry = std::find_if(text.columns.begin(), text.columns.end(),
                                        [&column](const auto& each) { return each.first == column; });
        if (entry == text.columns.end() || entry->second.isEmpty()) {
            throw Failure("no placeholder for " + column.toStdString() + " in: " + text.sql.toStdString());
        }
        text.placeholders.push_back(entry->second);
    }
    const QRegularExpression placeholder(QStringLiteral(":[A-Za-z_][A-Za-z0-9_]*"));
    auto matches = placeholder.globalMatch(text.tuple);
    while (matches.hasNext()) {
        const QString name = matches.next().captured(0);
        const auto value = std::find(text.placeholders.begin(), text.placeholders.end(), name);
        if (value == text.placeholders.end()) {
            throw Failure("no value for " + name.toStdString());
        }
        text.markerValues.push_back(static_cast<std::size_t>(value - text.placeholders.begin()));
    }
}

// Each table's values in the order of its list here.
using Row = std::vector<QVariant>;
const std::vector<QString> identityColumns{"source", "unique_id", "unit", "device"};
const std::vector<QString> summaryColumns{"track_id", "track_timestamp",   "object_class",  "priority_score",
                                          "level",    "confirmation_mark", "track_duration"};
const std::vector<QString> pointColumns{"track_id", "point_index", "point_timestamp", "latitude", "longitude",
                                        "altitude", "x",           "y",               "z",        "distance",
                                        "range",    "azimuth",     "elevation",       "v_x",      "v_y",
                                        "v_z",      "v_radial",    "v_full",          "amplitude", "rcs"};
const std::vector<QString> alarmColumns{"track_id", "alarm_timestamp", "alarm_previous_level", "alarm_current_level",
                                        "priority_score"};
const std::vector<QString> classificationColumns{"track_id", "object_class", "unit_type", "timestamp"};

// The texts the tables prepared for one track.
struct TrackTexts
{
    InsertText trackIds;
    QString trackIdSelect;
    std::vector<QString> trackIdPlaceholders; // in the order of identityColumns
    InsertText tracks;
    InsertText points;
    InsertText alarms;
    InsertText classifications;
};

TrackTexts captureTexts(const Store& store, const qelcore::Track& track)
{
    store.archive->clear();
    std::vector<std::string> texts;
    {
        const StatementTexts capture;
        store.archive->insert(QList<qelcore::Track>{track});
        texts = capture.texts();
    }
    store.archive->clear();
    const auto find = [&texts](const char* start, const char* part) {
        for (const auto& text : texts) {
            if (text.rfind(start, 0) == 0 && text.find(part) != std::string::npos) {
                return text;
            }
        }
        throw Failure(std::string("no text of ") + part + " among the " + std::to_string(texts.size())
                      + " the archive prepared");
    };
    TrackTexts result;
    result.trackIds = parseInsert(find("INSERT", "track_ids ( source"));
    result.trackIdSelect = fromUtf8(find("SELECT track_id, source", "track_ids"));
    const QRegularExpression condition(QStringLiteral("(\\w+) = (:\\w+)"));
    std::map<QString, QString> conditions;
    auto matches = condition.globalMatch(result.trackIdSelect);
    while (matches.hasNext()) {
        const auto match = matches.next();
        conditions[match.captured(1)] = match.captured(2);
    }
    for (const QString& column : identityColumns) {
        if (conditions.count(column) == 0) {
            throw Failure("no condition on " + column.toStdString() + " in: " + result.trackIdSelect.toStdString());
        }
        result.trackIdPlaceholders.push_back(conditions[column]);
    }
    result.tracks = parseInsert(find("INSERT", "tracks ( track_id, track_timestamp"));
    result.points = parseInsert(find("INSERT", "points ( track_id, point_index"));
    result.alarms = parseInsert(find("INSERT", "alarms ( track_id, alarm_timestamp"));
    result.classifications = parseInsert(find("INSERT", "classifications ( track_id, object_class"));
    resolve(result.trackIds, identityColumns);
    resolve(result.tracks, summaryColumns);
    resolve(result.points, pointColumns);
    resolve(result.alarms, alarmColumns);
    resolve(result.classifications, classificationColumns);
    return result;
}

Row identityRow(const qelcore::Track& track)
{
    return {track.id.source, track.id.unique, track.id.unit, track.id.device};
}

Row summaryRow(const Store& store, const qelcore::Track& track, int columnId)
{
    return {columnId,
            store.timeValue(track.points.first().timestamp),
            qelcore::ObjectClass::toString(track.objectClass),
            track.priorityScore,
            qelcore::AlarmLevel::toString(track.alarmLevel),
            static_cast<int>(track.confirmMark),
            track.points.last().timestamp.toSecsSinceEpoch() - track.points.first().timestamp.toSecsSinceEpoch()};
}

Row pointRow(const Store& store, const qelcore::TrackPoint& p, int columnId, int index)
{
    return {columnId,           index,           store.timeValue(p.timestamp), p.coord.latitude(),
            p.coord.longitude(), p.coord.altitude(), p.geometry.x,             p.geometry.y,
            p.geometry.z,        p.geometry.distance, p.geometry.range,        p.geometry.azimuth,
            p.geometry.elevation, p.velocity.vx,    p.velocity.vy,             p.velocity.vz,
            p.velocity.vrad,     p.velocity.vfull,  p.meter.amplitude,         p.meter.rcs};
}

Row alarmRow(const Store& store, const qelcore::AlarmEvent& event, int columnId)
{
    return {columnId, store.timeValue(event.timestamp), qelcore::AlarmLevel::toString(event.previousLevel),
            qelcore::AlarmLevel::toString(event.currentLevel), event.priorityScore};
}

Row classificationRow(const Store& store, const qelcore::ClassificationEvent& event, int columnId)
{
    return {columnId, static_cast<int>(event.objectClass), static_cast<int>(event.unitType),
            store.timeValue(event.timestamp)};
}

void bindRow(QSqlQuery& query, const InsertText& text, const Row& row)
{
    for (std::size_t i = 0; i < row.size(); ++i) {
        query.bindValue(text.placeholders[i], row[i]);
    }
}

void prepare(QSqlQuery& query, const QString& sql)
{
    if (!query.prepare(sql)) {
        queryFailed("prepare", query);
    }
}

void execute(QSqlQuery& query)
{
    if (!query.exec()) {
        queryFailed("execute", query);
    }
}

// One prepared text, executed once per row.
void insertEach(const Store& store, const InsertText& text, const std::vector<Row>& rows)
{
    QSqlQuery query(store.connection());
    prepare(query, text.sql);
    for (const Row& row : rows) {
        bindRow(query, text, row);
        execute(query);
    }
}

// All rows in one statement: the row's tuple repeated, its placeholders as markers in their order.
void insertMany(const Store& store, const InsertText& text, const std::vector<Row>& rows)
{
    QString tuple = text.tuple;
    tuple.replace(QRegularExpression(QStringLiteral(":[A-Za-z_][A-Za-z0-9_]*")), QStringLiteral("?"));
    QStringList tuples;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        tuples << tuple;
    }
    QSqlQuery query(store.connection());
    prepare(query, text.head + QStringLiteral(" VALUES ") + tuples.join(QStringLiteral(", ")));
    for (const Row& row : rows) {
        for (const std::size_t value : text.markerValues) {
            query.addBindValue(row[value]);
        }
    }
    execute(query);
}

// One track in one transaction, as the plain loop or with the points and events as multi-row statements.
void writeTrack(const Store& store, const TrackTexts& texts, const qelcore::Track& track, bool multiRow)
{
    QSqlDatabase connection = store.connection();
    if (!connection.transaction()) {
        throw Failure("no transaction");
    }
    const Row identity = identityRow(track);
    {
        QSqlQuery insert(connection);
        prepare(insert, texts.trackIds.sql);
        bindRow(insert, texts.trackIds, identity);
        execute(insert);
    }
    int columnId = 0;
    {
        QSqlQuery select(connection);
        prepare(select, texts.trackIdSelect);
        for (std::size_t i = 0; i < identity.size(); ++i) {
            select.bindValue(texts.trackIdPlaceholders[i], identity[i]);
        }
        execute(select);
        if (!select.next()) {
            throw Failure("the identity row is not found");
        }
        columnId = select.value(0).toInt();
    }
    insertEach(store, texts.tracks, {summaryRow(store, track, columnId)});
    std::vector<Row> points;
    int index = 0;
    for (const auto& point : track.points) {
        points.push_back(pointRow(store, point, columnId, index++));
    }
    std::vector<Row> alarms;
    for (const auto& event : track.alarmEvents) {
        alarms.push_back(alarmRow(store, event, columnId));
    }
    std::vector<Row> classifications;
    for (const auto& event : track.classEvents) {
        classifications.push_back(classificationRow(store, event, columnId));
    }
    const auto write = multiRow ? insertMany : insertEach;
    write(store, texts.points, points);
    write(store, texts.alarms, alarms);
    write(store, texts.classifications, classifications);
    if (!connection.commit()) {
        throw Failure("not committed");
    }
}

struct Writer
{
    std::string name;
    std::function<void(const QList<qelcore::Track>&)> writeBatch;
    // Per batch, the shortest wall and processor time of all rounds: a hiccup of the machine spoils one batch of
    // one round, not a whole figure.
    std::vector<double> bestSeconds;
    std::vector<double> bestCpuSeconds;

    double seconds() const
    {
        return std::accumulate(bestSeconds.begin(), bestSeconds.end(), 0.0);
    }
    double cpuSeconds() const
    {
        return std::accumulate(bestCpuSeconds.begin(), bestCpuSeconds.end(), 0.0);
    }
};

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void checkStored(const Store& store, const Writer& writer, int trackCount)
{
    const long long counts[] = {store.rowCount("tracks"), store.rowCount("points"), store.rowCount("alarms"),
                                store.rowCount("classifications")};
    const long long expected[] = {trackCount, 1LL * trackCount * pointsPerTrack, 1LL * trackCount * alarmsPerTrack,
                                  1LL * trackCount * classificationsPerTrack};
    if (!std::equal(std::begin(counts), std::end(counts), std::begin(expected))) {
        throw Failure(writer.name + ": not every row was stored");
    }
}

void timedRun(const Store& store, const Batches& batches, Writer& writer, int trackCount)
{
    store.archive->clear();
    for (std::size_t batch = 0; batch < batches.size(); ++batch) {
        const double cpuBegin = threadCpuSeconds();
        const auto begin = std::chrono::steady_clock::now();
        writer.writeBatch(batches[batch]);
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        writer.bestSeconds[batch] = std::min(writer.bestSeconds[batch], elapsed.count());
        writer.bestCpuSeconds[batch] = std::min(writer.bestCpuSeconds[batch], threadCpuSeconds() - cpuBegin);
    }
    checkStored(store, writer, trackCount);
}

// One untimed batch of every writer; each writer's rows are read back through the archive, so that all write
// the same rows.
void warmUp(const Store& store, const Batches& batches, const std::vector<Writer>& writers)
{
    for (const auto& writer : writers) {
        store.archive->clear();
        writer.writeBatch(batches.front());
        for (qelcore::Track expected : batches.front()) {
            expected.classEvents.clear(); // a single track is read without them
            const auto stored = store.archive->find(expected.id).track;
            if (!stored || *stored != expected) {
                throw Failure(writer.name + ": the track " + expected.id.unique.toStdString()
                              + " reads back otherwise");
            }
        }
    }
}

void runDialect(const Store& store, const Options& options)
{
    const Batches batches = makeBatches(options.tracks);
    const TrackTexts texts = captureTexts(store, batches.front().front());
    const auto none = std::vector<double>(batches.size(), std::numeric_limits<double>::infinity());
    std::vector<Writer> writers;
    writers.push_back({"archive", [&store](const QList<qelcore::Track>& batch) { store.archive->insert(batch); },
                       none, none});
    writers.push_back({"plain",
                       [&store, &texts](const QList<qelcore::Track>& batch) {
                           for (const auto& track : batch) {
                               writeTrack(store, texts, track, false);
                           }
                       },
                       none, none});
    if (store.dialect == Dialect::Postgres) {
        writers.push_back({"multi-row",
                           [&store, &texts](const QList<qelcore::Track>& batch) {
                               for (const auto& track : batch) {
                                   writeTrack(store, texts, track, true);
                               }
                           },
                           none, none});
        if (!texts.points.plainTuple || !texts.alarms.plainTuple || !texts.classifications.plainTuple) {
            throw Failure("an event or point text does not end with its row");
        }
    }
    warmUp(store, batches, writers);
    const int rounds = store.dialect == Dialect::Sqlite ? options.sqliteRounds : options.postgresRounds;
    for (int round = 0; round < rounds; ++round) {
        // A different writer goes first in each round.
        for (std::size_t i = 0; i < writers.size(); ++i) {
            timedRun(store, batches, writers[(i + static_cast<std::size_t>(round)) % writers.size()], options.tracks);
        }
    }
    store.archive->clear();
    const Writer& archive = writers.front();
    std::printf("%-8s  %d tracks (%lld points) in batches of %d, %d round%s\n", dialectName(store.dialect),
                options.tracks, 1LL * options.tracks * pointsPerTrack, batchSize, rounds, rounds == 1 ? "" : "s");
    for (const auto& writer : writers) {
        std::printf("  %-9s %7.0f tracks/s %9.0f points/s  processor %6.2f ms/track", writer.name.c_str(),
                    options.tracks / writer.seconds(), 1.0 * options.tracks * pointsPerTrack / writer.seconds(),
                    writer.cpuSeconds() * 1000 / options.tracks);
        if (&writer != &archive) {
            // Above 1 the archive is the faster.
            std::printf("  archive/%s %.3f (processor time %.3f)", writer.name.c_str(),
                        writer.seconds() / archive.seconds(), writer.cpuSeconds() / archive.cpuSeconds());
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

std::optional<Options> parseOptions(const QStringList& arguments)
{
    Options options;
    for (int i = 1; i < arguments.size(); i += 2) {
        bool ok = false;
        const int value = i + 1 < arguments.size() ? arguments[i + 1].toInt(&ok) : 0;
        if (!ok || value <= 0) {
            return std::nullopt;
        }
        if (arguments[i] == QLatin1String("--tracks")) {
            options.tracks = value;
        } else if (arguments[i] == QLatin1String("--rounds")) {
            options.sqliteRounds = options.postgresRounds = value;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const auto options = parseOptions(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(stderr, "usage: track_ingest_bench [--tracks <n>] [--rounds <n>]\n");
        return 2;
    }
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    try {
        const appkit::logger::Log2 log(writeLogSettings(folder.path()));
        std::printf("tracks of %d points, %d alarm and %d classification events\n", pointsPerTrack, alarmsPerTrack,
                    classificationsPerTrack);
        runDialect(openSqlite(folder.filePath(QStringLiteral("archive.sqlite"))), *options);
        if (const auto postgres = openPostgres()) {
            runDialect(*postgres, *options);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "track_ingest_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
