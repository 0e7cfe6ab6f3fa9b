/*
 * Keeps the time intervals of each source and kind: opens and closes them, ends those left open,
 * removes or trims old ones, and reads them back as intervals or as calendar dates. Subclasses
 * supply the SQL; this code takes the connection lock, makes the placeholder names, binds the
 * values and turns failures into false, an empty optional or an empty list. Writes run as
 * callbacks inside writePrepared, and an exception that escapes it is logged and the transaction
 * rolled back. Dates are worked out here and not in SQL, by moving each UTC time into the asked
 * zone and merging overlapping day ranges.
 */
#include "archivecore/dao/base/BaseSegmentsTable.h"

#include "archivecore/dao/base/TableWrites.h"
#include "core/archive/TimeZoneId.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"
#include "qttypes/ExceptionText.h"

#include <algorithm>
#include <exception>
#include <tuple>

using appkit::logger::SeverityLevel;
using qel::archive::core::segments::Date;
using qel::archive::core::segments::Type;
using qel::archive::core::segments::TypeQt;

namespace qel::archive::dao::base {

namespace {

// Named apart from the HLS segment that other files of this library use.
using IntervalSegment = qel::archive::core::segments::Segment;

// Logs nothing when the statement has no row count to give.
void logCount(const qel::db::SqlStatement& statement, const char* what)
{
    if (const auto count = statement.rowsAffected()) {
        APPKIT_LOG(SeverityLevel::DEBUG) << what << *count << " segments";
    }
}

// One interval reduced to local calendar days, with both end days included.
struct DateRow
{
    int type;
    QDate begin;
    QDate end;
};

// Kind comes first, so that the rows of one kind stand together and the merge in
// convertDatesSqlResult can walk them in order of begin.
bool operator<(const DateRow& left, const DateRow& right)
{
    return std::tie(left.type, left.begin, left.end) < std::tie(right.type, right.begin, right.end);
}

// Compares the same three fields as operator<, so that equal rows are neighbours after sorting and
// std::unique finds them.
bool operator==(const DateRow& left, const DateRow& right)
{
    return left.type == right.type && left.begin == right.begin && left.end == right.end;
}

} // namespace

BaseSegmentsTable::BaseSegmentsTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BaseSegmentsTable::clear()
{
    clearRows(*database, QEL_SOURCE_LOCATION(), deleteSql(), "segments");
}

bool BaseSegmentsTable::openSegment(Type type, int sourceId, const QDateTime& time)
{
    // Declared outside the try block, as is the statement, so the connection is still locked when
    // the catch block rolls back.
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    const auto statement = database->createStatement();
    try {
        const BindNames names = makeBindNames(*statement);
        return writePrepared(*database, *statement, sqlOpenSegment(names), [&]() {
                   bind(*statement, names, type, sourceId, time);
                   return statement->execute();
               })
               == WriteOutcome::Committed;
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error open segment : " << exception::logText(error);
        database->rollbackTransaction();
    }
    return false;
}

bool BaseSegmentsTable::closeSegment(Type type, int sourceId, const QDateTime& time)
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    const auto statement = database->createStatement();
    try {
        const BindNames names = makeBindNames(*statement);
        const WriteOutcome outcome = writePrepared(*database, *statement, sqlCloseSegment(names), [&]() {
            bind(*statement, names, type, sourceId, time);
            return statement->execute();
        });
        if (outcome != WriteOutcome::NotStarted) {
            logCount(*statement, "Updated ");
        }
        // Success means that the write was committed, not that a row changed: closing when no
        // interval matched can still return true.
        return outcome == WriteOutcome::Committed;
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error close segment : " << exception::logText(error);
        database->rollbackTransaction();
    }
    return false;
}

