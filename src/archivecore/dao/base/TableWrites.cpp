/*
 * Carries the write steps that the tables share: a prepared write in a transaction, batches of
 * rows, and deletes with a log record. A batch goes through BatchWriter, which picks copy, arrays
 * or single rows once and notes which range failed; writeDropping uses that range to narrow down
 * to the refused rows. insertRows works in the caller's transaction, while writeBatch opens its
 * own and tries again when data was refused. Dropped rows are reported through RefusedRowsLog,
 * which limits how many are named, and the byte budget for array statements is shared by the whole
 * process.
 */
#include "archivecore/dao/base/TableWrites.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/Savepoint.h"
#include "log/Logger.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <utility>

using appkit::logger::SeverityLevel;

namespace qel::archive::dao::base {

namespace {

std::atomic<std::size_t> currentArrayByteBudget{defaultArrayByteBudget};

constexpr std::chrono::seconds refusalInterval{60};

// Writes parts of one batch inside the caller's transaction.
class BatchWriter
{
public:
    BatchWriter(qel::db::Database& database, qel::db::SqlStatement& statement, const BatchRows& batch)
        : database(database)
        , statement(statement)
        , batch(batch)
    {
        // A refusal is expected here and handled by trying again, so the statement is told to stay
        // quiet for as long as this writer lives.
        statement.setRefusalsQuiet(true);
    }

    ~BatchWriter()
    {
        // Sets false instead of the earlier state, so two writers on one statement must not
        // overlap.
        statement.setRefusalsQuiet(false);
        batch.refusals->flush();
    }

    BatchWriter(const BatchWriter&) = delete;
    BatchWriter& operator=(const BatchWriter&) = delete;

    // The rows [begin, end) without a savepoint; false at the first failure, with the part that failed in
    // failedBegin and failedEnd (one row where the dialect writes row by row, else the failed statement's).
    bool run(std::size_t begin, std::size_t end)
    {
        if (begin == end) {
            return true;
        }
        // Chosen at the first rows and kept for the writer's life: copy if the batch and the
        // statement both offer it, else arrays if they can be prepared, else row by row. The
        // prepare that tests for arrays is not wasted, as arraysPrepared lets the first array
        // statement use it.
        if (!chosen) {
            chosen = true;
            copies = !batch.copySql.empty() && !batch.copyBindNames.empty() && statement.takesCopy();
            arrays = !copies && !batch.arraySql.empty() && statement.prepareArrays(batch.arraySql);
            arraysPrepared = arrays;
        }
        return copies || arrays ? runArrays(begin, end) : runEach(begin, end);
    }

    // The rows [begin, end), each part tried in a savepoint: a part the database refuses is rolled back and
    // tried again in smaller parts (halves of a statement of arrays, the rows around a refused one), down to
    // the refused rows, which are dropped. False only for a failure that is not a refusal.
    bool writeDropping(std::size_t begin, std::size_t end)
    {
        // With rows 0 to 7 in one array statement and row 5 refused: 0-7 fails, 0-3 is written,
        // 4-7 fails, 4-5 fails, 4 is written, 5 is dropped, then 6-7 is written. Parts go from
        // left to right, and a row once passed is not tried again.
        std::size_t position = begin;
        while (position < end) {
            bool refused = false;
            std::string reason;
            {
                // The inner block ends the savepoint, and so rolls the failed part back, before
                // any smaller part is written.
                qel::db::Savepoint savepoint(&database, "batch_rows");
                if (!savepoint.isSet()) {
                    return false;
                }
                if (run(position, end)) {
                    return savepoint.release();
                }
                // Both are copied here because the statement is used again for the smaller parts.
                refused = statement.refusedData();
                reason = statement.refusal();
            }
            if (!refused) {
                return false;
            }
            // What went before the failed part went through: written again, it goes on from there.
            if (failedBegin > position) {
                if (!writeDropping(position, failedBegin)) {
                    return false;
                }
                position = failedBegin;
                continue;
            }
            // The failed range starts at position here, so a range of one row is the refused row
            // itself.
            if (failedEnd - failedBegin <= 1) {
                drop(position, reason);
                ++position;
                continue;
            }
            // At least two rows failed, so both halves hold a row and the recursion ends: a failed
            // range of 5 up to but not including 8 splits at 6. The second half is left to the
            // next turn of the loop.
            const std::size_t middle = failedBegin + (failedEnd - failedBegin) / 2;
            if (!writeDropping(position, middle)) {
                return false;
            }
            position = middle;
        }
        return true;
    }

private:
    bool runArrays(std::size_t begin, std::size_t end)
    {
        const std::size_t budget = arrayByteBudget();
        std::size_t index = begin;
        while (index < end) {
            // A copy starts with its text: the server may refuse it there (the table's lock not had in time).
            const bool prepared = copies ? statement.prepareCopy(batch.copySql, batch.copyBindNames)
                                         : arraysPrepared || statement.prepareArrays(batch.arraySql);
            if (!prepared) {
                // Nothing from index on was sent, so all the remaining rows count as failed.
                failedBegin = index;
                failedEnd = end;
                return false;
            }
            // The prepare from the choice serves one statement; each later one is prepared anew.
            arraysPrepared = false;
            const std::size_t first = index;
            // At least one row a statement, however large.
            do {
                // The second number is the row's place among those kept: with row 5 dropped, row 6
                // is bound as 5 and no gap remains. This holds because drops are counted in
                // ascending order, ahead of the rows still to come.
                batch.bindRow(index, index - droppedRows);
                statement.endArrayRow();
                // Checked after a row is added, so the last row may pass the budget: with a budget
                // of 100 and rows that count 40 each, the statement goes out with three rows at
                // 120.
                ++index;
            } while (index < end && statement.arrayBytes() < budget);
            if (!statement.executeArrays()) {
                failedBegin = first;
                failedEnd = index;
                return false;
            }
        }
        return true;
    }

