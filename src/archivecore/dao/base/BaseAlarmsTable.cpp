/*
 * Moves a track's alarm events between memory and their table. Writing describes the events as a
 * BatchRows, with SQL texts from the dialect's subclass and callbacks that bind or name one row,
 * and leaves the run to insertRows; reading hands selectTrackRows the dialect's select and
 * handleResult. The bind names are made from the statement that is then bound, and the SQL text
 * and the values share them.
 */
#include "archivecore/dao/base/BaseAlarmsTable.h"

#include "archivecore/dao/base/TableWrites.h"

#include "core/alarm/AlarmLevel.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::base {

BaseAlarmsTable::BaseAlarmsTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BaseAlarmsTable::clear()
{
    clearRows(*database, QEL_SOURCE_LOCATION(), deleteSql(), "alarms");
}

bool BaseAlarmsTable::insert(const QList<qelcore::AlarmEvent>& events, int columnId, RefusedRows refused)
{
    const auto statement = database->createStatement();
    const auto names = makeInsertBindNames(*statement);
    BatchRows batch;
    batch.rows = "alarms";
    batch.refusals = &refusals;
    batch.sql = insertSql(names);
    batch.arraySql = insertArraysSql(names);
    batch.count = static_cast<std::size_t>(events.size());
    // The callbacks hold events, names and the statement by reference, so the batch is good only
    // while this call runs.
    batch.bindRow = [&](std::size_t index, std::size_t) {
        bindInsertValues(events[static_cast<int>(index)], columnId, names, *statement);
    };
    batch.nameRow = [&](std::size_t index) {
        return "alarm event " + std::to_string(index) + " of track " + std::to_string(columnId) + " at "
            + events[static_cast<int>(index)].timestamp.toString(Qt::ISODateWithMs).toStdString();
    };
    return insertRows(*database, *statement, batch, refused);
}

std::string BaseAlarmsTable::insertArraysSql(const InsertBindNames&) const
{
    return {};
}

QList<qelcore::AlarmEvent> BaseAlarmsTable::select(int columnId) const
{
    return selectTrackRows(
        *database, QEL_SOURCE_LOCATION(), columnId, [this](const std::string& bindName) { return selectSql(bindName); },
        [](qel::db::SelectResult& result) { return handleResult(result); });
}

BaseAlarmsTable::InsertBindNames BaseAlarmsTable::makeInsertBindNames(qel::db::SqlStatement& statement)
{
    // Filled by position, so this follows the field order of InsertBindNames, where the current
    // level stands before the previous one.
    return {statement.toBindName("track_id"), statement.toBindName("alarm_timestamp"),
            statement.toBindName("alarm_current_level"), statement.toBindName("alarm_previous_level"),
            statement.toBindName("priority_score")};
}

void BaseAlarmsTable::bindInsertValues(const qelcore::AlarmEvent& event, int columnId, const InsertBindNames& names,
                                       qel::db::SqlStatement& statement)
{
    // Both texts are made before the first bind, so a level that throws leaves none of this
    // event's values bound.
    const QString previous = qelcore::AlarmLevel::toString(event.previousLevel);
    const QString current = qelcore::AlarmLevel::toString(event.currentLevel);
    statement.bind(names.track_id, columnId);
    statement.bind(names.alarm_timestamp, event.timestamp);
    statement.bind(names.alarm_previous_level, previous);
    statement.bind(names.alarm_current_level, current);
    statement.bind(names.priority_score, event.priorityScore);
}

QList<qelcore::AlarmEvent> BaseAlarmsTable::handleResult(qel::db::SelectResult& result)
{
    // Columns are read by position: a dialect's selectSql has to give previous level, current
    // level, time and priority score in this order. An exception on one row leaves the loop, and
    // the events read before it are lost with it.
    QList<qelcore::AlarmEvent> events;
    while (result.next()) {
        qelcore::AlarmEvent event;
        event.previousLevel = qelcore::AlarmLevel::fromString(result.getQString(0));
        event.currentLevel = qelcore::AlarmLevel::fromString(result.getQString(1));
        event.timestamp = result.getDateTime(2);
        event.priorityScore = result.getDouble(3);
        events << event;
    }
    return events;
}

qel::db::Database* BaseAlarmsTable::db() const
{
    return database;
}

} // namespace qel::archive::dao::base
