#include "core/db/qtbase/Transaction.h"

#include "core/db/qtbase/Savepoint.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/tests/DbTestKit.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <optional>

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
        return beginResult;
    }
    bool commitTransaction() override
    {
        ++commits;
        return commitResult;
    }
    bool rollbackTransaction() override
    {
        ++rollbacks;
        return true;
    }
    std::string currentUser() const override { return {}; }

    bool beginResult = true;
    bool commitResult = true;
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
    // One from the failed commit, one of its own.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "DB for transactions: Can't rollback transaction, error: "), 2);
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

INSTANTIATE_TEST_SUITE_P(Dialects, TransactionOnDialect, ::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                         dialectName);

} // namespace
} // namespace qel::db::testing
