/*
 * Stores, reads, updates and deletes the classification events of a track, while a derived class
 * supplies the SQL text through virtual methods. Each placeholder name comes from the statement
 * that will run it, so the order is statement, then names, then text, then binding. Batch inserts
 * hand insertRows a description of the batch with callbacks for single rows. The update and the
 * delete hold the connection lock and run a transaction of their own, which they roll back when a
 * step inside it fails.
 */
#include "archivecore/dao/base/BaseClassificationsTable.h"

#include "archivecore/dao/base/TableWrites.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/Transaction.h"

#include "log/Logger.h"
#include "qttypes/ExceptionText.h"

#include <exception>

namespace qel::archive::dao::base {

BaseClassificationsTable::BaseClassificationsTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BaseClassificationsTable::clear()
{
    clearRows(*database, QEL_SOURCE_LOCATION(), deleteSql(), "rows from classifications table");
}

// The columnId argument is bound to the track_id column, as in the other methods here. True or
// false comes straight from insertRows, and no transaction is opened at this level.
bool BaseClassificationsTable::insert(const QList<qelcore::ClassificationEvent>& events, int columnId,
                                      RefusedRows refused)
{
    const auto statement = database->createStatement();
    const auto names = makeInsertBindNames(*statement);
    BatchRows batch;
    batch.rows = "classifications";
    batch.refusals = &refusals;
    // Both texts are built from the same names, so the values bound by bindInsertValues match the
    // placeholders of the row form. An empty arraySql tells that the dialect has no array form.
    batch.sql = insertSql(names);
    batch.arraySql = insertArraysSql(names);
    batch.count = static_cast<std::size_t>(events.size());
    // The callbacks refer to statement, names and events of this call, so the batch must not be
    // kept beyond it.
    batch.bindRow = [&](std::size_t index, std::size_t) {
        bindInsertValues(*statement, names, events[static_cast<int>(index)], columnId);
    };
    // Gives a row a readable name; index counts from 0, so the first event of track 7 becomes
    // "classification event 0 of track 7 at" followed by its time with milliseconds.
    batch.nameRow = [&](std::size_t index) {
        return "classification event " + std::to_string(index) + " of track " + std::to_string(columnId) + " at "
            + events[static_cast<int>(index)].timestamp.toString(Qt::ISODateWithMs).toStdString();
    };
    return insertRows(*database, *statement, batch, refused);
}

std::string BaseClassificationsTable::insertArraysSql(const InsertBindNames&) const
{
    return {};
}

void BaseClassificationsTable::insertWithTransaction(const QList<qelcore::ClassificationEvent>& events,
                                                     int columnId)
{
    // Declared before the transaction and so destroyed after it: the connection stays locked until
    // the transaction object is gone.
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return;
    }
    qel::db::Transaction transaction(database);
    // Only a true result reaches the commit. The method returns nothing, so after a false result
    // the log entry is the caller's only sign.
    if (insert(events, columnId, RefusedRows::Drop)) {
        transaction.commit();
        return;
    }
    APPKIT_LOG(appkit::logger::SeverityLevel::ERROR) << "Insert classifications events into DB " << columnId;
}

QList<qelcore::ClassificationEvent> BaseClassificationsTable::select(int columnId) const
{
    return selectTrackRows(
        *database, QEL_SOURCE_LOCATION(), columnId, [this](const std::string& bindName) { return selectSql(bindName); },
        [](qel::db::SelectResult& result) { return handleResult(result); });
}

void BaseClassificationsTable::updateWithUnitType(const qelcore::ClassificationEvent& event, int columnId)
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return;
    }
    // Tells the handler below whether there is a transaction to roll back, since creating or
    // preparing the statement can throw before one is begun.
    bool inTransaction = false;
    try {
        const auto statement = database->createStatement();
        const auto names = makeInsertBindNames(*statement);
        // Prepared before the transaction begins, so a text that does not prepare leaves nothing
        // to undo.
        if (!statement->prepare(updateWithUnitTypeSql(names))) {
            return;
        }
        if (!database->beginTransaction()) {
            return;
        }
        inTransaction = true;
        // The update takes the same four values as an insert, which is why its text is made from
        // InsertBindNames too.
        bindInsertValues(*statement, names, event, columnId);
        if (statement->execute()) {
            database->commitTransaction();
        } else {
            database->rollbackTransaction();
        }
    } catch (const std::exception& error) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
            << "Error update classifications events into DB: " << exception::logText(error);
        if (inTransaction) {
            database->rollbackTransaction();
        }
    }
}

void BaseClassificationsTable::remove(qelcore::DeviceUnitType::Value unitType, int columnId)
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return;
    }
    // Begun before the statement is prepared, so from here on each path has to end in a commit or
    // a rollback.
    if (!database->beginTransaction()) {
        return;
    }
    try {
        const auto statement = database->createStatement();
        const std::string unitTypeBind = statement->toBindName("unit_type");
        const std::string trackIdBind = statement->toBindName("track_id");
        if (statement->prepare(removeSql(unitTypeBind, trackIdBind))) {
            statement->bind(unitTypeBind, static_cast<int>(unitType));
            statement->bind(trackIdBind, columnId);
            if (statement->execute()) {
                // The count is optional; without it only the log entry is left out and the delete
                // is still committed.
                if (const auto count = statement->rowsAffected()) {
                    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG)
                        << "Removed " << *count << " classification events";
                }
                database->commitTransaction();
                return;
            }
        }
        // Reached when the text did not prepare or the delete did not execute; success has
        // returned above.
        database->rollbackTransaction();
    } catch (const std::exception& error) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
            << "Error during remove classification events: " << exception::logText(error);
        database->rollbackTransaction();
    }
}

BaseClassificationsTable::InsertBindNames BaseClassificationsTable::makeInsertBindNames(
    qel::db::SqlStatement& statement)
{
    return {statement.toBindName("track_id"), statement.toBindName("object_class"),
            statement.toBindName("unit_type"), statement.toBindName("timestamp")};
}

void BaseClassificationsTable::bindInsertValues(qel::db::SqlStatement& statement, const InsertBindNames& names,
                                                const qelcore::ClassificationEvent& event, int columnId)
{
    // Both enums are stored as their integer values and cast back in handleResult, so renumbering
    // them would change the meaning of rows already stored.
    statement.bind(names.track_id, columnId);
    statement.bind(names.object_class, static_cast<int>(event.objectClass));
    statement.bind(names.timestamp, event.timestamp);
    statement.bind(names.unit_type, static_cast<int>(event.unitType));
}

QList<qelcore::ClassificationEvent> BaseClassificationsTable::handleResult(qel::db::SelectResult& result)
{
    QList<qelcore::ClassificationEvent> events;
    // Columns are read by position: 0 object class, 1 unit type, 2 timestamp. The text of
    // selectSql has to list them in that order; no rows give an empty list.
    while (result.next()) {
        qelcore::ClassificationEvent event;
        event.objectClass = static_cast<qelcore::ObjectClass::Value>(result.getInt(0));
        event.unitType = static_cast<qelcore::DeviceUnitType::Value>(result.getInt(1));
        event.timestamp = result.getDateTime(2);
        events << event;
    }
    return events;
}

qel::db::Database* BaseClassificationsTable::db() const
{
    return database;
}

} // namespace qel::archive::dao::base
