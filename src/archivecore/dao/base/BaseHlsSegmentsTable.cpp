/*
 * Stores HLS segments by source and stream, selects them by time range, count or cut-off time, and
 * deletes them by count, cut-off time or row id. A derived class supplies the SQL; the code here
 * takes the connection lock, creates a statement, gets placeholder names from it and builds the
 * text from those names. Single-value selects and deletes share one helper each, and the writes go
 * through writePrepared with a callback that binds and executes. The selects of segments to remove
 * also give row ids, the kind of key removeSegments takes.
 */
#include "archivecore/dao/base/BaseHlsSegmentsTable.h"

#include "archivecore/dao/base/TableWrites.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "log/Logger.h"
#include "qttypes/ExceptionText.h"

#include <algorithm>
#include <exception>
#include <optional>

using appkit::logger::SeverityLevel;
using qel::archive::hls::CameraVideoSegment;
using qel::archive::hls::Segment;

namespace qel::archive::dao::base {

BaseHlsSegmentsTable::BaseHlsSegmentsTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BaseHlsSegmentsTable::clear()
{
    clearRows(*database, QEL_SOURCE_LOCATION(), deleteSql(), "HLS segments");
}

bool BaseHlsSegmentsTable::addSegment(int sourceId, const QString& streamId, const Segment& segment)
{
    // Taken outside the try block, so the connection is still locked when the handler below rolls
    // back.
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    const auto statement = database->createStatement();
    try {
        const InsertBindNames names = createInsertBindNames(*statement);
        const WriteOutcome outcome = writePrepared(*database, *statement, insertSql(names), [&]() {
            bind(*statement, names, sourceId, streamId, segment);
            return statement->execute();
        });
        // Any outcome other than Committed is reported as false, so true means that the row is
        // stored.
        return outcome == WriteOutcome::Committed;
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Add HLS segment error: " << exception::logText(error);
        // Ends whatever transaction the exception interrupted, before the lock is released and the
        // connection is used again.
        database->rollbackTransaction();
        return false;
    }
}

// An empty list can mean that no segment matched, that the lock was not obtained or that the text
// did not prepare. How segments on the edges of the range are treated is up to selectSegmentsSql.
std::vector<Segment> BaseHlsSegmentsTable::selectSegments(const QDateTime& from, const QDateTime& to, int sourceId,
                                                          const QString& streamId)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Select HLS segments ...";
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return {};
    }
    const auto statement = database->createStatement();
    const std::string deviceName = statement->toBindName("device_id");
    const std::string streamName = statement->toBindName("stream_id");
    const std::string beginName = statement->toBindName("begin");
    const std::string endName = statement->toBindName("end");
    if (!statement->prepare(selectSegmentsSql(deviceName, streamName, beginName, endName))) {
        return {};
    }
    statement->bind(deviceName, sourceId);
    statement->bind(streamName, streamId);
    statement->bind(beginName, from);
    statement->bind(endName, to);
    const auto result = statement->runSelect();
    // The rows are read here, while the statement and the lock still exist; the caller gets plain
    // values.
    return convertSegmentsSqlResult(*result);
}

std::vector<CameraVideoSegment> BaseHlsSegmentsTable::selectSegmentsToRemoveLast(int count)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Select HLS segments to remove ...";
    // The location is taken here and passed on, so the lock is requested in the name of this
    // method and not of the shared helper.
    return selectSegmentsLimited(QEL_SOURCE_LOCATION(), count,
                                 [this](const std::string& limit) { return selectSegmentsToRemoveSql(limit); });
}

std::vector<CameraVideoSegment> BaseHlsSegmentsTable::selectLatestSegments(int count)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Select latest HLS segments ...";
    return selectSegmentsLimited(QEL_SOURCE_LOCATION(), count,
                                 [this](const std::string& limit) { return selectLatestSegmentsSql(limit); });
}

std::vector<CameraVideoSegment> BaseHlsSegmentsTable::selectSegmentsLimited(
    const qelcore::SourceLocation& location, int count, const std::function<std::string(const std::string&)>& sql)
{
    // SQLite takes a negative LIMIT as no limit, so a negative count must not reach the text. A
    // count of 0 goes on and asks for no rows.
    if (count < 0) {
        return {};
    }
    const auto lock = database->lockConnection(location);
    if (!lock.isLocked()) {
        return {};
    }
    const auto statement = database->createStatement();
    const std::string limit = statement->toBindName("limit");
    if (!statement->prepare(sql(limit))) {
        return {};
    }
    statement->bind(limit, count);
    const auto result = statement->runSelect();
    return convertSegmentsToRemoveSqlResult(*result);
}

