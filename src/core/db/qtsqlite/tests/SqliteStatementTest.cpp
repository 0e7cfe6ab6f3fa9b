#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/tests/DbTestKit.h"
#include "core/db/qtsqlite/QtSqliteStatement.h"

#include <QSqlDatabase>

#include <gtest/gtest.h>

namespace qel::db::testing {
namespace {

// The statement's own query, seen from a test.
class OpenStatement : public QtSqliteStatement
{
public:
    using QtSqliteStatement::QtSqliteStatement;
    using QtSqliteStatement::query;
};

// Results are read once, forward: the driver is told so, and keeps no copy of the rows it hands out.
TEST(SqliteStatement, RunsForwardOnlyThroughPrepareAndRuns)
{
    Databases databases(Dialect::Sqlite);
    const auto database = databases.open("DB for statements");
    ASSERT_TRUE(database);
    OpenStatement statement(QSqlDatabase::database(database->qtConnectionName(), false), "DB for statements");
    EXPECT_TRUE(statement.query().isForwardOnly());
    ASSERT_TRUE(statement.execute("CREATE TABLE numbers (n INTEGER)"));
    ASSERT_TRUE(statement.execute("INSERT INTO numbers (n) VALUES (1), (2), (3)"));
    ASSERT_TRUE(statement.prepare("SELECT n FROM numbers WHERE n >= :low ORDER BY n"));
    statement.bind(":low", 2);
    const auto result = statement.runSelect();
    EXPECT_TRUE(statement.query().isForwardOnly());
    std::vector<int> read;
    while (result->next()) {
        read.push_back(result->getInt(0));
    }
    EXPECT_EQ(read, (std::vector<int>{2, 3}));
    EXPECT_TRUE(statement.runSelect("SELECT COUNT(*) FROM numbers")->next());
    EXPECT_TRUE(statement.query().isForwardOnly());
}

} // namespace
} // namespace qel::db::testing
