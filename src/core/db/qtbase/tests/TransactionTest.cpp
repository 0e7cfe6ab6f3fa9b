#include "core/db/qtbase/Transaction.h"

#include "core/db/qtbase/Savepoint.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/tests/DbTestKit.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qel::db::testing {
namespace {

using appkit::logger::SeverityLevel;

// Counts the transaction calls and answers them as told.
class CountingDatabase : public Database
{
public:
    LockDatabase lockConnection(const qelcore::SourceLocation& location) override
    {
        return LockDatabase(m_mutex, m_name, true, location);
    }
    LockDatabase lockConnectionWithoutTimeout(const qelcore::SourceLocation& location) override
    {
        return LockDatabase(m_mutex, m_name, false, location);
    }
    const std::string& connectionName() const override { return m_name; }
    bool isConnected() const override { return true; }
    std::unique_ptr<SqlStatement> createStatement() override { return nullptr; }
    bool beginTransaction() override
    {
        ++begins;
        open = beginResult;
        return beginResult;
    }
    bool commitTransaction() override
    {
        ++commits;
        open = false;
        return commitResult;
    }
    bool rollbackTransaction() override
    {
        ++rollbacks;
        open = false;
        return true;
    }
    bool insideTransaction() override { return open; }
    std::string currentUser() const override { return {}; }

    bool beginResult = true;
    bool commitResult = true;
    bool open = false;
    int begins = 0;
    int commits = 0;
    int rollbacks = 0;

private:
    std::timed_mutex m_mutex;
    std::string m_name = "counting";
};

struct TransactionCase
{
    const char* name;
    bool beginResult;
    bool commitResult;
    int commitCalls;
    int expectedCommits;
    int expectedRollbacks;
    bool expectedCommitReturn;
};

class TransactionCalls : public ::testing::TestWithParam<TransactionCase>
{
};

TEST_P(TransactionCalls, CommitsOrRollsBackExactlyOnce)
{
    const auto& param = GetParam();
    CountingDatabase database;
    database.beginResult = param.beginResult;
    database.commitResult = param.commitResult;
    {
        Transaction transaction(&database);
        EXPECT_EQ(database.begins, 1);
        for (int i = 0; i < param.commitCalls; ++i) {
            EXPECT_EQ(transaction.commit(), param.expectedCommitReturn);
        }
        EXPECT_EQ(database.rollbacks, 0);
    }
    EXPECT_EQ(database.begins, 1);
    EXPECT_EQ(database.commits, param.expectedCommits);
    EXPECT_EQ(database.rollbacks, param.expectedRollbacks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TransactionCalls,
    ::testing::Values(TransactionCase{"DestroyedUncommitted", true, true, 0, 0, 1, false},
                      TransactionCase{"Committed", true, true, 1, 1, 0, true},
                      TransactionCase{"CommittedTwice", true, true, 2, 1, 0, true},
                      TransactionCase{"CommitFailed", true, false, 1, 1, 0, false},
                      TransactionCase{"CommitFailedAskedTwice", true, false, 2, 1, 0, false},
                      TransactionCase{"BeginFailedStillCommits", false, true, 1, 1, 0, true},
                      TransactionCase{"BeginFailedStillRollsBack", false, true, 0, 0, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The same transactions on real connections of both dialects.
class TransactionOnDialect : public ::testing::TestWithParam<Dialect>
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        m_databases.emplace(GetParam());
        m_database = m_databases->open("DB for transactions");
        ASSERT_TRUE(m_database);
        auto statement = m_database->createStatement();
        // Deferred, so that the violation shows only at commit.
        ASSERT_TRUE(statement->execute(m_databases->createTable("parent (id INTEGER PRIMARY KEY)")));
        ASSERT_TRUE(statement->execute(m_databases->createTable(
            "child (parent_id INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)")));
    }

    std::vector<int> parents()
    {
        std::vector<int> ids;
        auto result = m_database->createStatement()->runSelect("SELECT id FROM parent ORDER BY id");
        while (result->next()) {
            ids.push_back(result->getInt(0));
        }
        return ids;
    }

    std::optional<Databases> m_databases;
    std::unique_ptr<QtBaseDatabase> m_database;
};

TEST_P(TransactionOnDialect, CommittedRowsStayAndUncommittedRowsGo)
{
    LogCapture log;
    const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
    ASSERT_TRUE(lock.isLocked());
    {
        Transaction transaction(m_database.get());
        ASSERT_TRUE(m_database->createStatement()->execute("INSERT INTO parent (id) VALUES (1)"));
        EXPECT_TRUE(transaction.commit());
    }
    {
        Transaction transaction(m_database.get());
        ASSERT_TRUE(m_database->createStatement()->execute("INSERT INTO parent (id) VALUES (2)"));
    }
    EXPECT_EQ(parents(), std::vector<int>{1});
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Begin transaction 'DB for transactions'"), 2);
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Commit transaction 'DB for transactions'"), 1);
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Rollback transaction 'DB for transactions'"), 1);
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty());
}

TEST_P(TransactionOnDialect, FailedCommitIsReportedRolledBackAndLeavesTheConnectionUsable)
{
    LogCapture log;
    const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
    ASSERT_TRUE(lock.isLocked());
    {
        Transaction transaction(m_database.get());
        auto statement = m_database->createStatement();
        ASSERT_TRUE(statement->execute("INSERT INTO parent (id) VALUES (1)"));
        ASSERT_TRUE(statement->execute("INSERT INTO child (parent_id) VALUES (99)"));
        EXPECT_FALSE(transaction.commit());
    }
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "DB for transactions : Can't commit transaction, error: "), 1);

