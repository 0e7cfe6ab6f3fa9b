/*
 * Gives the archive task tests a fixed clock and a prepared, connected database in the dialect
 * passed as the test parameter.
 */
#include "TasksTestSupport.h"

namespace qel::archive::tasks::tests {

QDateTime fixedNow()
{
    return QDateTime(QDate(2024, 3, 31), QTime(12, 0, 0), Qt::UTC);
}

void TaskDbTest::SetUp()
{
    setUpArchiveDb(GetParam());
    // A skip inside setUpArchiveDb returns only from that call, so SetUp has to stop here itself;
    // session then stays null.
    if (::testing::Test::IsSkipped()) {
        return;
    }
    session = connectedSession("DB for tests");
    ASSERT_TRUE(session->isConnected());
    ASSERT_TRUE(manager().prepareDb(*session)) << log.dump();
    log.clear();
}

void TaskDbTest::TearDown()
{
    session.reset();
    tearDownArchiveDb();
}

qel::archive::dao::TableProvider& TaskDbTest::tables() const
{
    return *session->tableProvider();
}

} // namespace qel::archive::tasks::tests
