/*
 * Stores one summary row per track, lists the dates a dialect's query finds and changes the
 * confirmation mark or object class of a stored track. The dialect's subclass supplies the SQL
 * text and this code the values: bind names are made first, because the text has to contain them,
 * and the values are bound once it is prepared. insert() opens neither lock nor transaction and
 * works inside its caller's, while loadDates() takes the connection's lock itself and both updates
 * go through update(), which adds a transaction of its own.
 */
#include "archivecore/dao/base/BaseTracksTable.h"

#include "archivecore/dao/base/TableWrites.h"

#include "core/alarm/AlarmLevel.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"

#include "log/Logger.h"
#include "qttypes/ExceptionText.h"

#include <exception>

namespace qel::archive::dao::base {

namespace {

// The first point's time stands for the whole track. Without points the current UTC time is taken,
// so writing the same empty track twice gives two different times.
QDateTime summaryTrackTime(const qelcore::Track& track)
{
    return track.points.isEmpty() ? QDateTime::currentDateTimeUtc() : track.points.first().timestamp;
}

// Whole seconds of each end, then the difference; a track without points lasted no time.
long long summaryDurationSeconds(const qelcore::Track& track)
{
    // first() and last() must not be called on an empty list.
    if (track.points.isEmpty()) {
        return 0;
    }
    // Cutting before subtracting can differ from the elapsed time: points at 10.9 s and 12.1 s
    // give 12 - 10 = 2, though 1.2 s passed. One point gives 0; the result is negative if the last
    // point is older than the first.
    return track.points.last().timestamp.toSecsSinceEpoch() - track.points.first().timestamp.toSecsSinceEpoch();
}

} // namespace

// The database is kept as a plain pointer and not owned: it must outlive the table.
BaseTracksTable::BaseTracksTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BaseTracksTable::clear()
{
    clearRows(*database, QEL_SOURCE_LOCATION(), clearSql(), "tracks");
}

// Runs in the caller's lock and transaction, so a false return leaves the rollback to the caller,
// as does an exception, which is not caught here.
bool BaseTracksTable::insert(const qelcore::Track& track, int columnId)
{
    const auto statement = database->createStatement();
    const auto names = makeInsertBindNames(*statement);
    if (!statement->prepare(insertSql(names))) {
        return false;
    }
    bindInsertValues(*statement, names, track, columnId);
    return statement->execute();
}

qel::archive::core::TrackDatesInfo BaseTracksTable::loadDates(const qel::archive::core::TrackDatesFilter& filter)
{
    qel::archive::core::TrackDatesInfo info;
    // A zone the time-zone database does not know has no identifier; PostgreSQL would take a bound empty
    // name for UTC, so such a zone lists no days on either dialect.
    if (!filter.timeZone.isValid()) {
        return info;
    }
    // Held until the function returns, so the rows are read under the same lock as the query ran.
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return info;
    }
    const auto statement = database->createStatement();
    const std::string zoneBindName = statement->toBindName("zone");
    if (!statement->prepare(selectDates(filter.timeZone, zoneBindName))) {
        return info;
    }
    // An identifier PostgreSQL does not know makes the statement fail: the answer stays empty.
    statement->bind(zoneBindName, QString::fromUtf8(filter.timeZone.id()));
    const auto result = statement->runSelect();
    while (result->next()) {
        info.dates.push_back(result->getDate(0));
    }
    return info;
}

void BaseTracksTable::updateConfirmation(int columnId, qelcore::ConfirmationMark::Value mark)
{
    // This statement only spells the bind names. update() prepares and binds another one, so a
    // name has to come out the same for both.
    const auto statement = database->createStatement();
    const auto names = makeUpdateBindNames(*statement);
    update(
        updateSql(names),
        [&](qel::db::SqlStatement& prepared) {
            prepared.bind(names.track_id, columnId);
            prepared.bind(names.confirmation_mark, static_cast<int>(mark));
        },
        "Error update confirmation mark for track " + std::to_string(columnId) + " to "
            + qelcore::ConfirmationMark::toString(mark).toStdString());
}

