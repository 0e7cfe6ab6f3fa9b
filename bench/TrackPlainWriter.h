#pragma once

// The plainest way to write the archive's track rows, which the track benchmarks measure the archive against: the
// texts the tables prepare (captured from their TRACE records "SQL query:" while the archive stores one track; a
// batch's array form taken back to its row form), run by plain prepared QSqlQuery, one per table, bound and
// executed per row.

#include "TrackBenchSupport.h"

#include <QRegularExpression>
#include <QStringList>

#include <map>
#include <utility>

namespace track_bench {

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
inline QStringList splitTopLevel(const QString& list)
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

// A batch's array form on PostgreSQL ("INSERT INTO t ( a, ... ) SELECT <list> FROM unnest( CAST( :a AS T[] ),
// ... ) [AS r ( a, ... )]") as the row form of the same insert, each array's placeholder standing for the row's
// value: what a plain loop binds and executes per row. Any other text is returned as it is.
inline QString rowForm(const QString& sql)
{
    const int select = sql.indexOf(QStringLiteral(" SELECT "));
    const int unnest = sql.indexOf(QStringLiteral(" FROM unnest( "));
    if (select < 0 || unnest < select) {
        return sql;
    }
    QStringList placeholders;
    const QRegularExpression cast(
        QStringLiteral("CAST\\( (:\\w+) AS [^\\[]+\\[\\] \\)|(:\\w+)::\\w+\\[\\]"));
    auto casts = cast.globalMatch(sql, unnest);
    while (casts.hasNext()) {
        const auto match = casts.next();
        placeholders << (match.captured(1).isEmpty() ? match.captured(2) : match.captured(1));
    }
    const QString list = sql.mid(select + 8, unnest - select - 8).trimmed();
    const int aliasOpen = sql.indexOf(QStringLiteral(" AS r ( "), unnest);
    const QStringList names = aliasOpen < 0
        ? QStringList()
        : splitTopLevel(sql.mid(aliasOpen + 8, sql.lastIndexOf(QLatin1Char(')')) - aliasOpen - 8));
    QStringList items;
    for (QString item : splitTopLevel(list)) {
        if (item == QLatin1String("*")) {
            items << placeholders;
            continue;
        }
        for (int i = 0; i < names.size() && i < placeholders.size(); ++i) {
            item.replace(QRegularExpression(QStringLiteral("\\br\\.") + names[i] + QStringLiteral("\\b")),
                         placeholders[i]);
        }
        items << item;
    }
    return sql.left(select) + QStringLiteral(" VALUES ( ") + items.join(QStringLiteral(", ")) + QStringLiteral(" )");
}

inline InsertText parseInsert(const std::string& text)
{
    InsertText insert;
    insert.sql = rowForm(fromUtf8(text));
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
inline void resolve(InsertText& text, const std::vector<QString>& order)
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
inline const std::vector<QString> identityColumns{"source", "unique_id", "unit", "device"};
inline const std::vector<QString> summaryColumns{"track_id", "track_timestamp",   "object_class",  "priority_score",
                                          "level",    "confirmation_mark", "track_duration"};
inline const std::vector<QString> pointColumns{"track_id", "point_index", "point_timestamp", "latitude", "longitude",
                                        "altitude", "x",           "y",               "z",        "distance",
                                        "range",    "azimuth",     "elevation",       "v_x",      "v_y",
                                        "v_z",      "v_radial",    "v_full",          "amplitude", "rcs"};
inline const std::vector<QString> alarmColumns{"track_id", "alarm_timestamp", "alarm_previous_level", "alarm_current_level",
                                        "priority_score"};
inline const std::vector<QString> classificationColumns{"track_id", "object_class", "unit_type", "timestamp"};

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

// Deletes the rows of the tracks of these identities (by the cascade of "track_ids").
inline void removeTracks(const Store& store, const QList<qelcore::Track>& tracks)
{
    QSqlDatabase connection = store.connection();
    if (!connection.transaction()) {
        throw Failure("remove: no transaction");
    }
    QSqlQuery query(connection);
    if (!query.prepare(QStringLiteral("DELETE FROM ") + fromUtf8(store.table("track_ids"))
                       + QStringLiteral(" WHERE source = :source AND unique_id = :unique AND unit = :unit AND device = "
                                        ":device"))) {
        queryFailed("prepare the removal", query);
    }
    for (const auto& track : tracks) {
        query.bindValue(QStringLiteral(":source"), track.id.source);
        query.bindValue(QStringLiteral(":unique"), track.id.unique);
        query.bindValue(QStringLiteral(":unit"), track.id.unit);
        query.bindValue(QStringLiteral(":device"), track.id.device);
        if (!query.exec()) {
            queryFailed("remove", query);
        }
    }
    if (!connection.commit()) {
        throw Failure("remove: not committed");
    }
}

// The texts the tables prepare, captured while the archive stores the probe track, which is removed again; the
// probe's identity must not be stored before.
inline TrackTexts captureTexts(const Store& store, const qelcore::Track& track)
{
    std::vector<std::string> texts;
    {
        const StatementTexts capture;
        store.archive->insert(QList<qelcore::Track>{track});
        texts = capture.texts();
    }
    removeTracks(store, {track});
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
    // The plain loop reads the column id back with the identity select: its insert reports nothing.
    std::string identityInsert = find("INSERT", "track_ids ( source");
    const std::string returning = " RETURNING track_id";
    if (identityInsert.size() > returning.size()
        && identityInsert.compare(identityInsert.size() - returning.size(), returning.size(), returning) == 0) {
        identityInsert.resize(identityInsert.size() - returning.size());
    }
    result.trackIds = parseInsert(identityInsert);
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

inline Row identityRow(const qelcore::Track& track)
{
    return {track.id.source, track.id.unique, track.id.unit, track.id.device};
}

inline Row summaryRow(const Store& store, const qelcore::Track& track, int columnId)
{
    return {columnId,
            store.timeValue(track.points.first().timestamp),
            qelcore::ObjectClass::toString(track.objectClass),
            track.priorityScore,
            qelcore::AlarmLevel::toString(track.alarmLevel),
            static_cast<int>(track.confirmMark),
            track.points.last().timestamp.toSecsSinceEpoch() - track.points.first().timestamp.toSecsSinceEpoch()};
}

inline Row pointRow(const Store& store, const qelcore::TrackPoint& p, int columnId, int index)
{
    return {columnId,           index,           store.timeValue(p.timestamp), p.coord.latitude(),
            p.coord.longitude(), p.coord.altitude(), p.geometry.x,             p.geometry.y,
            p.geometry.z,        p.geometry.distance, p.geometry.range,        p.geometry.azimuth,
            p.geometry.elevation, p.velocity.vx,    p.velocity.vy,             p.velocity.vz,
            p.velocity.vrad,     p.velocity.vfull,  p.meter.amplitude,         p.meter.rcs};
}

inline Row alarmRow(const Store& store, const qelcore::AlarmEvent& event, int columnId)
{
    return {columnId, store.timeValue(event.timestamp), qelcore::AlarmLevel::toString(event.previousLevel),
            qelcore::AlarmLevel::toString(event.currentLevel), event.priorityScore};
}

inline Row classificationRow(const Store& store, const qelcore::ClassificationEvent& event, int columnId)
{
    return {columnId, static_cast<int>(event.objectClass), static_cast<int>(event.unitType),
            store.timeValue(event.timestamp)};
}

inline void bindRow(QSqlQuery& query, const InsertText& text, const Row& row)
{
    for (std::size_t i = 0; i < row.size(); ++i) {
        query.bindValue(text.placeholders[i], row[i]);
    }
}

inline void prepare(QSqlQuery& query, const QString& sql)
{
    if (!query.prepare(sql)) {
        queryFailed("prepare", query);
    }
}

inline void execute(QSqlQuery& query)
{
    if (!query.exec()) {
        queryFailed("execute", query);
    }
}

// One prepared text, executed once per row.
inline void insertEach(const Store& store, const InsertText& text, const std::vector<Row>& rows)
{
    QSqlQuery query(store.connection());
    prepare(query, text.sql);
    for (const Row& row : rows) {
        bindRow(query, text, row);
        execute(query);
    }
}

// All rows in one statement: the row's tuple repeated, its placeholders as markers in their order.
inline void insertMany(const Store& store, const InsertText& text, const std::vector<Row>& rows)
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

// One track's rows, inside the caller's transaction: the identity row and its column id read back, then the summary,
// points and events, one prepared text per table executed per row, or with the points and events as multi-row
// statements.
inline void writeTrackRows(const Store& store, const TrackTexts& texts, const qelcore::Track& track, bool multiRow)
{
    QSqlDatabase connection = store.connection();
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
}

// One track in one transaction.
inline void writeTrack(const Store& store, const TrackTexts& texts, const qelcore::Track& track, bool multiRow)
{
    QSqlDatabase connection = store.connection();
    if (!connection.transaction()) {
        throw Failure("no transaction");
    }
    writeTrackRows(store, texts, track, multiRow);
    if (!connection.commit()) {
        throw Failure("not committed");
    }
}

// The tracks in transactions of `perTransaction`, each track under a savepoint released after its rows: the same
// transactions as the archive's batches.
inline void writeTracksInTransactions(const Store& store, const TrackTexts& texts, const QList<qelcore::Track>& tracks,
                                      int perTransaction)
{
    QSqlDatabase connection = store.connection();
    QSqlQuery savepoint(connection);
    const auto run = [&savepoint](const char* sql) {
        if (!savepoint.exec(QString::fromLatin1(sql))) {
            queryFailed(sql, savepoint);
        }
    };
    for (int first = 0; first < tracks.size(); first += perTransaction) {
        if (!connection.transaction()) {
            throw Failure("no transaction");
        }
        for (int i = first; i < std::min(tracks.size(), first + perTransaction); ++i) {
            run("SAVEPOINT plain_track");
            writeTrackRows(store, texts, tracks[i], false);
            run("RELEASE SAVEPOINT plain_track");
        }
        if (!connection.commit()) {
            throw Failure("not committed");
        }
    }
}


} // namespace track_bench
