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
              "id BIGINT GENERATED ALWAYS AS IDENTITY, FOREIGN KEY(source_id) REFERENCES "
            + PsqlDeviceSourcesTable::tableName() + " (source_id) ON DELETE CASCADE )",
        // Tables made before the row id get it as their last column, as new ones have it. The rewrite numbers
        // the rows in the order of a scan from the first block, that is in their ctid order, which broke ties
        // of equal times until now; a synchronised scan could start anywhere in a large table.
        "DO $$ BEGIN IF NOT EXISTS ( SELECT 1 FROM pg_attribute WHERE attrelid = to_regclass('" + tableName()
            + "') AND attname = 'id' AND NOT attisdropped ) THEN PERFORM set_config('synchronize_seqscans', "
              "'off', true); ALTER TABLE "
            + tableName() + " ADD COLUMN id BIGINT GENERATED ALWAYS AS IDENTITY; END IF; END $$",
        "CREATE INDEX IF NOT EXISTS msg_date_index ON " + tableName() + " ( date_msg )",
        "CREATE INDEX IF NOT EXISTS msg_source_id_index ON " + tableName() + " ( source_id )",
        "CREATE INDEX IF NOT EXISTS msg_source_time_index ON " + tableName() + " ( source_id, date_msg, id )",
    });
}

std::string PsqlBroadcastMessagesTable::insertSql(const InsertBindNames& names) const
{
    return "INSERT INTO " + tableName() + " ( source_id, message, date_msg ) VALUES ( " + names.sourceId + ", "
        + names.message + ", " + names.dateMsg + " )";
}

std::string PsqlBroadcastMessagesTable::insertArraysSql(const InsertBindNames& names) const
{
    return "INSERT INTO " + tableName() + " ( source_id, message, date_msg ) SELECT * FROM unnest( CAST( "
        + names.sourceId + " AS INTEGER[] ), CAST( " + names.message + " AS TEXT[] ), CAST( " + names.dateMsg
        + " AS TIMESTAMP[] ) )";
}

std::string PsqlBroadcastMessagesTable::insertCopySql() const
{
    // The columns in the order of copyBindNames.
    return "COPY " + tableName() + " ( source_id, message, date_msg ) FROM STDIN";
}

std::string PsqlBroadcastMessagesTable::selectSql(const SelectBindNames& names) const
{
    // The plain bound on the time beside the row comparison, which the planner does not estimate well
    // alone, keeps the index range of the window. The archive stores whole milliseconds, as a position
    // holds them, so the position's time equals its row's.
    return "SELECT date_msg, message, id FROM " + tableName() + " WHERE source_id = " + names.sourceId
        + " AND date_msg >= " + names.afterTime + " AND ( date_msg, id ) > ( " + names.afterTime + ", "
        + names.afterRowId + " ) AND date_msg <= " + names.endTo + " ORDER BY date_msg, id";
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