    bool runEach(std::size_t begin, std::size_t end)
    {
        // One prepared statement serves all rows and later retries; after a failed prepare the
        // next call tries again.
        if (!rowPrepared) {
            if (!statement.prepare(batch.sql)) {
                failedBegin = begin;
                failedEnd = end;
                return false;
            }
            rowPrepared = true;
        }
        for (std::size_t index = begin; index < end; ++index) {
            batch.bindRow(index, index - droppedRows);
            if (!statement.execute()) {
                // The rows before this one were already executed. Without a savepoint they stay in
                // the transaction until the caller rolls back.
                failedBegin = index;
                failedEnd = index + 1;
                return false;
            }
        }
        return true;
    }

    void drop(std::size_t index, const std::string& reason)
    {
        ++droppedRows;
        batch.refusals->dropped(batch.nameRow ? batch.nameRow(index) : std::string(), reason);
    }

    qel::db::Database& database;
    qel::db::SqlStatement& statement;
    // A reference: the batch must outlive the writer, whose destructor still uses its refusals.
    const BatchRows& batch;
    bool chosen = false;
    bool copies = false;
    bool arrays = false;
    bool arraysPrepared = false;
    bool rowPrepared = false;
    std::size_t droppedRows = 0;
    // Meaningful only after run() returned false; a success leaves the old values in place.
    std::size_t failedBegin = 0;
    std::size_t failedEnd = 0;
};

void logDeleted(const qel::db::SqlStatement& statement, const std::string& rows)
{
    if (const auto count = statement.rowsAffected()) {
        APPKIT_LOG(SeverityLevel::DEBUG) << "Deleted " << *count << " " << rows;
    }
}

} // namespace

// The work runs after the prepare, so it can bind at once. NotStarted also covers a failed
// prepare. An exception passes through with the transaction open, so a caller that catches it has
// to roll back, as writeVersion does.
WriteOutcome writePrepared(qel::db::Database& database, qel::db::SqlStatement& statement, const std::string& sql,
                           const std::function<bool()>& work)
{
    if (!database.beginTransaction()) {
        return WriteOutcome::NotStarted;
    }
    if (!statement.prepare(sql)) {
        database.rollbackTransaction();
        return WriteOutcome::NotStarted;
    }
    if (!work()) {
        database.rollbackTransaction();
        return WriteOutcome::RolledBack;
    }
    // The connection rolls a failed commit back itself.
    return database.commitTransaction() ? WriteOutcome::Committed : WriteOutcome::CommitFailed;
}

RefusedRowsLog::RefusedRowsLog(std::string rows)
    : rows(std::move(rows))
{
}

// May be called from several threads. The mutex covers the counting, and the records are written
// after it is released, so a slow log does not hold up other writers.
void RefusedRowsLog::dropped(const std::string& row, const std::string& reason)
{
    bool name = false;
    std::size_t ended = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto now = std::chrono::steady_clock::now();
        // A window opens with the first drop and lasts 60 seconds by the steady clock, which a
        // change of the system time does not move. The old window's unnamed count is saved before
        // the reset and logged below: three drops beyond the limit are reported as "3 more".
        if (!started || now - windowStart >= refusalInterval) {
            ended = unnamed;
            started = true;
            windowStart = now;
            named = 0;
            unnamed = 0;
        }
        if (named < namedRefusalsPerMinute) {
            ++named;
            name = true;
        } else {
            ++unnamed;
        }
    }
    logUnnamed(ended);
    if (name) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Dropped one of the " << rows << " the database refused: " << row << " ("
                                         << reason << ")";
    }
}

