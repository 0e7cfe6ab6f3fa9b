/*
 * Wraps another Database, passes calls on to it and counts them, so that tests can check how the
 * tables use their connection. createStatement() hands out a wrapper that reports prepared SQL and
 * executions back to its owner, and its prepared selects return a result that counts date-time
 * reads. Switches make locking, beginning or committing fail on demand. A helper thread holds a
 * separate mutex for the object's whole life, which is what refused locks run into.
 */
#include "RecordingDatabase.h"

#include "core/db/qtbase/SelectResult.h"

namespace qel::archive::dao::tests {

// A result that counts its date-time reads for its database, which on SQLite each parse a text.
class CountingResult : public qel::db::SelectResult
{
public:
    CountingResult(std::unique_ptr<qel::db::SelectResult> real, std::atomic<int>& dateTimeReads)
        : real(std::move(real))
        , dateTimeReads(dateTimeReads)
    {
    }

    bool next() override
    {
        return real->next();
    }
    bool isNull(int column) const override
    {
        return real->isNull(column);
    }
    int getInt(int column) const override
    {
        return real->getInt(column);
    }
    double getDouble(int column) const override
    {
        return real->getDouble(column);
    }
    long long getLong64(int column) const override
    {
        return real->getLong64(column);
    }
    std::string getString(int column) const override
    {
        return real->getString(column);
    }
    QString getQString(int column) const override
    {
        return real->getQString(column);
    }
    QDateTime getDateTime(int column) const override
    {
        // Counted before the read, so a null or unreadable value counts as well. getDate() is left
        // out of the count.
        ++dateTimeReads;
        return real->getDateTime(column);
    }
    QDate getDate(int column) const override
    {
        return real->getDate(column);
    }
    QByteArray getQByteArray(int column) const override
    {
        return real->getQByteArray(column);
    }

private:
    std::unique_ptr<qel::db::SelectResult> real;
    // The counter belongs to the RecordingDatabase, so a result must not be used after that object
    // is gone.
    std::atomic<int>& dateTimeReads;
};

class RecordingStatement : public qel::db::SqlStatement
{
public:
    RecordingStatement(std::unique_ptr<qel::db::SqlStatement> real, RecordingDatabase& owner)
        : real(std::move(real))
        , owner(owner)
    {
    }

