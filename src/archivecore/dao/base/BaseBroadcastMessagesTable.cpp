/*
 * Stores broadcast messages in the database and reads them back as a replay that can be resumed.
 * The statement texts come from insertSql, selectSql, deleteSql and clearSql, while this code
 * makes the bind names, binds the values and converts the rows. Inserts describe their rows in a
 * BatchRows and leave the running to writeBatch; clearing and ageing out go through shared helpers
 * in the same way. A load starts from the caller's position and moves it forward, so the next load
 * can go on from there.
 */
#include "archivecore/dao/base/BaseBroadcastMessagesTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"

using appkit::logger::SeverityLevel;
using qel::archive::broadcastmessage::BroadcastMessage;

namespace qel::archive::dao::base {

// The database is held by plain pointer and not owned, so it must outlive this table.
BaseBroadcastMessagesTable::BaseBroadcastMessagesTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BaseBroadcastMessagesTable::clear()
{
    clearRows(*database, QEL_SOURCE_LOCATION(), clearSql(), "broadcast messages");
}

// Returns false when the connection can't be locked or writeBatch fails, and true otherwise.
bool BaseBroadcastMessagesTable::insert(const std::vector<BroadcastMessage>& messages, int sourceId)
{
    // Declared before the statement, so the statement is destroyed first and the lock is held
    // until the return.
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    const auto statement = database->createStatement();
    const InsertBindNames names = makeInsertBindNames(*statement);
    APPKIT_LOG(SeverityLevel::DEBUG) << "Insert broadcast messages ...";
    BatchRows batch;
    batch.rows = "broadcast messages";
    // A member, not a local: what it holds carries over from one insert to the next.
    batch.refusals = &refusals;
    batch.sql = insertSql(names);
    batch.arraySql = insertArraysSql(names);
    batch.copySql = insertCopySql();
    batch.copyBindNames = copyBindNames(names);
    batch.count = messages.size();
    // Captures locals and the arguments by reference, so it may be called only while this insert
    // runs. Each call binds the same names again with another row's values.
    batch.bindRow = [&](std::size_t index, std::size_t) {
        bindInsertNames(*statement, names, messages[index], sourceId);
    };
    batch.nameRow = [&](std::size_t index) {
        // Feed messages may be large: the record shows their start.
        const BroadcastMessage& message = messages[index];
        // Cut before escaping, so a large message is never escaped in full just for a log record.
        const std::string start = strings::cutForLog(message.message);
        return "message received " + message.time.toString(Qt::ISODateWithMs).toStdString() + " of source "
            + std::to_string(sourceId) + " " + strings::escapedForLog(start, start.size());
    };
    // A failure that is not a refusal is in the statement's or the connection's record.
    if (!writeBatch(*database, *statement, batch)) {
        return false;
    }
    APPKIT_LOG(SeverityLevel::DEBUG) << "Finish insert broadcast messages";
    return true;
}

// Empty by default, as is insertCopySql, so the batch then carries only the text of insertSql.
std::string BaseBroadcastMessagesTable::insertArraysSql(const InsertBindNames&) const
{
    return {};
}

std::string BaseBroadcastMessagesTable::insertCopySql() const
{
    return {};
}

std::vector<std::string> BaseBroadcastMessagesTable::copyBindNames(const InsertBindNames& names)
{
    // The list tells the values apart by place alone: source id, message, time.
    return {names.sourceId, names.message, names.dateMsg};
}

// An empty result can mean no rows, a failed lock or a failed prepare; in these cases the position
// stays as the caller gave it.
std::vector<BroadcastMessage> BaseBroadcastMessagesTable::loadSince(int sourceId, BroadcastReplayPosition& position,
                                                                    const QDateTime& end)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Load broadcast messages from time " << position.time.toString(Qt::TextDate)
                                     << " after row id " << position.rowId << " to time "
                                     << end.toString(Qt::TextDate) << " source id " << sourceId;
    std::vector<BroadcastMessage> messages;
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return messages;
    }
    const auto statement = database->createStatement();
    const SelectBindNames names = makeSelectBindNames(*statement);
    if (!statement->prepare(selectSql(names))) {
        return messages;
    }
    statement->bind(names.sourceId, sourceId);
    // Time and row id together mark the start, because several messages may share one time.
    statement->bind(names.afterTime, position.time);
    statement->bind(names.afterRowId, position.rowId);
    statement->bind(names.endTo, end);
    const auto result = statement->runSelect();
    convertSqlResult(*result, messages, position);
    APPKIT_LOG(SeverityLevel::DEBUG) << "Finish load " << messages.size() << " broadcast messages";
    return messages;
}

void BaseBroadcastMessagesTable::deleteUntil(const QDateTime& time)
{
    // A delete that failed still closes the clean-up in the log.
    deleteRowsUntil(*database, QEL_SOURCE_LOCATION(), time, "broadcast messages", AfterFailedDelete::FinishCleanUp,
                    [this](const DeleteBindNames& names) { return deleteSql(names); });
}

BaseBroadcastMessagesTable::InsertBindNames BaseBroadcastMessagesTable::makeInsertBindNames(
    qel::db::SqlStatement& statement)
{
    // The same names go into the statement text and into the bind calls, so both must use the
    // statement that made them.
    InsertBindNames names;
    names.sourceId = statement.toBindName("source_id");
    names.message = statement.toBindName("message");
    names.dateMsg = statement.toBindName("date_msg");
    return names;
}

BaseBroadcastMessagesTable::SelectBindNames BaseBroadcastMessagesTable::makeSelectBindNames(
    qel::db::SqlStatement& statement)
{
    SelectBindNames names;
    names.afterTime = statement.toBindName("after_time");
    names.afterRowId = statement.toBindName("after_id");
    names.endTo = statement.toBindName("end_to");
    names.sourceId = statement.toBindName("source_id");
    return names;
}

BaseBroadcastMessagesTable::DeleteBindNames BaseBroadcastMessagesTable::makeDeleteBindNames(
    qel::db::SqlStatement& statement)
{
    return makeUntilBindNames(statement);
}

void BaseBroadcastMessagesTable::bindInsertNames(qel::db::SqlStatement& statement, const InsertBindNames& names,
                                                 const BroadcastMessage& message, int sourceId)
{
    statement.bind(names.sourceId, sourceId);
    statement.bind(names.message, message.message);
    statement.bind(names.dateMsg, message.time);
}

void BaseBroadcastMessagesTable::bindDeleteNames(qel::db::SqlStatement& statement, const DeleteBindNames& names,
                                                 const QDateTime& time)
{
    bindUntil(statement, names, time);
}

// Expects the columns as time, message, row id. The position follows each row and ends at the last
// one read, so the order of the select decides where the next load starts. For example, rows 7 and
// 8 with the same time leave that time with row id 8.
void BaseBroadcastMessagesTable::convertSqlResult(qel::db::SelectResult& result,
                                                  std::vector<BroadcastMessage>& messages,
                                                  BroadcastReplayPosition& position)
{
    while (result.next()) {
        messages.push_back(BroadcastMessage{result.getString(1), result.getDateTime(0)});
        position = BroadcastReplayPosition{messages.back().time, result.getLong64(2)};
    }
}

qel::db::Database* BaseBroadcastMessagesTable::getDb() const
{
    return database;
}

} // namespace qel::archive::dao::base
