/*
 * Builds the PostgreSQL statements for stored HLS segments, while the inherited base class takes
 * the returned text and the bind names go in as placeholders. Rows point at a device source by its
 * integer key, so the source table has to exist before init runs. Cleanup comes in pairs: a select
 * lists the segments about to go, and a delete with the same ordering or time condition removes
 * their rows.
 */
#include "archivecore/dao/psql/PsqlHlsSegmentsTable.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/dao/psql/PsqlDeviceSourcesTable.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

namespace {

// The start as UTC text, read without the driver's local-time conversion of TIMESTAMP columns.
const char* const startText = "to_char(segment_begin, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') AS segment_begin";

// Shared head of the three listing queries. It ends in a comma join, so a caller has to add
// hls.device_id = sources.source_id, or each segment would be paired with every source. The
// device_id it returns is the source's source_unique value, not the integer key stored in the
// segment row.
std::string toRemoveColumns()
{
    return std::string("SELECT ") + startText
        + ", segment_duration, segment_path, sources.source_unique AS device_id, stream, hls.id FROM "
        + PsqlHlsSegmentsTable::tableName() + " hls, " + PsqlDeviceSourcesTable::tableName() + " sources ";
}

} // namespace

PsqlHlsSegmentsTable::PsqlHlsSegmentsTable(gsl::not_null<qel::db::Database*> database)
    : BaseHlsSegmentsTable(database)
{
}

std::string PsqlHlsSegmentsTable::tableName()
{
    return PsqlArchiveSchema::tableName("hls_segments");
}

// Creates the table and its index, then makes sure segment_discontinuity exists. CREATE TABLE IF
// NOT EXISTS leaves an existing table untouched, so a table without that column needs the separate
// ALTER.
bool PsqlHlsSegmentsTable::init()
{
    const auto statement = getDb()->createStatement();
    const bool made = statement->executeScripts({
        "CREATE TABLE IF NOT EXISTS " + tableName()
            + " ( id SERIAL PRIMARY KEY, device_id INTEGER NOT NULL, stream VARCHAR(250) NOT NULL, "
              "segment_begin TIMESTAMP NOT NULL, segment_end TIMESTAMP NOT NULL, segment_duration BIGINT NOT NULL, "
              "segment_path VARCHAR(250) NOT NULL, segment_discontinuity SMALLINT NOT NULL DEFAULT 0, "
              "FOREIGN KEY (device_id) REFERENCES "
            + PsqlDeviceSourcesTable::tableName() + " (source_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS hls_segments_source_id_index ON " + tableName() + " ( device_id, stream )",
    });
    // The count query looks in one schema only, so a table of the same name in another schema
    // cannot hide a missing column. If the scripts failed, this step is skipped and init returns
    // false.
    return made
        && addDiscontinuityColumn("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = '"
                                      + PsqlArchiveSchema::schemaName()
                                      + "' AND table_name = 'hls_segments' AND column_name = 'segment_discontinuity'",
                                  "ALTER TABLE " + tableName()
                                      + " ADD COLUMN segment_discontinuity SMALLINT NOT NULL DEFAULT 0");
}

// Finds segments that start within [begin, end) or that started earlier and reach begin. With
// begin 10 and end 20, segments 8-12 and 19-25 match, and so does 8-10 because the end test is
// inclusive, while 20-25 does not. Ordering uses hls.segment_begin, since the bare name would mean
// the formatted text column.
std::string PsqlHlsSegmentsTable::selectSegmentsSql(const std::string& deviceId, const std::string& stream,
                                                    const std::string& begin, const std::string& end) const
{
    return std::string("SELECT ") + startText + ", segment_duration, segment_path, segment_discontinuity FROM "
        + tableName() + " hls WHERE device_id = " + deviceId + " AND stream = " + stream
        + " AND ( ( hls.segment_begin < " + end + " AND hls.segment_begin >= " + begin + " ) OR ( segment_end >= "
        + begin + " AND hls.segment_begin <= " + begin + " ) ) ORDER BY hls.segment_begin";
}

std::string PsqlHlsSegmentsTable::insertSql(const InsertBindNames& names) const
{
    return "INSERT INTO " + tableName()
        + " ( device_id, stream, segment_begin, segment_end, segment_duration, segment_path, segment_discontinuity )"
          " VALUES ( "
        + names.deviceId + ", " + names.stream + ", " + names.begin + ", " + names.end + ", " + names.duration + ", "
        + names.path + ", " + names.discontinuity + " )";
}

std::string PsqlHlsSegmentsTable::selectSegmentsToRemoveSql(const std::string& limit) const
{
    return toRemoveColumns() + "WHERE hls.device_id = sources.source_id ORDER BY hls.segment_begin LIMIT " + limit;
}

// Same columns and join as selectSegmentsToRemoveSql, but newest first.
std::string PsqlHlsSegmentsTable::selectLatestSegmentsSql(const std::string& limit) const
{
    return toRemoveColumns() + "WHERE hls.device_id = sources.source_id ORDER BY hls.segment_begin DESC LIMIT "
        + limit;
}

// The comparison is strict, as in removeSegmentsUntilSql: a segment that ends exactly at the limit
// stays. Keep both conditions alike, or listed and deleted rows would differ.
std::string PsqlHlsSegmentsTable::selectSegmentsToRemoveUntilSql(const std::string& until) const
{
    return toRemoveColumns() + "WHERE segment_end < " + until
        + " AND hls.device_id = sources.source_id ORDER BY hls.segment_begin";
}

// Deletes the oldest rows by segment_begin. The subquery is needed because DELETE has no LIMIT
// clause in PostgreSQL.
std::string PsqlHlsSegmentsTable::removeSegmentsLastSql(const std::string& limit) const
{
    return "DELETE FROM " + tableName() + " WHERE id IN ( SELECT id FROM " + tableName()
        + " ORDER BY segment_begin LIMIT " + limit + " )";
}

std::string PsqlHlsSegmentsTable::removeSegmentsUntilSql(const std::string& until) const
{
    return "DELETE FROM " + tableName() + " WHERE segment_end < " + until;
}

PsqlHlsSegmentsTable::RowIdsForm PsqlHlsSegmentsTable::removeSegmentsForm() const
{
    // One array placeholder; the chunk only bounds the size of one statement's text.
    return RowIdsForm{10000, true};
}

// Reads just the first name, in line with removeSegmentsForm, so idNames must not be empty. That
// one placeholder carries an array such as {4,7,9}, and an empty array deletes nothing.
std::string PsqlHlsSegmentsTable::removeSegmentsSql(const std::vector<std::string>& idNames) const
{
    return "DELETE FROM " + tableName() + " WHERE id = ANY ( CAST ( " + idNames.front() + " AS BIGINT[] ) )";
}

// CASCADE extends the truncation to tables with foreign keys to this one. The id sequence is not
// reset, so new rows continue the numbering.
std::string PsqlHlsSegmentsTable::deleteSql() const
{
    return "TRUNCATE " + tableName() + " CASCADE";
}

} // namespace qel::archive::dao::psql
