/*
 * Records intervals per source and type. An interval opens as a row without segment_end and is
 * closed by filling that in; the reading statements show an open one as lasting until now.
 * Intervals left open can be closed afterwards from the data stored in broadcast_message or
 * hls_segments, and old ones are deleted or shortened up to a given time.
 */
#include "archivecore/dao/sqlite/SqliteSegmentsTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::sqlite {

namespace {

// The end of an interval; while it is open the current UTC time in the text form of the stored times,
// so that it compares with them as text.
const char* const endOrNow = "IFNULL(segment_end, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))";

// Starts with AND, so it can only follow an existing condition. Without a source it adds nothing
// and the statement covers all sources.
std::string sourceCondition(const std::optional<std::string>& source)
{
    return source ? " AND device_id = " + *source : std::string();
}

} // namespace

SqliteSegmentsTable::SqliteSegmentsTable(gsl::not_null<qel::db::Database*> database)
    : BaseSegmentsTable(database)
{
}

bool SqliteSegmentsTable::init()
{
    // Schema preparation runs before any other database work, so the lock is not required.
    const auto lock = getDb()->lockConnection(QEL_SOURCE_LOCATION());
    const auto statement = getDb()->createStatement();
    return statement->executeScripts({
        "CREATE TABLE IF NOT EXISTS segments ( device_id INTEGER NOT NULL, type_id INTEGER NOT NULL, "
        "segment_begin DATETIME NOT NULL, segment_end DATETIME DEFAULT NULL, "
        "FOREIGN KEY(device_id) REFERENCES sources (source_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS segments_source_id_index ON segments (device_id)",
    });
}

// Leaves out segment_end, whose default NULL marks the interval as open.
std::string SqliteSegmentsTable::sqlOpenSegment(const BindNames& names) const
{
    return "INSERT INTO segments ( device_id, type_id, segment_begin ) VALUES( " + names.deviceId + ", "
        + names.typeId + ", " + names.date + " )";
}

// Touches only open rows, so closing twice keeps the first end.
std::string SqliteSegmentsTable::sqlCloseSegment(const BindNames& names) const
{
    return "UPDATE segments SET segment_end = " + names.date + " WHERE device_id = " + names.deviceId
        + " AND type_id = " + names.typeId + " AND segment_end IS NULL";
}

// Ends each open interval at the last data found in it. For a type 1 row from 10:00 with the next
// one of its source and type at 11:00, and video segments ending at 10:10 and 10:20, the end
// becomes 10:20. The until values bound the search only where no later interval exists.
std::string SqliteSegmentsTable::sqlCloseLeftOpen(const std::string& broadcastUntil, const std::string& videoUntil,
                                                  const std::optional<BindNames>& only) const
{
    // The times are stored in one text form, so they compare and take their maximum as text.
    const std::string nextBegin = "(SELECT MIN(n.segment_begin) FROM segments AS n WHERE n.device_id = segments.device_id"
                                  " AND n.type_id = segments.type_id AND n.segment_begin > segments.segment_begin)";
    // COALESCE falls back to segment_begin if there is no data or the type is neither 0 nor 1. It
    // must stay inside, because the two-argument MAX yields NULL as soon as one argument is NULL.
    std::string sql = "UPDATE segments SET segment_end = MAX(segment_begin, COALESCE(CASE type_id";
    sql += " WHEN 0 THEN (SELECT MAX(m.date_msg) FROM broadcast_message AS m WHERE m.source_id = segments.device_id"
           " AND m.date_msg >= segments.segment_begin AND m.date_msg < COALESCE(";
    sql += nextBegin + ", " + broadcastUntil + "))";
    sql += " WHEN 1 THEN (SELECT MAX(h.segment_end) FROM hls_segments AS h WHERE h.device_id = segments.device_id"
           " AND h.segment_begin >= segments.segment_begin AND h.segment_begin < COALESCE(";
    sql += nextBegin + ", " + videoUntil + "))";
    sql += " END, segment_begin)) WHERE segment_end IS NULL";
    if (only) {
        sql += " AND device_id = " + only->deviceId + " AND type_id = " + only->typeId;
    }
    return sql;
}

// Open intervals stay, since a comparison with NULL is never true.
std::string SqliteSegmentsTable::sqlRemoveUntil(const std::string& until, const std::string& type,
                                                const std::optional<std::string>& source) const
{
    return "DELETE FROM segments WHERE segment_end <= " + until + " AND type_id = " + type + sourceCondition(source);
}

// Moves the begin of intervals that reach across the limit: 09:00 to 11:00 with a limit of 10:00
// becomes 10:00 to 11:00. Intervals ended before the limit belong to sqlRemoveUntil(); here they
// would get a begin after their end.
std::string SqliteSegmentsTable::sqlUpdateUntil(const std::string& until, const std::string& type,
                                                const std::optional<std::string>& source) const
{
    return "UPDATE segments SET segment_begin = " + until + " WHERE segment_begin < " + until
        + " AND type_id = " + type + sourceCondition(source);
}

// The inner select lets the outer conditions see the substituted end. On the bare column, an
// interval open since before begin would compare as NULL and be missed.
std::string SqliteSegmentsTable::sqlSegmentsSelect(const std::string& source, const std::string& begin,
                                                   const std::string& end) const
{
    return std::string("SELECT * FROM ( SELECT device_id, type_id, segment_begin, ") + endOrNow
        + " AS segment_end FROM segments ) AS t WHERE device_id = " + source + " AND ( (segment_begin < " + end
        + " AND segment_begin >= " + begin + ") OR (segment_end >= " + begin + " AND segment_begin <= " + begin
        + ") ) ORDER BY segment_begin";
}

std::string SqliteSegmentsTable::sqlDatesSelect(const std::string& source) const
{
    return std::string("SELECT DISTINCT type_id, segment_begin, ") + endOrNow
        + " AS segment_end FROM segments WHERE device_id = " + source + " ORDER BY 1, 2";
}

std::string SqliteSegmentsTable::deleteSql() const
{
    return "DELETE FROM segments";
}

} // namespace qel::archive::dao::sqlite
