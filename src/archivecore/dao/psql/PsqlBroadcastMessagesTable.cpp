#include "archivecore/dao/psql/PsqlBroadcastMessagesTable.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/dao/psql/PsqlDeviceSourcesTable.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

PsqlBroadcastMessagesTable::PsqlBroadcastMessagesTable(gsl::not_null<qel::db::Database*> database)
    : BaseBroadcastMessagesTable(database)
{
}

std::string PsqlBroadcastMessagesTable::tableName()
{
    return PsqlArchiveSchema::tableName("broadcast_message");
}

bool PsqlBroadcastMessagesTable::init()
{
    const auto statement = getDb()->createStatement();
    return statement->executeScripts({
        "CREATE TABLE IF NOT EXISTS " + tableName()
            + " ( source_id INTEGER NOT NULL, date_msg TIMESTAMP NOT NULL, message TEXT NOT NULL, "
              "FOREIGN KEY(source_id) REFERENCES "
            + PsqlDeviceSourcesTable::tableName() + " (source_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS msg_date_index ON " + tableName() + " ( date_msg )",
        "CREATE INDEX IF NOT EXISTS msg_source_id_index ON " + tableName() + " ( source_id )",
    });
}

std::string PsqlBroadcastMessagesTable::insertSql(const InsertBindNames& names) const
{
    return "INSERT INTO " + tableName() + " ( source_id, message, date_msg ) VALUES ( " + names.sourceId + ", "
        + names.message + ", " + names.dateMsg + " )";
}

std::string PsqlBroadcastMessagesTable::selectSql(const SelectBindNames& names) const
{
    // The table has no id column: ctid, the row's place in the table, breaks ties of equal times.
    // It is stable while rows are only inserted and deleted (only a table rewrite would move them).
    return "SELECT date_msg, message FROM " + tableName() + " WHERE source_id = " + names.sourceId
        + " AND date_msg >= " + names.startFrom + " AND date_msg <= " + names.endTo
        + " ORDER BY date_msg, ctid OFFSET " + names.offsetCount;
}

std::string PsqlBroadcastMessagesTable::deleteSql(const DeleteBindNames& names) const
{
    return "DELETE FROM " + tableName() + " WHERE date_msg <= " + names.until;
}

std::string PsqlBroadcastMessagesTable::clearSql() const
{
    return "TRUNCATE " + tableName() + " CASCADE";
}

} // namespace qel::archive::dao::psql
