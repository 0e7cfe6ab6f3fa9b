#include "archivecore/dao/psql/PsqlDeviceSourcesTable.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

PsqlDeviceSourcesTable::PsqlDeviceSourcesTable(gsl::not_null<qel::db::Database*> database)
    : BaseDeviceSourcesTable(database)
{
}

std::string PsqlDeviceSourcesTable::tableName()
{
    return PsqlArchiveSchema::tableName("sources");
}

bool PsqlDeviceSourcesTable::init()
{
    const auto statement = db()->createStatement();
    return statement->executeScripts({
        "CREATE TABLE IF NOT EXISTS " + tableName()
            + " ( source_id SERIAL PRIMARY KEY, source_unique TEXT NOT NULL )",
        "CREATE UNIQUE INDEX IF NOT EXISTS sources_source_id_indx ON " + tableName()
            + " USING btree (source_unique)",
    });
}

std::string PsqlDeviceSourcesTable::selectSql(const std::string& bindName) const
{
    return "SELECT source_id FROM " + tableName() + " WHERE source_unique = " + bindName;
}

std::string PsqlDeviceSourcesTable::insertSql(const std::string& bindName) const
{
    return "INSERT INTO " + tableName() + " ( source_unique ) VALUES ( " + bindName
        + " ) ON CONFLICT (source_unique) DO NOTHING";
}

std::string PsqlDeviceSourcesTable::deleteSql() const
{
    return "TRUNCATE " + tableName() + " CASCADE";
}

} // namespace qel::archive::dao::psql
