#pragma once

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SourceLocation.h"
#include "core/db/qtbase/SqlStatement.h"

#include <QDateTime>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qel::db {
class Database;
}

// The writes that every archive table makes the same way. A step given a location takes the connection
// lock itself, with the table operation's own location, so that the lock's records name that operation;
// the other steps run inside the caller's lock. Where a step logs, `rows` names the rows in the table's
// own words ("broadcast messages").
namespace qel::archive::dao::base {

// How a write in its own transaction ended.
enum class WriteOutcome
{
    NotStarted,   // the transaction did not begin, or the text was not prepared: nothing ran
    RolledBack,   // the work failed and its transaction was rolled back
    CommitFailed, // the connection has rolled the failed commit back
    Committed,
};

// Begins a transaction and prepares the text, then runs the work, which binds and executes and is false at
// its first failure; commits after the work and rolls back when it failed.
WriteOutcome writePrepared(qel::db::Database& database, qel::db::SqlStatement& statement, const std::string& sql,
                           const std::function<bool()>& work);

// Executes the prepared text once per row, bound by bindRow, all in one transaction: the batch is stored
// whole or not at all. At the first row that fails, onFailedRow hears of it before the rollback and the
// later rows are not tried. True when the batch was committed (an empty batch too).
template <typename Row, typename BindRow, typename OnFailedRow>
bool writeBatch(qel::db::Database& database, qel::db::SqlStatement& statement, const std::string& sql,
                const std::vector<Row>& rows, BindRow bindRow, OnFailedRow onFailedRow)
{
    const auto outcome = writePrepared(database, statement, sql, [&]() {
        for (const Row& row : rows) {
            bindRow(row);
            if (!statement.execute()) {
                onFailedRow(row);
                return false;
            }
        }
        return true;
    });
    return outcome == WriteOutcome::Committed;
}

template <typename Row, typename BindRow>
bool writeBatch(qel::db::Database& database, qel::db::SqlStatement& statement, const std::string& sql,
                const std::vector<Row>& rows, BindRow bindRow)
{
    return writeBatch(database, statement, sql, rows, bindRow, [](const Row&) {});
}

// Binds every row as bindRow does for the row loop, each closed by endArrayRow, then runs the array text
// prepared on the statement once; an empty batch runs nothing. Inside the caller's transaction.
template <typename Rows, typename BindRow>
bool executeArrays(qel::db::SqlStatement& statement, const Rows& rows, BindRow bindRow)
{
    if (rows.empty()) {
        return true;
    }
    for (const auto& row : rows) {
        bindRow(row);
        statement.endArrayRow();
    }
    return statement.executeArrays();
}

// Inside the caller's transaction: the rows in one array statement where the dialect has one (arraySql not
// empty), else the prepared text once per row, stopping at the first that fails. False when a row failed.
template <typename Rows, typename BindRow>
bool insertRows(qel::db::SqlStatement& statement, const std::string& sql, const std::string& arraySql,
                const Rows& rows, BindRow bindRow)
{
    if (statement.prepareArrays(arraySql)) {
        return executeArrays(statement, rows, bindRow);
    }
    if (!statement.prepare(sql)) {
        return false;
    }
    for (const auto& row : rows) {
        bindRow(row);
        if (!statement.execute()) {
            return false;
        }
    }
    return true;
}

// writeBatch with the dialect's array text: where the dialect runs it, the batch is one statement in one
// transaction, stored whole or not at all, and onFailedArrays hears of a failure before the rollback (the
// statement's record gives the server's reason); elsewhere the prepared text runs once per row as above.
template <typename Row, typename BindRow, typename OnFailedRow, typename OnFailedArrays>
bool writeBatch(qel::db::Database& database, qel::db::SqlStatement& statement, const std::string& sql,
                const std::string& arraySql, const std::vector<Row>& rows, BindRow bindRow, OnFailedRow onFailedRow,
                OnFailedArrays onFailedArrays)
{
    if (!database.beginTransaction()) {
        return false;
    }
    bool written = false;
    if (statement.prepareArrays(arraySql)) {
        written = executeArrays(statement, rows, bindRow);
        if (!written) {
            onFailedArrays();
        }
    } else if (statement.prepare(sql)) {
        written = true;
        for (const Row& row : rows) {
            bindRow(row);
            if (!statement.execute()) {
                onFailedRow(row);
                written = false;
                break;
            }
        }
    }
    if (!written) {
        database.rollbackTransaction();
        return false;
    }
    // The connection rolls a failed commit back itself.
    return database.commitTransaction();
}

// Reads one track's rows under the connection lock: the select text is made for the bind name of
// "track_id", the track's column id is bound to it and read turns the result into the answer; an empty
// answer when the lock cannot be taken or the text does not prepare.
template <typename MakeSql, typename Read>
auto selectTrackRows(qel::db::Database& database, const qelcore::SourceLocation& location, int columnId,
                     const MakeSql& makeSql, const Read& read)
    -> decltype(read(std::declval<qel::db::SelectResult&>()))
{
    const auto lock = database.lockConnection(location);
    if (!lock.isLocked()) {
        return {};
    }
    const auto statement = database.createStatement();
    const std::string bindName = statement->toBindName("track_id");
    if (!statement->prepare(makeSql(bindName))) {
        return {};
    }
    statement->bind(bindName, columnId);
    const auto result = statement->runSelect();
    return read(*result);
}

// Runs the text that deletes every row in one transaction and logs "Deleted <count> <rows>" when the
// driver counts them, also after a rollback.
void clearRows(qel::db::Database& database, const qelcore::SourceLocation& location, const std::string& sql,
               const std::string& rows);

// The placeholder of an age-out delete's time limit: "until".
struct UntilBindNames
{
    std::string until;
};

UntilBindNames makeUntilBindNames(qel::db::SqlStatement& statement);
void bindUntil(qel::db::SqlStatement& statement, const UntilBindNames& names, const QDateTime& time);

// Whether a clean-up whose delete failed (and was rolled back) still counts and closes in the log.
enum class AfterFailedDelete
{
    Stop,
    FinishCleanUp,
};

// Deletes the rows at or before the limit in one transaction. Logs "Clean up <rows> until: <limit>" before
// the lock is taken, then, once the delete ran, "Deleted <count> <rows>" when the driver counts them and
// "Finish clean up <rows>".
void deleteRowsUntil(qel::db::Database& database, const qelcore::SourceLocation& location, const QDateTime& time,
                     const std::string& rows, AfterFailedDelete afterFailedDelete,
                     const std::function<std::string(const UntilBindNames&)>& deleteSql);

} // namespace qel::archive::dao::base