// Returns the number of intervals ended, where 0 is a success that found nothing to end and an
// empty optional is a failure. With only given, the work is limited to that kind and source.
std::optional<int> BaseSegmentsTable::closeLeftOpenSegments(const QDateTime& until,
                                                            std::optional<std::pair<Type, int>> only)
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return std::nullopt;
    }
    const auto statement = database->createStatement();
    try {
        const std::string broadcastUntil = statement->toBindName("broadcast_until");
        const std::string videoUntil = statement->toBindName("video_until");
        std::optional<BindNames> names;
        if (only) {
            // The date name is made too but never bound here, so sqlCloseLeftOpen may use only the
            // device and type names of this set.
            names = makeBindNames(*statement);
        }
        const WriteOutcome outcome
            = writePrepared(*database, *statement, sqlCloseLeftOpen(broadcastUntil, videoUntil, names), [&]() {
                  // The same time is bound twice because the SQL has a separate placeholder for
                  // each kind.
                  statement->bind(broadcastUntil, until);
                  statement->bind(videoUntil, until);
                  if (only) {
                      statement->bind(names->deviceId, only->second);
                      statement->bind(names->typeId, static_cast<int>(only->first));
                  }
                  return statement->execute();
              });
        if (outcome != WriteOutcome::Committed) {
            return std::nullopt;
        }
        // A missing row count is reported as 0, since the write itself was committed.
        return static_cast<int>(statement->rowsAffected().value_or(0));
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error close segments left open : " << exception::logText(error);
        database->rollbackTransaction();
    }
    return std::nullopt;
}

// Deletes first and then trims, both with the same limit, kind and optional source. Failures are
// not returned to the caller.
void BaseSegmentsTable::removeAllSegmentsUntil(const QDateTime& time, Type type, std::optional<int> sourceId)
{
    APPKIT_LOG(SeverityLevel::INFO) << "Clean up segments until: " << time.toString(Qt::ISODate) << "; Source id "
                                    << (sourceId ? std::to_string(*sourceId) : std::string("<empty>")) << " type "
                                    << TypeQt::toInternalString(static_cast<TypeQt::Value>(type));
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return;
    }
    struct Placeholders
    {
        std::string until;
        std::string type;
        std::optional<std::string> source;
    };
    // Names are made for each statement separately, as they come from the statement that will use
    // them. Without a source id there is no source name, so the SQL must leave that condition out
    // and bindLimit binds nothing for it.
    const auto placeholders = [&](qel::db::SqlStatement& statement) {
        Placeholders names{statement.toBindName("segments_until"), statement.toBindName("type_id"), std::nullopt};
        if (sourceId) {
            names.source = statement.toBindName("device_id");
        }
        return names;
    };
    const auto bindLimit = [&](qel::db::SqlStatement& statement, const Placeholders& names) {
        statement.bind(names.until, time);
        statement.bind(names.type, static_cast<int>(type));
        if (names.source) {
            statement.bind(*names.source, *sourceId);
        }
    };
    const auto removal = database->createStatement();
    const auto trim = database->createStatement();
    try {
        const Placeholders removalNames = placeholders(*removal);
        // The delete and the trim are one step: a trim that fails also keeps the rows the delete removed.
        writePrepared(*database, *removal, sqlRemoveUntil(removalNames.until, removalNames.type, removalNames.source),
                      [&]() {
                          bindLimit(*removal, removalNames);
                          // Returning false here or below ends the callback as failed, so the
                          // delete is not kept without its trim.
                          if (!removal->execute()) {
                              return false;
                          }
                          logCount(*removal, "Deleted ");
                          const Placeholders trimNames = placeholders(*trim);
                          // The trim is a second statement that writePrepared does not know of, so
                          // it is prepared here, inside the callback, before its values are bound.
                          if (!trim->prepare(sqlUpdateUntil(trimNames.until, trimNames.type, trimNames.source))) {
                              return false;
                          }
                          bindLimit(*trim, trimNames);
                          if (!trim->execute()) {
                              return false;
                          }
                          logCount(*trim, "Updated ");
                          return true;
                      });
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error during remove segments: " << exception::logText(error);
        database->rollbackTransaction();
    }
}

// An empty list can mean no intervals, no lock or a failed prepare.
std::vector<IntervalSegment> BaseSegmentsTable::selectSegments(const QDateTime& begin, const QDateTime& end, int sourceId)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Select segments ...";
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return {};
    }
    const auto statement = database->createStatement();
    const std::string source = statement->toBindName("device_id");
    const std::string from = statement->toBindName("begin");
    const std::string to = statement->toBindName("end");
    if (!statement->prepare(sqlSegmentsSelect(source, from, to))) {
        return {};
    }
    statement->bind(source, sourceId);
    statement->bind(from, begin);
    statement->bind(to, end);
    const auto result = statement->runSelect();
    auto segments = convertSegmentsSqlResult(*result);
    APPKIT_LOG(SeverityLevel::DEBUG) << "Finish select segments ";
    return segments;
}

