#include "ArchiveTestDatabase.h"

#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/base/BaseTableProvider.h"
#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/dao/psql/PsqlTableProvider.h"
#include "archivecore/dao/sqlite/SqliteTableProvider.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"

#include <gtest/gtest.h>

namespace archive_test_database {

using testsupport::Dialect;

ArchiveTestDatabase::ArchiveTestDatabase(Dialect dialect)
    : m_dialect(dialect)
{
}

ArchiveTestDatabase::~ArchiveTestDatabase()
{
    m_provider.reset();
    m_connection.reset();
    m_database.reset();
    qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
}

bool ArchiveTestDatabase::open()
{
    qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
    m_database.emplace(m_dialect);
    m_connection = m_database->open("DB for store tests", zef::net::StableLinkPolicySettings{});
    if (!m_connection) {
        ADD_FAILURE() << "the test database did not open";
        return false;
    }
    if (m_dialect == Dialect::Postgres) {
        // Database tests run one at a time (ctest resource lock "postgres"), so the schema is theirs.
        if (!m_connection->createStatement()->execute("DROP SCHEMA IF EXISTS qel_archive CASCADE")
            || !qel::archive::dao::psql::PsqlArchiveSchema::init(*m_connection)) {
            ADD_FAILURE() << "the schema could not be made";
            return false;
        }
        m_provider = std::make_unique<qel::archive::dao::psql::PsqlTableProvider>(m_connection.get());
    } else {
        m_provider = std::make_unique<qel::archive::dao::sqlite::SqliteTableProvider>(m_connection.get());
    }
    if (!m_provider->initMetaTables() || !m_provider->initDataTables() || !m_provider->initViews()) {
        ADD_FAILURE() << "the tables could not be made";
        return false;
    }
    return true;
}

Dialect ArchiveTestDatabase::dialect() const
{
    return m_dialect;
}

qel::archive::dao::TableProvider* ArchiveTestDatabase::provider() const
{
    return m_provider.get();
}

int ArchiveTestDatabase::sourceId(const QString& deviceId)
{
    const auto id = m_provider->deviceSourcesTable()->ensureSourceId(deviceId);
    EXPECT_TRUE(id);
    return id ? *id : -1;
}

std::string ArchiveTestDatabase::table(const std::string& name) const
{
    return m_dialect == Dialect::Postgres ? "qel_archive." + name : name;
}

long long ArchiveTestDatabase::rowCount(const std::string& tableName)
{
    return queryNumber("SELECT COUNT(*) FROM " + table(tableName));
}

bool ArchiveTestDatabase::execute(const std::string& sql)
{
    const auto lock = m_connection->lockConnection(QEL_SOURCE_LOCATION());
    return lock.isLocked() && m_connection->createStatement()->execute(sql);
}

long long ArchiveTestDatabase::queryNumber(const std::string& sql)
{
    const auto lock = m_connection->lockConnection(QEL_SOURCE_LOCATION());
    const auto result = m_connection->createStatement()->runSelect(sql);
    if (!result->next()) {
        return -1;
    }
    return result->getLong64(0);
}

bool ArchiveTestDatabase::hideTable(const std::string& name)
{
    return execute("ALTER TABLE " + table(name) + " RENAME TO " + name + "_away");
}

bool ArchiveTestDatabase::restoreTable(const std::string& name)
{
    return execute("ALTER TABLE " + table(name + "_away") + " RENAME TO " + name);
}

} // namespace archive_test_database
