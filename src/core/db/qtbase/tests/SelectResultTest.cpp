/*
 * Checks how the result of a select hands out its rows and column values, once on SQLite and once
 * on PostgreSQL. The fixture opens the database, makes the bound_values table and keeps one
 * statement; a test inserts at most one row through it, selects it back and calls next() before
 * reading columns. A read that meets NULL, a missing column or no current row gives zero or an
 * empty value instead of an error. LogCapture is created late in a test, so that it holds the
 * records of the reads alone.
 */
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/tests/DbTestKit.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

namespace qel::db::testing {
namespace {

using appkit::logger::SeverityLevel;

class SelectResults : public OpenDatabaseTest
{
protected:
    void SetUp() override
    {
        OpenDatabaseTest::SetUp();
        // A skip or fatal failure in the base set-up only returns from that function. Without this
        // check the lines below would go on with a database that may not be there.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        m_statement = m_database->createStatement();
        ASSERT_TRUE(m_statement->execute(m_databases->createValuesTable()));
    }

    std::unique_ptr<SqlStatement> m_statement;
};

TEST_P(SelectResults, EmptySelectHasNoRow)
{
    auto result = m_statement->runSelect("SELECT i, t FROM bound_values");
    EXPECT_FALSE(result->next());
    // Asking again after the end stays false; the result does not start over.
    EXPECT_FALSE(result->next());
}

TEST_P(SelectResults, NullColumnsReadAsZeroEmptyOrInvalid)
{
    ASSERT_TRUE(m_statement->execute("INSERT INTO bound_values (i) VALUES (NULL)"));
    auto result = m_statement->runSelect("SELECT i, l, d, t, b, ts, dt FROM bound_values");
    ASSERT_TRUE(result->next());
    for (int column = 0; column < 7; ++column) {
        EXPECT_TRUE(result->isNull(column)) << column;
    }
    EXPECT_EQ(result->getInt(0), 0);
    EXPECT_EQ(result->getLong64(1), 0);
    EXPECT_EQ(result->getDouble(2), 0.0);
    EXPECT_EQ(result->getString(3), "");
    EXPECT_TRUE(result->getQString(3).isEmpty());
    EXPECT_TRUE(result->getQByteArray(4).isEmpty());

    // Opened after the insert and the select, so that just the two date reads can leave warnings
    // in it.
    LogCapture log;
    EXPECT_FALSE(result->getDateTime(5).isValid());
    EXPECT_FALSE(result->getDate(6).isValid());
    // SQLite reads its dates from text and says when a text does not parse; PostgreSQL stays silent.
    const auto warnings = log.messages(SeverityLevel::WARNING);
    if (dialect() == Dialect::Sqlite) {
        EXPECT_EQ(warnings, (std::vector<std::string>{"String isn't valid for date time: ",
                                                      "String isn't valid for date: "}));
    } else {
        EXPECT_TRUE(warnings.empty());
    }
}

TEST_P(SelectResults, ColumnsBeyondTheSelectListOrBeforeTheFirstRowReadAsNull)
{
    ASSERT_TRUE(m_statement->execute("INSERT INTO bound_values (i, t) VALUES (7, 'x')"));
    auto result = m_statement->runSelect("SELECT i, t FROM bound_values");
    // The row exists, but next() has not been called, so the result still stands before it.
    EXPECT_TRUE(result->isNull(0));
    EXPECT_EQ(result->getInt(0), 0);
    ASSERT_TRUE(result->next());
    EXPECT_EQ(result->getInt(0), 7);
    EXPECT_TRUE(result->isNull(5));
    EXPECT_EQ(result->getInt(5), 0);
    EXPECT_EQ(result->getString(5), "");
    EXPECT_FALSE(result->next());
    // Past the last row the 7 is gone again: a finished result does not keep the values of the row
    // it left.
    EXPECT_EQ(result->getInt(0), 0);
}

TEST_P(SelectResults, ColumnsAreReadInAnyOrderAndAgain)
{
    ASSERT_TRUE(m_statement->execute("INSERT INTO bound_values (i, l, t) VALUES (1, 5000000000, 'one')"));
    auto result = m_statement->runSelect("SELECT i, l, t FROM bound_values");
    ASSERT_TRUE(result->next());
    EXPECT_EQ(result->getString(2), "one");
    // 5000000000 does not fit into 32 bits, so a value cut to an int on its way would show here.
    EXPECT_EQ(result->getLong64(1), 5000000000LL);
    EXPECT_EQ(result->getInt(0), 1);
    EXPECT_EQ(result->getString(2), "one");
    // A text read as a number is a value that does not convert: 0, without a record.
    LogCapture log;
    EXPECT_EQ(result->getInt(2), 0);
    EXPECT_TRUE(log.records().empty());
}

TEST_P(SelectResults, NonAsciiTextIsUtf8)
{
    ASSERT_TRUE(m_statement->execute(u8"INSERT INTO bound_values (t) VALUES ('Grüße, 東京')"));
    auto result = m_statement->runSelect("SELECT t FROM bound_values");
    ASSERT_TRUE(result->next());
    EXPECT_EQ(result->getString(0), std::string(u8"Grüße, 東京"));
    EXPECT_EQ(result->getQString(0), QString::fromUtf8(u8"Grüße, 東京"));
}

TEST_P(SelectResults, StoredDateAndTimeReadAsUtc)
{
    // Each dialect's own stored form of 5 March 2024, 10:11:12.345.
    const std::string insert = dialect() == Dialect::Postgres
        ? "INSERT INTO bound_values (ts, dt) VALUES (TIMESTAMP '2024-03-05 10:11:12.345', DATE '2024-03-05')"
        : "INSERT INTO bound_values (ts, dt) VALUES ('2024-03-05T10:11:12.345Z', '2024-03-05')";
    ASSERT_TRUE(m_statement->execute(insert));
    auto result = m_statement->runSelect("SELECT ts, dt FROM bound_values");
    ASSERT_TRUE(result->next());
    const QDateTime time = result->getDateTime(0);
    // QDateTime compares instants, so an equal moment in local time would pass as well; the next
    // line therefore checks the UTC spec on its own.
    EXPECT_EQ(time, QDateTime(QDate(2024, 3, 5), QTime(10, 11, 12, 345), Qt::UTC));
    EXPECT_EQ(time.timeSpec(), Qt::UTC);
    EXPECT_EQ(result->getDate(1), QDate(2024, 3, 5));
}

INSTANTIATE_TEST_SUITE_P(Dialects, SelectResults, ::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                         dialectName);

} // namespace
} // namespace qel::db::testing
