/*
 * Stores tagged, timestamped telemetry text per device source in PostgreSQL. Writes go row by row
 * or as array batches, reads combine optional time and tag filters, and old rows are deleted by
 * time. The device source table must exist before init, as rows refer to it and vanish with their
 * source.
 */
#include "archivecore/dao/psql/PsqlTelemetryTable.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/dao/psql/PsqlDeviceSourcesTable.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

PsqlTelemetryTable::PsqlTelemetryTable(gsl::not_null<qel::db::Database*> database)
    : BaseTelemetryTable(database)
{
}

std::string PsqlTelemetryTable::tableName()
{
    return PsqlArchiveSchema::tableName("radar_telemetry");
}

bool PsqlTelemetryTable::init()
{
    const auto statement = getDb()->createStatement();
    return statement->executeScripts({
        "CREATE TABLE IF NOT EXISTS " + tableName()
            + "( source_id INTEGER NOT NULL, tel_time TIMESTAMP NOT NULL, tel_tag TEXT NOT NULL, "
              "tel_data TEXT NOT NULL, FOREIGN KEY(source_id) REFERENCES "
            + PsqlDeviceSourcesTable::tableName() + " (source_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS telemetries_time_index ON " + tableName() + " ( tel_time )",
        "CREATE INDEX IF NOT EXISTS telemetries_source_id_index ON " + tableName() + " ( source_id )",
    });
}

// Assembles the query from the filters that are present. WHERE TRUE lets each condition start with
// AND. A placeholder appears in the text just when its condition does, so the values must be bound
// under the same tests. Both time limits are inclusive.
std::string PsqlTelemetryTable::prepageSelectSql(const TelemetryFilter& filter, const SelectBindNames& names) const
{
    std::string sql = "SELECT tel_time, tel_tag , tel_data FROM " + tableName() + " WHERE TRUE";
    if (filter.from) {
        sql += " AND tel_time >= " + names.fromTime;
    }
    if (filter.to) {
        sql += " AND tel_time <= " + names.toTime;
    }
    // The tags travel as one JSON array in the first placeholder, for example ["a","b"], which is
    // unpacked into rows for IN. An empty name list means no tag filter, whereas an empty JSON
    // array would match nothing.
    if (!names.tags.empty()) {
        sql += " AND tel_tag IN ( SELECT jsonb_array_elements_text ( CAST ( " + names.tags.front() + " AS JSONB ) ) )";
    }
    sql += " ORDER by tel_time ASC";
    return sql;
}

std::string PsqlTelemetryTable::insertSql(const InsertBindNames& names) const
{
    return "INSERT INTO " + tableName() + " ( source_id, tel_time, tel_tag, tel_data ) VALUES ( " + names.sourceId
        + ", " + names.time + ", " + names.tag + ", " + names.data + " )";
}

// The four arrays are read in parallel and need equal lengths: a shorter one is filled with NULL,
// which the NOT NULL columns refuse. SELECT * relies on the arrays standing in the order of the
// column list.
std::string PsqlTelemetryTable::insertArraysSql(const InsertBindNames& names) const
{
    return "INSERT INTO " + tableName() + " ( source_id, tel_time, tel_tag, tel_data ) SELECT * FROM unnest( CAST( "
        + names.sourceId + " AS INTEGER[] ), CAST( " + names.time + " AS TIMESTAMP[] ), CAST( " + names.tag
        + " AS TEXT[] ), CAST( " + names.data + " AS TEXT[] ) )";
}

// Applies to all sources, and a row exactly at the limit is deleted too.
std::string PsqlTelemetryTable::deleteSql(const DeleteBindNames& names) const
{
    return "DELETE FROM " + tableName() + " WHERE tel_time <= " + names.until;
}

std::string PsqlTelemetryTable::clearSql() const
{
    return "TRUNCATE " + tableName() + " CASCADE";
}

} // namespace qel::archive::dao::psql
