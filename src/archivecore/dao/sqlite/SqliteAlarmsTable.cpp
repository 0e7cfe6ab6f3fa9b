/*
 * Keeps the alarm level changes of tracks in SQLite. init() creates the table and its index; the
 * other methods only build statement texts around the placeholder names they are given. Rows hang
 * on track_ids and go with their track by cascade. The view v_all_tracks joins an alarm to the
 * point with the equal timestamp, so both times must be stored in the same form.
 */
#include "archivecore/dao/sqlite/SqliteAlarmsTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::sqlite {

SqliteAlarmsTable::SqliteAlarmsTable(gsl::not_null<qel::db::Database*> database)
    : BaseAlarmsTable(database)
{
}

bool SqliteAlarmsTable::init()
{
    // Not created without the lock: another connection of the process may be writing.
    const auto lock = db()->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    // Without the index, each cascade from track_ids would have to scan the whole table.
    return db()->createStatement()->executeScripts({
        "CREATE TABLE IF NOT EXISTS alarms ( track_id INTEGER NOT NULL, alarm_timestamp DATETIME NOT NULL, "
        "alarm_previous_level TEXT NOT NULL, alarm_current_level TEXT NOT NULL, priority_score DOUBLE NOT NULL, "
        "FOREIGN KEY( track_id ) REFERENCES track_ids(track_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS alarms_track_id_index ON alarms( track_id )",
    });
}

std::string SqliteAlarmsTable::insertSql(const InsertBindNames& names) const
{
    return "INSERT INTO alarms ( track_id, alarm_timestamp, alarm_previous_level, alarm_current_level, "
           "priority_score ) VALUES ( "
        + names.track_id + ", " + names.alarm_timestamp + ", " + names.alarm_previous_level + ", "
        + names.alarm_current_level + ", " + names.priority_score + " )";
}

// There is no ORDER BY, so a caller must not rely on the alarms coming in time order.
std::string SqliteAlarmsTable::selectSql(const std::string& trackIdBind) const
{
    return "SELECT alarm_previous_level, alarm_current_level, alarm_timestamp, priority_score FROM alarms "
           "WHERE track_id = " + trackIdBind;
}

std::string SqliteAlarmsTable::deleteSql() const
{
    return "DELETE FROM alarms";
}

} // namespace qel::archive::dao::sqlite