void BaseTracksTable::updateObjectClass(int columnId, qelcore::ObjectClass::Value objectClass)
{
    std::string failure = "Error update object class for track " + std::to_string(columnId) + " to ";
    // toString may throw for a value it does not know. The message then ends in the number, for
    // example "for track 7 to 42", and the exception does not leave from here: the same call in
    // the bind step below throws again inside update(), which rolls back and logs this text.
    try {
        failure += qelcore::ObjectClass::toString(objectClass).toStdString();
    } catch (const std::exception&) {
        failure += std::to_string(static_cast<int>(objectClass));
    }
    const auto statement = database->createStatement();
    const auto names = makeUpdateObjectClassBindNames(*statement);
    update(
        updateObjectClassSql(names),
        [&](qel::db::SqlStatement& prepared) {
            prepared.bind(names.track_id, columnId);
            prepared.bind(names.object_class, qelcore::ObjectClass::toString(objectClass));
        },
        failure);
}

// Reports nothing to its caller. A prepare or execute that returns false is rolled back without a
// record from here; an exception is logged with the failure text, rolled back and not passed on.
void BaseTracksTable::update(const std::string& sql, const std::function<void(qel::db::SqlStatement&)>& bind,
                             const std::string& failure)
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return;
    }
    if (!database->beginTransaction()) {
        return;
    }
    try {
        // Created inside the try, after the transaction began, so that an exception from any step
        // up to the commit reaches the rollback below.
        const auto statement = database->createStatement();
        if (!statement->prepare(sql)) {
            database->rollbackTransaction();
            return;
        }
        bind(*statement);
        if (statement->execute()) {
            database->commitTransaction();
        } else {
            database->rollbackTransaction();
        }
    } catch (const std::exception& error) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR) << failure << ": " << exception::logText(error);
        database->rollbackTransaction();
    }
}

BaseTracksTable::InsertBindNames BaseTracksTable::makeInsertBindNames(qel::db::SqlStatement& statement)
{
    // Filled by position: the order must follow the fields of InsertBindNames. They are all
    // strings, so two swapped names would still compile and put values into the wrong columns.
    return {statement.toBindName("track_id"),       statement.toBindName("track_timestamp"),
            statement.toBindName("object_class"),   statement.toBindName("priority_score"),
            statement.toBindName("level"),          statement.toBindName("confirmation_mark"),
            statement.toBindName("track_duration")};
}

BaseTracksTable::UpdateBindNames BaseTracksTable::makeUpdateBindNames(qel::db::SqlStatement& statement)
{
    return {statement.toBindName("track_id"), statement.toBindName("confirmation_mark")};
}

BaseTracksTable::UpdateObjectClassBindNames BaseTracksTable::makeUpdateObjectClassBindNames(
    qel::db::SqlStatement& statement)
{
    return {statement.toBindName("track_id"), statement.toBindName("object_class")};
}

// The statement must be prepared already with SQL made from these same names. Class and level are
// stored as text, the confirmation mark as its enum number, so renumbering that enum would change
// what stored rows mean.
void BaseTracksTable::bindInsertValues(qel::db::SqlStatement& statement, const InsertBindNames& names,
                                       const qelcore::Track& track, int columnId)
{
    statement.bind(names.track_id, columnId);
    statement.bind(names.track_timestamp, summaryTrackTime(track));
    statement.bind(names.object_class, qelcore::ObjectClass::toString(track.objectClass));
    statement.bind(names.priority_score, track.priorityScore);
    statement.bind(names.level, qelcore::AlarmLevel::toString(track.alarmLevel));
    statement.bind(names.confirmation_mark, static_cast<int>(track.confirmMark));
    statement.bind(names.track_duration, summaryDurationSeconds(track));
}

qel::db::Database* BaseTracksTable::getDb() const
{
    return database;
}

} // namespace qel::archive::dao::base