void RefusedRowsLog::flush()
{
    std::size_t ended = 0;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // While the window still runs the count is kept, and a later drop or flush reports it.
        if (unnamed == 0 || std::chrono::steady_clock::now() - windowStart < refusalInterval) {
            return;
        }
        ended = unnamed;
        // Makes the next drop open a new window, which also resets the named count.
        started = false;
        unnamed = 0;
    }
    logUnnamed(ended);
}

void RefusedRowsLog::logUnnamed(std::size_t count) const
{
    if (count != 0) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Dropped " << count << " more of the " << rows
                                         << " the database refused, not named (at most " << namedRefusalsPerMinute
                                         << " a minute are)";
    }
}

std::size_t arrayByteBudget()
{
    return currentArrayByteBudget.load(std::memory_order_relaxed);
}

void setArrayByteBudget(std::size_t bytes)
{
    // Zero selects the default; taken literally it would send one row per statement. Relaxed order
    // is enough, as no other data depends on this number.
    currentArrayByteBudget.store(bytes == 0 ? defaultArrayByteBudget : bytes, std::memory_order_relaxed);
}

// Needs the caller's open transaction. After false, rows written before the failure may still be
// in it, so the caller must roll back.
bool insertRows(qel::db::Database& database, qel::db::SqlStatement& statement, const BatchRows& batch,
                RefusedRows refused)
{
    BatchWriter writer(database, statement, batch);
    return refused == RefusedRows::Drop ? writer.writeDropping(0, batch.count) : writer.run(0, batch.count);
}

bool writeBatch(qel::db::Database& database, qel::db::SqlStatement& statement, const BatchRows& batch)
{
    if (!database.beginTransaction()) {
        return false;
    }
    // The first try takes no savepoints, so a batch without refused rows does not pay for them.
    bool refused = false;
    {
        BatchWriter writer(database, statement, batch);
        if (writer.run(0, batch.count)) {
            // The connection rolls a failed commit back itself.
            return database.commitTransaction();
        }
        // Read before the rollback, and the block then ends the first writer: its destructor turns
        // quiet off before the second writer turns it on.
        refused = statement.refusedData();
    }
    database.rollbackTransaction();
    if (!refused) {
        return false;
    }
    APPKIT_LOG(SeverityLevel::DEBUG) << "The database refused some of " << batch.count << " " << batch.rows
                                     << ": the batch is written again in parts";
    if (!database.beginTransaction()) {
        return false;
    }
    BatchWriter writer(database, statement, batch);
    // Starts again at row 0, since the rollback took all rows with it.
    if (!writer.writeDropping(0, batch.count)) {
        database.rollbackTransaction();
        return false;
    }
    return database.commitTransaction();
}

void clearRows(qel::db::Database& database, const qelcore::SourceLocation& location, const std::string& sql,
               const std::string& rows)
{
    const auto lock = database.lockConnection(location);
    if (!lock.isLocked()) {
        return;
    }
    const auto statement = database.createStatement();
    if (!database.beginTransaction()) {
        return;
    }
    if (statement->execute(sql)) {
        database.commitTransaction();
    } else {
        database.rollbackTransaction();
    }
    logDeleted(*statement, rows);
}

UntilBindNames makeUntilBindNames(qel::db::SqlStatement& statement)
{
    UntilBindNames names;
    names.until = statement.toBindName("until");
    return names;
}

void bindUntil(qel::db::SqlStatement& statement, const UntilBindNames& names, const QDateTime& time)
{
    statement.bind(names.until, time);
}

void deleteRowsUntil(qel::db::Database& database, const qelcore::SourceLocation& location, const QDateTime& time,
                     const std::string& rows, AfterFailedDelete afterFailedDelete,
                     const std::function<std::string(const UntilBindNames&)>& deleteSql)
{
    APPKIT_LOG(SeverityLevel::INFO) << "Clean up " << rows << " until: " << time.toString(Qt::ISODate);
    const auto lock = database.lockConnection(location);
    if (!lock.isLocked()) {
        return;
    }
    const auto statement = database.createStatement();
    const UntilBindNames names = makeUntilBindNames(*statement);
    // The outcome decides what is logged: nothing after a delete that never started, and after one
    // rolled back only if the caller did not ask to stop there.
    const WriteOutcome outcome = writePrepared(database, *statement, deleteSql(names), [&]() {
        bindUntil(*statement, names, time);
        return statement->execute();
    });
    if (outcome == WriteOutcome::NotStarted
        || (outcome == WriteOutcome::RolledBack && afterFailedDelete == AfterFailedDelete::Stop)) {
        return;
    }
    logDeleted(*statement, rows);
    APPKIT_LOG(SeverityLevel::INFO) << "Finish clean up " << rows;
}

} // namespace qel::archive::dao::base
