/*
 * Records when a device was active as intervals per device and type, where a NULL segment_end
 * means the interval is still open. An interval is opened by an insert and closed by an update.
 * Those left open can be closed later from the data that was really stored, found in the broadcast
 * message and HLS segment tables. Old intervals are removed or shortened, and queries show an open
 * one as lasting until now.
 */
#include "archivecore/dao/psql/PsqlSegmentsTable.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/dao/psql/PsqlBroadcastMessagesTable.h"
#include "archivecore/dao/psql/PsqlDeviceSourcesTable.h"
#include "archivecore/dao/psql/PsqlHlsSegmentsTable.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

namespace {

// A stored time as UTC text, read without the driver's local-time conversion of TIMESTAMP columns.
std::string utcText(const std::string& column)
{
    return "to_char(" + column + ", 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
}

// The end of an interval, the current UTC time while it is open.
const char* const endOrNow = "COALESCE(segment_end, NOW() AT TIME ZONE 'UTC')";

// Starts with AND, so it has to follow an existing condition. Without a source it adds nothing,
// and the statement then covers all devices.
std::string sourceCondition(const std::optional<std::string>& source)
{
    return source ? " AND device_id = " + *source : std::string();
}

} // namespace

PsqlSegmentsTable::PsqlSegmentsTable(gsl::not_null<qel::db::Database*> database)
    : BaseSegmentsTable(database)
{
}

std::string PsqlSegmentsTable::tableName()
{
    return PsqlArchiveSchema::tableName("segments");
}

// Refers to the device source table, which has to be created earlier. segment_end is nullable by
// design, as NULL marks the open state.
bool PsqlSegmentsTable::init()
{
    const auto statement = getDb()->createStatement();
    return statement->executeScripts({
        "CREATE TABLE IF NOT EXISTS " + tableName()
            + "( device_id INTEGER NOT NULL, type_id INTEGER NOT NULL, segment_begin TIMESTAMP NOT NULL, "
              "segment_end TIMESTAMP DEFAULT NULL, FOREIGN KEY (device_id) REFERENCES "
            + PsqlDeviceSourcesTable::tableName() + " (source_id) ON DELETE CASCADE )",
        "CREATE INDEX IF NOT EXISTS segments_source_id_index ON " + tableName() + " ( device_id )",
    });
}

// Leaves segment_end out, so its NULL default makes the new interval open.
std::string PsqlSegmentsTable::sqlOpenSegment(const BindNames& names) const
{
    return "INSERT INTO " + tableName() + " ( device_id, type_id, segment_begin ) VALUES ( " + names.deviceId + ", "
        + names.typeId + ", " + names.date + " )";
}

// The IS NULL test protects the ends of finished intervals. With no open interval the update
// succeeds and changes no row; with several open ones for the pair, it closes them all.
std::string PsqlSegmentsTable::sqlCloseSegment(const BindNames& names) const
{
    return "UPDATE " + tableName() + " SET segment_end = " + names.date + " WHERE device_id = " + names.deviceId
        + " AND type_id = " + names.typeId + " AND segment_end IS NULL";
}

// Closes open intervals at the last stored data that belongs to them. Type 0 takes the latest
// message time and type 1 the latest end of an HLS segment. For an interval from 10:00 whose
// successor starts at 12:00, messages at 10:05, 11:40 and 12:10 give the end 11:40. Without data,
// or for another type, the inner result is NULL and the interval ends at its own start. When
// given, only narrows the update to one device and type.
std::string PsqlSegmentsTable::sqlCloseLeftOpen(const std::string& broadcastUntil, const std::string& videoUntil,
                                                const std::optional<BindNames>& only) const
{
    // Upper limit of the data search: the start of the next interval of the same device and type,
    // or the given time if none follows. Without it, data of a later interval would stretch an
    // earlier one.
    const auto bound = [](const std::string& until) {
        return "COALESCE((SELECT MIN(n.segment_begin) FROM " + tableName()
            + " AS n WHERE n.device_id = s.device_id AND n.type_id = s.type_id AND n.segment_begin > s.segment_begin), "
            + until + ")";
    };
    // GREATEST keeps the end from falling before the start, and the outer COALESCE guarantees a
    // non-NULL end, so the row really leaves the open state.
    return "UPDATE " + tableName() + " AS s SET segment_end = GREATEST(s.segment_begin, COALESCE(CASE s.type_id"
        + " WHEN 0 THEN (SELECT MAX(m.date_msg) FROM " + PsqlBroadcastMessagesTable::tableName()
        + " AS m WHERE m.source_id = s.device_id AND m.date_msg >= s.segment_begin AND m.date_msg < "
        + bound(broadcastUntil) + ") WHEN 1 THEN (SELECT MAX(h.segment_end) FROM " + PsqlHlsSegmentsTable::tableName()
        + " AS h WHERE h.device_id = s.device_id AND h.segment_begin >= s.segment_begin AND h.segment_begin < "
        + bound(videoUntil) + ") END, s.segment_begin)) WHERE s.segment_end IS NULL"
        + (only ? " AND s.device_id = " + only->deviceId + " AND s.type_id = " + only->typeId : std::string());
}

// Open intervals survive, because comparing a NULL end is never true. An interval that ends
// exactly at the limit is deleted.
std::string PsqlSegmentsTable::sqlRemoveUntil(const std::string& until, const std::string& type,
                                              const std::optional<std::string>& source) const
{
    return "DELETE FROM " + tableName() + " WHERE segment_end <= " + until + " AND type_id = " + type
        + sourceCondition(source);
}

// Shortens intervals that cross the limit and belongs after sqlRemoveUntil. With limit 10, the
// interval 2-8 must already be gone, or it would become 10-8; 5-15 becomes 10-15, and one open
// since 5 stays open from 10.
std::string PsqlSegmentsTable::sqlUpdateUntil(const std::string& until, const std::string& type,
                                              const std::optional<std::string>& source) const
{
    return "UPDATE " + tableName() + " SET segment_begin = " + until + " WHERE segment_begin < " + until
        + " AND type_id = " + type + sourceCondition(source);
}

// The inner query replaces an open end with the current time before the overlap test runs, since a
// NULL end would fail the test. The outer conditions and t.segment_begin work on real timestamps,
// and the text form is made just for the output.
std::string PsqlSegmentsTable::sqlSegmentsSelect(const std::string& source, const std::string& begin,
                                                 const std::string& end) const
{
    return "SELECT device_id, type_id, " + utcText("segment_begin") + " AS segment_begin, " + utcText("segment_end")
        + " AS segment_end FROM ( SELECT device_id, type_id, segment_begin, " + endOrNow + " AS segment_end FROM "
        + tableName() + " ) AS t WHERE device_id = " + source + " AND ( (segment_begin < " + end
        + " AND segment_begin >= " + begin + ") OR (segment_end >= " + begin + " AND segment_begin <= " + begin
        + ") ) ORDER BY t.segment_begin";
}

// DISTINCT permits sorting by selected expressions only, hence the positions. The start is text by
// then, but its year-first, fixed-width form sorts in time order.
std::string PsqlSegmentsTable::sqlDatesSelect(const std::string& source) const
{
    return "SELECT DISTINCT type_id, " + utcText("segment_begin") + " AS segment_begin, " + utcText(endOrNow)
        + " AS segment_end FROM " + tableName() + " WHERE device_id = " + source + " ORDER BY 1, 2";
}

std::string PsqlSegmentsTable::deleteSql() const
{
    return "TRUNCATE " + tableName() + " CASCADE";
}

} // namespace qel::archive::dao::psql
