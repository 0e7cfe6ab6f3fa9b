#pragma once

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel::archive::dao::tests {

// A connection in front of a real one that counts what the tables ask of it and can refuse
// the lock, a transaction or its commit, so that those paths run without waiting a minute.
class RecordingDatabase : public qel::db::Database
{
public:
    explicit RecordingDatabase(qel::db::Database& real);
    ~RecordingDatabase() override;

    qel::db::LockDatabase lockConnection(const qelcore::SourceLocation& location) override;
    qel::db::LockDatabase lockConnectionWithoutTimeout(const qelcore::SourceLocation& location) override;
    const std::string& connectionName() const override;
    bool isConnected() const override;
    std::unique_ptr<qel::db::SqlStatement> createStatement() override;
    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;
    bool insideTransaction() override;
    std::string currentUser() const override;

    // Every lock asked for from now on is not obtained.
    void refuseLock(bool refuse);
    void failBeginTransaction(bool fail);
    // Every commit from now on fails; the real transaction is rolled back, as a connection does with a
    // commit that fails, so that nothing of it is stored.
    void refuseCommit(bool refuse);

    int locks() const;
    int begins() const;
    int commits() const;
    int rollbacks() const;
    // Executions of prepared statements.
    int preparedExecutions() const;
    // Date-time reads of the prepared statements' results.
    int dateTimeReads() const;
    // Every text prepared, in order.
    std::vector<std::string> preparedSql() const;
    void resetCounts();

private:
    friend class RecordingStatement;
    friend class CountingResult;
    void recordPrepare(const std::string& sql);
    void recordExecution();

    qel::db::Database& real;
    // Held by a thread of its own for the whole life of this object: a single try on it fails at once.
    std::timed_mutex refusedMutex;
    std::promise<void> releaseRefused;
    std::thread refusedHolder;
    std::atomic<bool> lockRefused{false};
    std::atomic<bool> beginFails{false};
    std::atomic<bool> commitRefused{false};
    std::atomic<int> lockCount{0};
    std::atomic<int> beginCount{0};
    std::atomic<int> commitCount{0};
    std::atomic<int> rollbackCount{0};
    std::atomic<int> executionCount{0};
    std::atomic<int> dateTimeReadCount{0};
    mutable std::mutex sqlMutex;
    std::vector<std::string> prepared;
};

} // namespace qel::archive::dao::tests