// Unlike the selects by count, this one has no upper bound on the rows it returns; the cut-off
// alone decides.
std::vector<CameraVideoSegment> BaseHlsSegmentsTable::selectSegmentsToRemoveUntil(const QDateTime& cutOff)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Select HLS segments to remove until " << cutOff.toString(Qt::ISODate)
                                     << " ...";
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return {};
    }
    const auto statement = database->createStatement();
    const std::string until = statement->toBindName("segments_until");
    if (!statement->prepare(selectSegmentsToRemoveUntilSql(until))) {
        return {};
    }
    statement->bind(until, cutOff);
    const auto result = statement->runSelect();
    return convertSegmentsToRemoveSqlResult(*result);
}

void BaseHlsSegmentsTable::removeSegmentsLast(int count)
{
    // The guard matters more here than in the selects: where a negative LIMIT means no limit, a
    // count of -1 could delete every row.
    if (count < 0) {
        return;
    }
    removeRows(
        QEL_SOURCE_LOCATION(), "limit", [this](const std::string& limit) { return removeSegmentsLastSql(limit); },
        [count](qel::db::SqlStatement& statement, const std::string& limit) { statement.bind(limit, count); });
}

// Uses the placeholder name and the cut-off of selectSegmentsToRemoveUntil, but with a text of its
// own; the two texts must pick the same rows if a caller is to delete what it has just selected.
void BaseHlsSegmentsTable::removeSegmentsUntil(const QDateTime& cutOff)
{
    removeRows(
        QEL_SOURCE_LOCATION(), "segments_until",
        [this](const std::string& until) { return removeSegmentsUntilSql(until); },
        [&cutOff](qel::db::SqlStatement& statement, const std::string& until) { statement.bind(until, cutOff); });
}

bool BaseHlsSegmentsTable::removeSegments(const std::vector<long long>& rowIds)
{
    // Nothing to delete counts as success, and it also avoids building a text with no placeholders
    // at all.
    if (rowIds.empty()) {
        return true;
    }
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    // The dialect decides the chunk size and the form. Its maxIds must be at least 1, because the
    // loop below advances by it.
    const RowIdsForm form = removeSegmentsForm();
    const auto statement = database->createStatement();
    // In the array form there is one name whatever the count, so the same text serves chunks of
    // each size.
    const auto placeholders = [&](std::size_t count) {
        return form.asArray ? std::vector<std::string>{statement->toBindName("ids")}
                            : statement->toBindNames("id", static_cast<int>(count));
    };
    // Sized for the first chunk. With maxIds 500 and 1200 ids this makes 500 placeholders, and the
    // chunks hold 500, 500 and 200 ids; with 300 ids there is one chunk of 300 and the text is
    // prepared once.
    std::vector<std::string> names = placeholders(std::min(form.maxIds, rowIds.size()));
    // A total only as long as each chunk gives a count; one chunk without a count empties it for
    // good, so a partial sum is never logged.
    std::optional<int> deleted = 0;
    // One statement per chunk, all in one transaction: the rows go together or stay together.
    const WriteOutcome outcome = writePrepared(*database, *statement, removeSegmentsSql(names), [&]() {
        for (std::size_t first = 0; first < rowIds.size(); first += form.maxIds) {
            const std::size_t count = std::min(form.maxIds, rowIds.size() - first);
            if (form.asArray) {
                // Ids 4, 9 and 12 become the text "{4,9,12}", bound as a single value.
                std::string array = "{";
                for (std::size_t i = 0; i < count; ++i) {
                    array += (i == 0 ? "" : ",") + std::to_string(rowIds[first + i]);
                }
                statement->bind(names.front(), array + "}");
            } else {
                // Only the last chunk can be shorter; it needs a text of its own.
                if (count != names.size()) {
                    names = placeholders(count);
                    // The same statement is prepared again with fewer placeholders, so the new
                    // names have to replace the old ones before anything is bound. In the example
                    // above this happens once, for the last 200 ids.
                    if (!statement->prepare(removeSegmentsSql(names))) {
                        return false;
                    }
                }
                for (std::size_t i = 0; i < count; ++i) {
                    statement->bind(names[i], rowIds[first + i]);
                }
            }
            // Returning false stops the remaining chunks and keeps the outcome from being
            // Committed.
            if (!statement->execute()) {
                return false;
            }
            // Read right after the chunk's own execute, before the statement is prepared or run
            // again. Ids without a row only make the count smaller; they are not an error.
            const auto chunkDeleted = statement->rowsAffected();
            deleted = chunkDeleted && deleted ? std::optional<int>(*deleted + *chunkDeleted) : std::nullopt;
        }
        return true;
    });
    if (outcome != WriteOutcome::Committed) {
        return false;
    }
    if (deleted) {
        APPKIT_LOG(SeverityLevel::DEBUG) << "Deleted " << *deleted << " HLS segments";
    }
    return true;
}

