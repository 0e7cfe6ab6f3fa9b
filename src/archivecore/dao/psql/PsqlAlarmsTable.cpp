/*
 * Supplies the PostgreSQL statements for the alarms stored per track. init() creates the table and
 * its indexes; the other methods only build text around the placeholder names they are given, so
 * values are bound apart from the text. A row goes with its track's row in track_ids.
 */
#include "archivecore/dao/psql/PsqlAlarmsTable.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

PsqlAlarmsTable::PsqlAlarmsTable(gsl::not_null<qel::db::Database*> database)
    : BaseAlarmsTable(database)
{
}

std::string PsqlAlarmsTable::tableName()
{
    return PsqlArchiveSchema::tableName("alarms");
}

bool PsqlAlarmsTable::init()
{
    const std::string table = tableName();
    // The track_ids table must exist already, since the foreign key names it. The second index
    // holds the track and then the time, the pair on which the all-tracks view joins alarms to
    // points.
    return db()->createStatement()->executeScripts({
        "CREATE TABLE IF NOT EXISTS " + table
            + " ( track_id INTEGER, alarm_timestamp TIMESTAMP, alarm_previous_level TEXT, alarm_current_level TEXT, "
              "priority_score DOUBLE PRECISION, FOREIGN KEY( track_id ) REFERENCES "
            + PsqlArchiveSchema::tableName("track_ids") + "(track_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS alarm_track_id_index ON " + table + " ( track_id )",
        "CREATE INDEX IF NOT EXISTS alarm_sort_index ON " + table + " ( track_id, alarm_timestamp )",
    });
}

std::string PsqlAlarmsTable::insertSql(const InsertBindNames& names) const
{
    return "INSERT INTO " + tableName()
        + " ( track_id, alarm_timestamp, alarm_previous_level, alarm_current_level, priority_score ) VALUES ( "
        + names.track_id + ", " + names.alarm_timestamp + ", " + names.alarm_previous_level + ", "
        + names.alarm_current_level + ", " + names.priority_score + " )";
}

std::string PsqlAlarmsTable::insertArraysSql(const InsertBindNames& names) const
{
    // unnest pairs the arrays by position: three alarms come as five arrays of three elements and
    // give three rows. The arrays must follow the column list; swapping the two TEXT ones would
    // exchange the levels without an error.
    return "INSERT INTO " + tableName()
        + " ( track_id, alarm_timestamp, alarm_previous_level, alarm_current_level, priority_score ) SELECT * FROM "
          "unnest( CAST( "
        + names.track_id + " AS INTEGER[] ), CAST( " + names.alarm_timestamp + " AS TIMESTAMP[] ), CAST( "
        + names.alarm_previous_level + " AS TEXT[] ), CAST( " + names.alarm_current_level + " AS TEXT[] ), CAST( "
        + names.priority_score + " AS DOUBLE PRECISION[] ) )";
}

std::string PsqlAlarmsTable::selectSql(const std::string& trackIdBind) const
{
    // Without an ORDER BY, the server promises no order of the rows.
    return "SELECT alarm_previous_level, alarm_current_level, alarm_timestamp, priority_score FROM " + tableName()
        + " WHERE track_id = " + trackIdBind;
}

std::string PsqlAlarmsTable::deleteSql() const
{
    return "TRUNCATE " + tableName() + " CASCADE";
}

} // namespace qel::archive::dao::psql