std::vector<Date> BaseSegmentsTable::selectDates(int sourceId, const QByteArray& timeZone)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Select dates ...TZ:" << strings::escapedForLog(timeZone.toStdString());
    // Only a listed id reaches QTimeZone, which would open any other text as a file.
    const QTimeZone zone = qel::archive::core::isListedTimeZoneId(timeZone) ? QTimeZone(timeZone) : QTimeZone();
    // A default QTimeZone is invalid, so an unlisted id and an id Qt cannot load both end here,
    // before the database is locked.
    if (!zone.isValid()) {
        APPKIT_LOG(SeverityLevel::WARNING) << "Unknown time zone: " << strings::escapedForLog(timeZone.toStdString());
        return {};
    }
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return {};
    }
    const auto statement = database->createStatement();
    const std::string source = statement->toBindName("source_id");
    if (!statement->prepare(sqlDatesSelect(source))) {
        return {};
    }
    statement->bind(source, sourceId);
    const auto result = statement->runSelect();
    auto dates = convertDatesSqlResult(*result, zone);
    APPKIT_LOG(SeverityLevel::DEBUG) << "Finish select segments dates";
    return dates;
}

BaseSegmentsTable::BindNames BaseSegmentsTable::makeBindNames(qel::db::SqlStatement& statement)
{
    BindNames names;
    names.deviceId = statement.toBindName("device_id");
    names.typeId = statement.toBindName("type_id");
    names.date = statement.toBindName("date");
    return names;
}

void BaseSegmentsTable::bind(qel::db::SqlStatement& statement, const BindNames& names, Type type, int sourceId,
                             const QDateTime& time)
{
    statement.bind(names.deviceId, sourceId);
    statement.bind(names.typeId, static_cast<int>(type));
    statement.bind(names.date, time);
}

std::vector<IntervalSegment> BaseSegmentsTable::convertSegmentsSqlResult(qel::db::SelectResult& result)
{
    std::vector<IntervalSegment> segments;
    while (result.next()) {
        // Column 0 holds the device id, which the caller already knows, so reading starts at
        // column 1.
        segments.push_back(IntervalSegment{static_cast<Type>(result.getInt(1)), result.getDateTime(2), result.getDateTime(3)});
    }
    return segments;
}

std::vector<Date> BaseSegmentsTable::convertDatesSqlResult(qel::db::SelectResult& result, const QTimeZone& zone)
{
    // Each instant takes the zone's offset at that instant, so dates across a daylight-saving change are
    // right; the rows are put in date order again, since local dates need not follow the UTC order.
    std::vector<DateRow> rows;
    while (result.next()) {
        // Kind is column 0 in this query, unlike in the interval select. At two hours ahead of
        // UTC, 22:30Z on 30 June is 00:30 on 1 July, so the row counts from 1 July.
        const QDate begin = result.getDateTime(1).toTimeZone(zone).date();
        const QDate end = result.getDateTime(2).toTimeZone(zone).date();
        // A time that gives no valid date drops its row, which keeps the day loop below within
        // real dates.
        if (begin.isValid() && end.isValid()) {
            rows.push_back(DateRow{result.getInt(0), begin, end});
        }
    }
    // Several intervals within one day become equal rows once the time of day is gone; sorting
    // puts them side by side so that one remains.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());

    std::vector<Date> dates;
    int previousType = 0;
    // The day after the last one written for the current kind; earlier days of that kind are
    // already covered.
    QDate next;
    // Makes the first row start a new kind even if its type equals the initial 0 of previousType.
    bool processed = false;
    for (const DateRow& row : rows) {
        QDate first;
        if (processed && row.type == previousType && next.isValid()) {
            // The row lies wholly within days already written: after 1 to 5 May, next is 6 May and
            // a row for 2 to 4 May adds nothing.
            if (row.end < next) {
                continue;
            }
            // Only the part not yet covered is added: after 1 to 3 May, next is 4 May, so a row
            // for 2 to 5 May adds the 4th and 5th. A row that begins later than next starts at its
            // own begin and leaves the gap open.
            first = std::max(next, row.begin);
        } else {
            previousType = row.type;
            first = row.begin;
        }
        // Set before the loop so that a row whose end is before its begin, which adds no day, does
        // not leave the previous kind's value in place.
        next = first;
        // The end day is included, so an interval that ends exactly at local midnight also counts
        // the day that starts then.
        for (QDate day = first; day <= row.end; day = day.addDays(1)) {
            dates.push_back(Date{static_cast<Type>(row.type), day});
            next = day.addDays(1);
        }
        processed = true;
    }
    return dates;
}

qel::db::Database* BaseSegmentsTable::getDb() const
{
    return database;
}

} // namespace qel::archive::dao::base