// The placeholder exists only once the statement does, so the caller passes two functions: sql
// puts the placeholder into the text, and bindValue binds the value to it. The second is a
// function because the value's type differs, an int for a count and a QDateTime for a cut-off.
void BaseHlsSegmentsTable::removeRows(const qelcore::SourceLocation& location, const std::string& name,
                                      const std::function<std::string(const std::string&)>& sql,
                                      const std::function<void(qel::db::SqlStatement&, const std::string&)>& bindValue)
{
    const auto lock = database->lockConnection(location);
    if (!lock.isLocked()) {
        return;
    }
    const auto statement = database->createStatement();
    try {
        const std::string placeholder = statement->toBindName(name);
        const WriteOutcome outcome = writePrepared(*database, *statement, sql(placeholder), [&]() {
            bindValue(*statement, placeholder);
            return statement->execute();
        });
        // The delete did not run in this case, so there is no row count to read.
        if (outcome == WriteOutcome::NotStarted) {
            return;
        }
        if (const auto count = statement->rowsAffected()) {
            APPKIT_LOG(SeverityLevel::DEBUG) << "Deleted " << *count << " HLS segments";
        }
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Delete HLS segment error: " << exception::logText(error);
        database->rollbackTransaction();
    }
}

BaseHlsSegmentsTable::InsertBindNames BaseHlsSegmentsTable::createInsertBindNames(qel::db::SqlStatement& statement)
{
    InsertBindNames names;
    names.deviceId = statement.toBindName("device_id");
    names.stream = statement.toBindName("stream");
    names.begin = statement.toBindName("begin");
    names.end = statement.toBindName("end");
    names.duration = statement.toBindName("duration");
    names.path = statement.toBindName("path");
    names.discontinuity = statement.toBindName("discontinuity");
    return names;
}

void BaseHlsSegmentsTable::bind(qel::db::SqlStatement& statement, const InsertBindNames& names, int sourceId,
                                const QString& streamId, const Segment& segment)
{
    // The end is not part of Segment but derived from start and duration in milliseconds: a start
    // of 10:00:00.000 and a duration of 6000 give 10:00:06.000. Both end and duration are stored,
    // so code that changes one in a row must change the other.
    const QDateTime end = segment.start.addMSecs(segment.duration);
    statement.bind(names.deviceId, sourceId);
    statement.bind(names.stream, streamId);
    statement.bind(names.begin, segment.start);
    statement.bind(names.end, end);
    statement.bind(names.duration, static_cast<long long>(segment.duration));
    statement.bind(names.path, segment.name);
    // Stored as 1 or 0; convertSegmentsSqlResult takes any value other than 0 as true.
    statement.bind(names.discontinuity, segment.discontinuity ? 1 : 0);
}

// Reads the three columns that all segment selects share: 0 start, 1 duration, 2 path, the last
// going into the segment's name. It expects the result to stand on a row already, so the callers
// advance it with next.
Segment BaseHlsSegmentsTable::convertSegmentSqlResult(qel::db::SelectResult& result)
{
    return Segment{result.getDateTime(0), result.getLong64(1), result.getString(2)};
}

std::vector<Segment> BaseHlsSegmentsTable::convertSegmentsSqlResult(qel::db::SelectResult& result)
{
    std::vector<Segment> segments;
    while (result.next()) {
        segments.push_back(convertSegmentSqlResult(result));
        // Set here and not in the shared conversion, because column 3 is the flag only in this
        // select; in the others it holds the source's text id.
        segments.back().discontinuity = result.getInt(3) != 0;
    }
    APPKIT_LOG(SeverityLevel::DEBUG) << "Selected " << segments.size() << " HLS segments";
    return segments;
}

std::vector<CameraVideoSegment> BaseHlsSegmentsTable::convertSegmentsToRemoveSqlResult(qel::db::SelectResult& result)
{
    std::vector<CameraVideoSegment> segments;
    while (result.next()) {
        // Column 3 is the source's text id, 4 the stream and 5 the row id. The discontinuity flag
        // is not among these columns, so it is not filled from the table here.
        segments.push_back(CameraVideoSegment{convertSegmentSqlResult(result), result.getQString(3),
                                              result.getQString(4), result.getLong64(5)});
    }
    // The latest segments are converted here as well, so this entry also appears for
    // selectLatestSegments.
    APPKIT_LOG(SeverityLevel::DEBUG) << "Selected " << segments.size() << " HLS segments to remove";
    return segments;
}

qel::db::Database* BaseHlsSegmentsTable::getDb() const
{
    return database;
}

// Takes no connection lock of its own. It can be run again on the same table, since a column
// already present ends it with true before anything is altered.
bool BaseHlsSegmentsTable::addDiscontinuityColumn(const std::string& columnSql, const std::string& addSql)
{
    const auto result = database->createStatement()->runSelect(columnSql);
    // A count query gives a row even when the count is 0, so no row means that the catalogue could
    // not be read, not that the column is absent.
    if (!result->next()) {
        return false;
    }
    if (result->getInt(0) > 0) {
        return true;
    }
    APPKIT_LOG(SeverityLevel::INFO) << "HLS segments: adding the discontinuity column";
    return database->createStatement()->execute(addSql);
}

} // namespace qel::archive::dao::base
