#include "archivecore/dao/sqlite/SqliteBroadcastMessagesTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::sqlite {

SqliteBroadcastMessagesTable::SqliteBroadcastMessagesTable(gsl::not_null<qel::db::Database*> database)
    : BaseBroadcastMessagesTable(database)
{
}

bool SqliteBroadcastMessagesTable::init()
{
    // Schema preparation runs before any other database work, so the lock is not required.
    const auto lock = getDb()->lockConnection(QEL_SOURCE_LOCATION());
    const auto statement = getDb()->createStatement();
    return statement->executeScripts({
        "CREATE TABLE IF NOT EXISTS broadcast_message ( source_id INTEGER NOT NULL, date_msg DATETIME NOT NULL, "
        "message TEXT NOT NULL, FOREIGN KEY(source_id) REFERENCES sources (source_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS msg_date_index ON broadcast_message ( date_msg )",
        "CREATE INDEX IF NOT EXISTS msg_source_id_index ON broadcast_message ( source_id )",
        // Every index ends in the rowid, so this one is (source, time, row id). Without statistics the
        // planner would take the source index and sort.
        "CREATE INDEX IF NOT EXISTS msg_source_time_index ON broadcast_message ( source_id, date_msg )",
    });
}

std::string SqliteBroadcastMessagesTable::insertSql(const InsertBindNames& names) const
{
    return "INSERT INTO broadcast_message ( source_id, message, date_msg ) VALUES ( " + names.sourceId + ", "
        + names.message + ", " + names.dateMsg + " )";
}

std::string SqliteBroadcastMessagesTable::selectSql(const SelectBindNames& names) const
{
    // The rowid is the row id: a new row gets one above every row in the table, and a table without an
    // INTEGER PRIMARY KEY keeps it through everything but VACUUM, which the archive never runs.
    return "SELECT strftime('%Y-%m-%d %H:%M:%f', date_msg), message, rowid FROM broadcast_message WHERE source_id = "
        + names.sourceId + " AND date_msg >= " + names.afterTime + " AND ( date_msg, rowid ) > ( " + names.afterTime
        + ", " + names.afterRowId + " ) AND date_msg <= " + names.endTo + " ORDER BY date_msg, rowid";
}

std::string SqliteBroadcastMessagesTable::deleteSql(const DeleteBindNames& names) const
{
    return "DELETE FROM broadcast_message WHERE date_msg <= " + names.until;
}

std::string SqliteBroadcastMessagesTable::clearSql() const
{
    return "DELETE FROM broadcast_message";
}

} // namespace qel::archive::dao::sqlite
