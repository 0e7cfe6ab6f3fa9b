/*
 * Stores telemetry samples in SQLite as time, tag and text data that belong to a source. init()
 * creates the table and its indexes; the other overrides return statement text in which values
 * appear as bind names, so the caller has to bind the same names before running it.
 */
#include "archivecore/dao/sqlite/SqliteTelemetryTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::sqlite {

SqliteTelemetryTable::SqliteTelemetryTable(gsl::not_null<qel::db::Database*> database)
    : BaseTelemetryTable(database)
{
}

bool SqliteTelemetryTable::init()
{
    // Schema preparation runs before any other database work, so the lock is not required.
    const auto lock = getDb()->lockConnection(QEL_SOURCE_LOCATION());
    const auto statement = getDb()->createStatement();
    // The table comes first because both indexes refer to it. No key is declared over the samples,
    // so storing the same one twice gives two rows.
    return statement->executeScripts({
        "CREATE TABLE IF NOT EXISTS radar_telemetry ( source_id INTEGER NOT NULL, tel_time DATETIME NOT NULL, "
        "tel_tag TEXT NOT NULL, tel_data TEXT NOT NULL, "
        "FOREIGN KEY (source_id) REFERENCES sources (source_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS telemetry_time_index ON radar_telemetry(tel_time)",
        "CREATE INDEX IF NOT EXISTS telemetry_source_id_index ON radar_telemetry(source_id)",
    });
}

std::string SqliteTelemetryTable::prepageSelectSql(const TelemetryFilter& filter, const SelectBindNames& names) const
{
    // %f writes seconds with three decimals, as in 05.250, so the text has a fixed width and
    // sorting it as text sorts by time. WHERE 1 lets each optional condition below start with AND.
    std::string sql = "SELECT strftime('%Y-%m-%d %H:%M:%f', tel_time) AS tel_time, tel_tag, tel_data "
                      "FROM radar_telemetry WHERE 1";
    if (filter.from) {
        // datetime() drops the fraction of a second on both sides: a bound of 12:00:05.900 still
        // takes a sample of 12:00:05.100.
        sql += " AND datetime(tel_time)>=datetime(" + names.fromTime + ")";
    }
    if (filter.to) {
        sql += " AND datetime(tel_time) <= datetime(" + names.toTime + ")";
    }
    // One bind carries the whole tag list as a JSON array, so ["a","b"] matches either tag and the
    // text is the same for any number of tags. Without a name there is no condition and every tag
    // passes.
    if (!names.tags.empty()) {
        sql += " AND tel_tag IN ( SELECT value FROM json_each ( " + names.tags.front() + " ) )";
    }
    sql += " ORDER by tel_time ASC";
    return sql;
}

std::string SqliteTelemetryTable::insertSql(const InsertBindNames& names) const
{
    return "INSERT INTO radar_telemetry ( source_id, tel_time, tel_tag, tel_data ) VALUES( " + names.sourceId
        + ", " + names.time + ", " + names.tag + ", " + names.data + " )";
}

std::string SqliteTelemetryTable::deleteSql(const DeleteBindNames& names) const
{
    // The bound itself is deleted too. The stored value is compared as it is, without datetime().
    return "DELETE FROM radar_telemetry WHERE tel_time <= " + names.until;
}

std::string SqliteTelemetryTable::clearSql() const
{
    return "DELETE FROM radar_telemetry";
}

} // namespace qel::archive::dao::sqlite