    // A new transaction begins and commits on its own: nothing of the failed one is left open.
    {
        Transaction transaction(m_database.get());
        ASSERT_TRUE(m_database->createStatement()->execute("INSERT INTO parent (id) VALUES (2)"));
        EXPECT_TRUE(transaction.commit());
    }
    EXPECT_EQ(parents(), std::vector<int>{2});
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Can't start transaction"), 0);
}

// The SQLite file may not grow for the life of the object, as on a full disk: a write past its size fails
// (SIGXFSZ ignored, so that the write returns its error instead of ending the process).
class FileGrowthStop
{
public:
    explicit FileGrowthStop(rlim_t limit)
        : m_previousHandler(std::signal(SIGXFSZ, SIG_IGN))
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit stopped = m_previous;
        stopped.rlim_cur = limit;
        m_set = setrlimit(RLIMIT_FSIZE, &stopped) == 0;
    }
    ~FileGrowthStop()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
        // A console redirected to a file may have failed meanwhile; its later output must not be lost.
        std::cout.clear();
        std::cerr.clear();
        std::clog.clear();
    }
    FileGrowthStop(const FileGrowthStop&) = delete;
    FileGrowthStop& operator=(const FileGrowthStop&) = delete;

    bool isSet() const
    {
        return m_set;
    }

private:
    void (*m_previousHandler)(int);
    rlimit m_previous{};
    bool m_set = false;
};

struct FailedCommitCase
{
    const char* name;
    // The dialect the failure can be made on; empty: both.
    std::optional<Dialect> only;
    // The server's or library's reason, part of the one record.
    const char* reason;
};

// One failed write, one ERROR with its reason: the connection that ended the transaction itself (PostgreSQL
// always, SQLite on a full disk) is not asked to roll it back again, which would only fail with "no
// transaction is active".
TEST_P(TransactionOnDialect, FailedCommitLogsOneErrorWithItsReason)
{
    const std::vector<FailedCommitCase> cases = {
        {"DeferredConstraint", std::nullopt, GetParam() == Dialect::Postgres ? "violates foreign key" : "FOREIGN KEY"},
        {"FullDisk", Dialect::Sqlite, "disk I/O error"},
    };
    for (const auto& c : cases) {
        if (c.only && *c.only != GetParam()) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(lock.isLocked());
        auto statement = m_database->createStatement();
        ASSERT_TRUE(statement->execute(m_databases->createTable("wide (data TEXT)")));
        std::optional<FileGrowthStop> full;
        if (std::string(c.name) == "FullDisk") {
            auto file = m_database->createStatement()->runSelect(
                "SELECT file FROM pragma_database_list WHERE name = 'main'");
            ASSERT_TRUE(file->next());
            const auto size = std::filesystem::file_size(file->getString(0));
            // Room for the journal of the few pages changed, none for the file to grow by the new row.
            full.emplace(static_cast<rlim_t>(size + 4096));
            ASSERT_TRUE(full->isSet());
        }
        LogCapture log;
        {
            Transaction transaction(m_database.get());
            ASSERT_TRUE(statement->execute("INSERT INTO wide (data) VALUES ('" + std::string(100000, 'x') + "')"));
            if (!full) {
                ASSERT_TRUE(statement->execute("INSERT INTO child (parent_id) VALUES (99)"));
            }
            EXPECT_FALSE(transaction.commit());
        }
        full.reset();
        const auto errors = log.messages(SeverityLevel::ERROR);
        ASSERT_EQ(errors.size(), 1u) << log.dump();
        EXPECT_NE(errors[0].find("DB for transactions : Can't commit transaction, error: "), std::string::npos);
        EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];

        // Nothing of the failed transaction is left, and the next one commits.
        {
            Transaction transaction(m_database.get());
            ASSERT_TRUE(statement->execute("INSERT INTO parent (id) VALUES (7)"));
            EXPECT_TRUE(transaction.commit());
        }
        {
            auto rows = m_database->createStatement()->runSelect("SELECT COUNT(*) FROM wide");
            ASSERT_TRUE(rows->next());
            EXPECT_EQ(rows->getInt(0), 0);
        }
        EXPECT_EQ(parents(), std::vector<int>{7});
        statement.reset();
        ASSERT_TRUE(m_database->createStatement()->executeScripts({"DELETE FROM parent", "DROP TABLE wide"}));
    }
}

