/*
 * Keeps the index of recorded HLS segments: which source and stream each belongs to, its time span
 * and the path of its file. init() creates the table and adds a column an existing table may lack.
 * The remaining methods build statements to insert segments, to find those covering a time range,
 * and to list or delete them by age, count or row id. The listing and deleting statements touch
 * only rows.
 */
#include "archivecore/dao/sqlite/SqliteHlsSegmentsTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::sqlite {

namespace {

// Shared head of the three listing statements; the trailing space lets a WHERE or ORDER BY follow
// directly. The join turns the numeric device_id into the source's text, so here device_id means
// something else than in the table.
const char* const toRemoveColumns = "SELECT segment_begin, segment_duration, segment_path, "
                                    "sources.source_unique AS device_id, stream, hls.id "
                                    "FROM hls_segments hls INNER JOIN sources ON hls.device_id = sources.source_id ";

} // namespace

SqliteHlsSegmentsTable::SqliteHlsSegmentsTable(gsl::not_null<qel::db::Database*> database)
    : BaseHlsSegmentsTable(database)
{
}

bool SqliteHlsSegmentsTable::init()
{
    // Schema preparation runs before any other database work, so the lock is not required.
    const auto lock = getDb()->lockConnection(QEL_SOURCE_LOCATION());
    const auto statement = getDb()->createStatement();
    const bool made = statement->executeScripts({
        "CREATE TABLE IF NOT EXISTS hls_segments ( id INTEGER PRIMARY KEY AUTOINCREMENT, device_id INTEGER NOT NULL, "
        "stream VARCHAR(250) NOT NULL, segment_begin DATETIME NOT NULL, segment_end DATETIME NOT NULL, "
        "segment_duration BIGINT NOT NULL, segment_path VARCHAR(250) NOT NULL, "
        "segment_discontinuity SMALLINT NOT NULL DEFAULT 0, FOREIGN KEY(device_id) REFERENCES sources (source_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS hls_segments_source_id_index ON hls_segments (device_id, stream)",
    });
    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so the column is checked
    // separately; the count is 0 where it is missing. SQLite accepts a NOT NULL column in ALTER
    // TABLE only with a non-null default.
    return made
        && addDiscontinuityColumn(
               "SELECT COUNT(*) FROM pragma_table_info('hls_segments') WHERE name = 'segment_discontinuity'",
               "ALTER TABLE hls_segments ADD COLUMN segment_discontinuity SMALLINT NOT NULL DEFAULT 0");
}

// Takes segments that start inside [begin, end) and those already running at begin. For 10:00:00
// to 10:10:00, a segment from 09:59:55 to 10:00:05 is found by the second branch, while one
// starting at 10:10:00 is left out.
std::string SqliteHlsSegmentsTable::selectSegmentsSql(const std::string& deviceId, const std::string& stream,
                                                      const std::string& begin, const std::string& end) const
{
    return "SELECT segment_begin, segment_duration, segment_path, segment_discontinuity FROM hls_segments WHERE "
           "device_id = "
        + deviceId + " AND stream = " + stream + " AND ( ( segment_begin < " + end + " AND segment_begin >= " + begin
        + " ) OR ( segment_end >= " + begin + " AND segment_begin <= " + begin + " ) ) ORDER BY segment_begin";
}

std::string SqliteHlsSegmentsTable::insertSql(const InsertBindNames& names) const
{
    return "INSERT INTO hls_segments ( device_id, stream, segment_begin, segment_end, segment_duration, "
           "segment_path, segment_discontinuity ) VALUES ( "
        + names.deviceId + ", " + names.stream + ", " + names.begin + ", " + names.end + ", " + names.duration + ", "
        + names.path + ", " + names.discontinuity + " )";
}

std::string SqliteHlsSegmentsTable::selectSegmentsToRemoveSql(const std::string& limit) const
{
    return std::string(toRemoveColumns) + "ORDER BY segment_begin LIMIT " + limit;
}

std::string SqliteHlsSegmentsTable::selectLatestSegmentsSql(const std::string& limit) const
{
    return std::string(toRemoveColumns) + "ORDER BY segment_begin DESC LIMIT " + limit;
}

std::string SqliteHlsSegmentsTable::selectSegmentsToRemoveUntilSql(const std::string& until) const
{
    return std::string(toRemoveColumns) + "WHERE segment_end < " + until + " ORDER BY segment_begin";
}

// Deletes the oldest rows. The sub-select is needed because SQLite takes LIMIT directly on a
// DELETE only when built with that option.
std::string SqliteHlsSegmentsTable::removeSegmentsLastSql(const std::string& limit) const
{
    return "DELETE FROM hls_segments WHERE id IN ( SELECT id FROM hls_segments ORDER BY segment_begin LIMIT " + limit
        + " )";
}

std::string SqliteHlsSegmentsTable::removeSegmentsUntilSql(const std::string& until) const
{
    return "DELETE FROM hls_segments WHERE segment_end < " + until;
}

SqliteHlsSegmentsTable::RowIdsForm SqliteHlsSegmentsTable::removeSegmentsForm() const
{
    // Well below the placeholder limit of any SQLite build (999 before 3.32).
    return RowIdsForm{500, false};
}

// Writes one placeholder per row id, so the text depends on their number: names a, b and c give
// "IN ( a, b, c )". An empty list gives empty parentheses, which SQLite accepts and which match no
// row.
std::string SqliteHlsSegmentsTable::removeSegmentsSql(const std::vector<std::string>& idNames) const
{
    std::string sql = "DELETE FROM hls_segments WHERE id IN ( ";
    for (std::size_t i = 0; i < idNames.size(); ++i) {
        sql += (i == 0 ? "" : ", ") + idNames[i];
    }
    return sql + " )";
}

std::string SqliteHlsSegmentsTable::deleteSql() const
{
    return "DELETE FROM hls_segments";
}

} // namespace qel::archive::dao::sqlite
