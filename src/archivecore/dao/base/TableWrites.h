#pragma once

#include "archivecore/dao/RefusedRows.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SourceLocation.h"
#include "core/db/qtbase/SqlStatement.h"

#include <QDateTime>

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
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

// The bytes the values of one array statement (or copy) take at most, about: a longer batch is cut into
// several statements, so that no array passes PostgreSQL's bound on one value (1 GB), a write holds its rows
// at most about twice (the batch, and the statement being sent) and a part written again after a refusal is
// bounded.
constexpr std::size_t defaultArrayByteBudget = 64 * 1024 * 1024;
std::size_t arrayByteBudget();
// Benchmarks and tests lower it to see a batch cut; 0 restores the default.
void setArrayByteBudget(std::size_t bytes);

// Refused rows of a table named in the log at most this often each minute; the further ones are counted and
// their number said in one ERROR once the minute is up.
constexpr int namedRefusalsPerMinute = 10;

// The log of one table's refused rows: devices can send refused values at will, so a table names up to
// namedRefusalsPerMinute a minute and says the number of the others once the minute is up. Any thread.
class RefusedRowsLog
{
public:
    // rows: the table's words for its rows, "telemetries".
    explicit RefusedRowsLog(std::string rows);

    void dropped(const std::string& row, const std::string& reason);
    // Says the number not named of a minute that is up.
    void flush();

private:
    void logUnnamed(std::size_t unnamed) const;

    const std::string rows;
    std::mutex mutex;
    bool started = false;
    std::chrono::steady_clock::time_point windowStart;
    int named = 0;
    std::size_t unnamed = 0;
};

// One batch of a table's rows as the writes see it.
struct BatchRows
{
    // The table's words for its rows in the log: "telemetries".
    std::string rows;
    // The prepared text of one row, and the batch as one statement of arrays where the dialect has one
    // (empty where it writes row by row).
    std::string sql;
    std::string arraySql;
    // The batch streamed into its table where the dialect can (PostgreSQL's COPY ... FROM STDIN), preferred
    // to the arrays: the text, and the placeholders bindRow binds in the order of the text's columns (empty
    // where the table has no such text).
    std::string copySql;
    std::vector<std::string> copyBindNames;
    std::size_t count = 0;
    // Binds row `index`; `storedIndex` is its place among the batch's rows stored before it, which rows
    // refused before it do not count.
    std::function<void(std::size_t index, std::size_t storedIndex)> bindRow;
    // Row `index` as its refusal's ERROR names it, on one line with the outside texts escaped and cut.
    std::function<std::string(std::size_t index)> nameRow;
    // The table's log of its refused rows; never null.
    RefusedRowsLog* refusals = nullptr;
};

// Inside the caller's transaction: the rows in order, in copies or else array statements cut at
// arrayByteBudget() where the dialect and the table have them, else the prepared text once per row. With FailBatch, false at the first failure; with
// Drop, the rows the database refuses are dropped (each named in one ERROR, at most namedRefusalsPerMinute of
// a table a minute) and the others stored, by savepoints around the parts tried, and false only for another
// failure. The statement's own records of refusals are DEBUG: the table names the rows.
bool insertRows(qel::db::Database& database, qel::db::SqlStatement& statement, const BatchRows& batch,
                RefusedRows refused);

// The batch in one transaction: tried whole first; where the database refuses some of its rows, tried again,
// split, so that all but the refused rows are committed. False, with nothing stored, when it failed for
// another reason (the connection, a lock, a time-out): the caller keeps the batch for a later try.
bool writeBatch(qel::db::Database& database, qel::db::SqlStatement& statement, const BatchRows& batch);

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
