#include "archivecore/dao/psql/PsqlArchiveSchema.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

std::string PsqlArchiveSchema::schemaName()
{
    return "qel_archive";
}

std::string PsqlArchiveSchema::tableName(const std::string& name)
{
    return schemaName() + "." + name;
}

bool PsqlArchiveSchema::init(qel::db::Database& database)
{
    // CURRENT_USER is the role the connection logged in as; no configured name is pasted into SQL.
    const auto statement = database.createStatement();
    return statement->executeScripts({
        "CREATE SCHEMA IF NOT EXISTS qel_archive AUTHORIZATION CURRENT_USER",
        "GRANT ALL ON SCHEMA qel_archive TO CURRENT_USER",
    });
}

} // namespace qel::archive::dao::psql