TEST_P(TransactionOnDialect, DirectOperationsReportTheirResults)
{
    LogCapture log;
    const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
    ASSERT_TRUE(m_database->beginTransaction());
    ASSERT_TRUE(m_database->createStatement()->execute("INSERT INTO parent (id) VALUES (5)"));
    EXPECT_TRUE(m_database->rollbackTransaction());
    ASSERT_TRUE(m_database->beginTransaction());
    ASSERT_TRUE(m_database->createStatement()->execute("INSERT INTO parent (id) VALUES (6)"));
    EXPECT_TRUE(m_database->commitTransaction());
    EXPECT_EQ(parents(), std::vector<int>{6});
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty());
}

TEST_P(TransactionOnDialect, OperationsOnAClosedConnectionFailWithTheirRecords)
{
    m_database->closeDatabase();
    LogCapture log;
    EXPECT_FALSE(m_database->beginTransaction());
    EXPECT_FALSE(m_database->commitTransaction());
    EXPECT_FALSE(m_database->rollbackTransaction());
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "DB for transactions: Can't start transaction, error: "), 1);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "DB for transactions : Can't commit transaction, error: "), 1);
    // Its own only: a failed commit on a closed connection has no transaction left to roll back.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "DB for transactions: Can't rollback transaction, error: "), 1);
}

// Parts of one transaction under savepoints: a part that failed, or was left unreleased, undoes itself alone and
// the transaction commits the others. On PostgreSQL the failed statement would otherwise abort the transaction.
TEST_P(TransactionOnDialect, SavepointRollsBackItsOwnPartAndTheTransactionGoesOn)
{
    LogCapture log;
    const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
    ASSERT_TRUE(lock.isLocked());
    {
        Transaction transaction(m_database.get());
        auto statement = m_database->createStatement();
        ASSERT_TRUE(statement->execute("INSERT INTO parent (id) VALUES (1)"));
        {
            Savepoint kept(m_database.get(), "part");
            ASSERT_TRUE(kept.isSet());
            ASSERT_TRUE(statement->execute("INSERT INTO parent (id) VALUES (2)"));
            EXPECT_TRUE(kept.release());
            EXPECT_TRUE(kept.release());
        }
        {
            Savepoint failed(m_database.get(), "part");
            ASSERT_TRUE(failed.isSet());
            ASSERT_TRUE(statement->execute("INSERT INTO parent (id) VALUES (3)"));
            // A second row 1: the key refuses it.
            EXPECT_FALSE(statement->execute("INSERT INTO parent (id) VALUES (1)"));
        }
        {
            Savepoint unreleased(m_database.get(), "part");
            ASSERT_TRUE(statement->execute("INSERT INTO parent (id) VALUES (4)"));
        }
        ASSERT_TRUE(statement->execute("INSERT INTO parent (id) VALUES (5)"));
        EXPECT_TRUE(transaction.commit());
    }
    EXPECT_EQ(parents(), (std::vector<int>{1, 2, 5}));
    // The refused row's own record only.
    EXPECT_EQ(log.messages(SeverityLevel::ERROR).size(), 1u) << log.dump();
}

// A transaction the database ended under the caller (SQLite rolls one back itself on some I/O errors, ended
// here by a statement of its own): a savepoint then is not set, so the parts written after it stay uncommitted
// instead of being stored alone by the savepoint's release while the caller's commit fails and it writes them
// again.
TEST_P(TransactionOnDialect, SavepointAfterTheTransactionEndedUnderTheCallerIsNotSetAndCommitsNothing)
{
    const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
    ASSERT_TRUE(lock.isLocked());
    EXPECT_FALSE(m_database->insideTransaction());
    {
        Savepoint outside(m_database.get(), "part");
        EXPECT_FALSE(outside.isSet());
        EXPECT_FALSE(outside.release());
    }
    {
        Transaction transaction(m_database.get());
        EXPECT_TRUE(m_database->insideTransaction());
        auto statement = m_database->createStatement();
        ASSERT_TRUE(statement->execute("INSERT INTO parent (id) VALUES (1)"));
        ASSERT_TRUE(statement->execute("ROLLBACK"));
        EXPECT_FALSE(m_database->insideTransaction());
        Savepoint part(m_database.get(), "part");
        EXPECT_FALSE(part.isSet());
        EXPECT_FALSE(part.release());
        // Its result is the dialect's: SQLite refuses a commit outside a transaction, PostgreSQL only warns.
        transaction.commit();
    }
    EXPECT_TRUE(parents().empty());
    EXPECT_FALSE(m_database->insideTransaction());
}

INSTANTIATE_TEST_SUITE_P(Dialects, TransactionOnDialect, ::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                         dialectName);

} // namespace
} // namespace qel::db::testing