    // SQL passed directly is neither recorded nor counted, and its result comes back unwrapped, so
    // date-time reads on it go uncounted too. The same holds for the direct execute() and for
    // scripts.
    std::unique_ptr<qel::db::SelectResult> runSelect(const std::string& sql) override
    {
        return real->runSelect(sql);
    }
    bool execute(const std::string& sql) override
    {
        return real->execute(sql);
    }
    bool executeScripts(const std::vector<std::string>& scripts) override
    {
        return real->executeScripts(scripts);
    }
    bool prepare(const std::string& sql) override
    {
        // Recorded before the attempt, so SQL that fails to prepare is listed as well.
        owner.recordPrepare(sql);
        return real->prepare(sql);
    }
    bool execute() override
    {
        // Counts attempts: an execution that fails adds one too.
        owner.recordExecution();
        return real->execute();
    }
    bool prepareArrays(const std::string& sql) override
    {
        // Recorded only on success, unlike in prepare(). When the array form is not accepted, no
        // entry is left for a statement that could not run; prepareCopy() keeps the same rule.
        const bool prepared = real->prepareArrays(sql);
        if (prepared) {
            owner.recordPrepare(sql);
        }
        return prepared;
    }
    bool takesCopy() const override
    {
        return real->takesCopy();
    }
    bool prepareCopy(const std::string& sql, const std::vector<std::string>& bindNames) override
    {
        const bool prepared = real->prepareCopy(sql, bindNames);
        if (prepared) {
            owner.recordPrepare(sql);
        }
        return prepared;
    }
    void endArrayRow() override
    {
        real->endArrayRow();
    }
    // One execution for the whole batch.
    bool executeArrays() override
    {
        owner.recordExecution();
        return real->executeArrays();
    }
    std::size_t arrayBytes() const override
    {
        return real->arrayBytes();
    }
    bool refusedData() const override
    {
        return real->refusedData();
    }
    void setRefusalsQuiet(bool quiet) override
    {
        real->setRefusalsQuiet(quiet);
    }
    std::string refusal() const override
    {
        return real->refusal();
    }
    std::unique_ptr<qel::db::SelectResult> runSelect() override
    {
        owner.recordExecution();
        return std::make_unique<CountingResult>(real->runSelect(), owner.dateTimeReadCount);
    }
    std::string toBindName(const std::string& name) const override
    {
        return real->toBindName(name);
    }
    std::vector<std::string> toBindNames(const std::string& name, int count) const override
    {
        return real->toBindNames(name, count);
    }
    void bind(const std::string& name, const std::string& value) override
    {
        real->bind(name, value);
    }
    void bind(const std::string& name, const QString& value) override
    {
        real->bind(name, value);
    }
    void bind(const std::string& name, const QDateTime& value) override
    {
        real->bind(name, value);
    }
    void bind(const std::string& name, int value) override
    {
        real->bind(name, value);
    }
    void bind(const std::string& name, long long value) override
    {
        real->bind(name, value);
    }
    void bind(const std::string& name, double value) override
    {
        real->bind(name, value);
    }
    void bind(const std::string& name, const QByteArray& value) override
    {
        real->bind(name, value);
    }
    std::optional<int> rowsAffected() const override
    {
        return real->rowsAffected();
    }
    std::optional<long long> lastInsertId() const override
    {
        return real->lastInsertId();
    }

private:
    std::unique_ptr<qel::db::SqlStatement> real;
    // Statements report here on each prepare and execution, so they must not outlive their
    // database.
    RecordingDatabase& owner;
};

RecordingDatabase::RecordingDatabase(qel::db::Database& real)
    : real(real)
{
    // Lets the constructor wait until the helper thread really owns the mutex. Without that, a
    // refusal requested at once could find the mutex free and grant the lock.
    std::promise<void> held;
    auto heldFuture = held.get_future();
    refusedHolder = std::thread([this, &held, release = releaseRefused.get_future()]() mutable {
        // Held by a thread of its own because a std::timed_mutex must not be locked again by the
        // thread that already owns it, and the tests ask for the lock from theirs.
        const std::lock_guard<std::timed_mutex> guard(refusedMutex);
        held.set_value();
        release.wait();
    });
    heldFuture.wait();
}

RecordingDatabase::~RecordingDatabase()
{
    // Has to come before the join: the thread waits for this signal and would otherwise never end.
    releaseRefused.set_value();
    refusedHolder.join();
}

qel::db::LockDatabase RecordingDatabase::lockConnection(const qelcore::SourceLocation& location)
{
    // Refused requests count as well.
    ++lockCount;
    if (lockRefused) {
        // Built on the mutex that the helper thread holds, so the caller gets a LockDatabase that
        // could not take its lock, while the wrapped database is not touched.
        return qel::db::LockDatabase(refusedMutex, connectionName(), false, location);
    }
    return real.lockConnection(location);
}

qel::db::LockDatabase RecordingDatabase::lockConnectionWithoutTimeout(const qelcore::SourceLocation& location)
{
    ++lockCount;
    // Refused in the same way and added to the same counter as the variant with a timeout.
    if (lockRefused) {
        return qel::db::LockDatabase(refusedMutex, connectionName(), false, location);
    }
    return real.lockConnectionWithoutTimeout(location);
}

const std::string& RecordingDatabase::connectionName() const
{
    return real.connectionName();
}

bool RecordingDatabase::isConnected() const
{
    return real.isConnected();
}

std::unique_ptr<qel::db::SqlStatement> RecordingDatabase::createStatement()
{
    return std::make_unique<RecordingStatement>(real.createStatement(), *this);
}

bool RecordingDatabase::beginTransaction()
{
    ++beginCount;
    // The wrapped database never hears of this call, so begins() goes up although no transaction
    // is open.
    if (beginFails) {
        return false;
    }
    return real.beginTransaction();
}

bool RecordingDatabase::commitTransaction()
{
    ++commitCount;
    if (commitRefused) {
        // Ends the real transaction, so that a refused commit stores nothing and leaves none open
        // on the connection. It goes straight to the wrapped database and so does not show in
        // rollbacks().
        real.rollbackTransaction();
        return false;
    }
    return real.commitTransaction();
}

bool RecordingDatabase::rollbackTransaction()
{
    ++rollbackCount;
    return real.rollbackTransaction();
}

bool RecordingDatabase::insideTransaction()
{
    return real.insideTransaction();
}

std::string RecordingDatabase::currentUser() const
{
    return real.currentUser();
}

// Holds until it is set back, and applies to later requests only; a lock already handed out is not
// taken away.
void RecordingDatabase::refuseLock(bool refuse)
{
    lockRefused = refuse;
}

void RecordingDatabase::failBeginTransaction(bool fail)
{
    beginFails = fail;
}

void RecordingDatabase::refuseCommit(bool refuse)
{
    commitRefused = refuse;
}

int RecordingDatabase::locks() const
{
    return lockCount;
}

int RecordingDatabase::begins() const
{
    return beginCount;
}

int RecordingDatabase::commits() const
{
    return commitCount;
}

int RecordingDatabase::rollbacks() const
{
    return rollbackCount;
}

// Covers prepared statements only: a whole array batch adds one, and SQL passed directly adds
// none.
int RecordingDatabase::preparedExecutions() const
{
    return executionCount;
}

int RecordingDatabase::dateTimeReads() const
{
    return dateTimeReadCount;
}

std::vector<std::string> RecordingDatabase::preparedSql() const
{
    // Returns a copy made under the mutex, so the caller can read it while other threads go on
    // preparing.
    const std::lock_guard<std::mutex> guard(sqlMutex);
    return prepared;
}

void RecordingDatabase::resetCounts()
{
    // Clears the counters and the recorded SQL but leaves the refusal switches as they are.
    lockCount = 0;
    beginCount = 0;
    commitCount = 0;
    rollbackCount = 0;
    executionCount = 0;
    dateTimeReadCount = 0;
    const std::lock_guard<std::mutex> guard(sqlMutex);
    prepared.clear();
}

void RecordingDatabase::recordPrepare(const std::string& sql)
{
    const std::lock_guard<std::mutex> guard(sqlMutex);
    // Kept in order of arrival with repeats, so a statement prepared twice is listed twice.
    prepared.push_back(sql);
}

void RecordingDatabase::recordExecution()
{
    ++executionCount;
}

} // namespace qel::archive::dao::tests
