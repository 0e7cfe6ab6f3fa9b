/*
 * Keeps named integer versions in PostgreSQL, one row per name. Insert and update are separate
 * statements, so a caller needs to know whether the name exists, which selectVersionValue can
 * tell.
 */
#include "archivecore/dao/psql/PsqlVersionTable.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::psql {

PsqlVersionTable::PsqlVersionTable(gsl::not_null<qel::db::Database*> database)
    : BaseVersionTable(database)
{
}

std::string PsqlVersionTable::tableName()
{
    return PsqlArchiveSchema::tableName("versions");
}

// UNIQUE on version_name makes the lookup yield one value at most.
bool PsqlVersionTable::init()
{
    const auto statement = db()->createStatement();
    return statement->executeScripts({
        "CREATE TABLE IF NOT EXISTS " + tableName()
            + " ( version_name TEXT UNIQUE NOT NULL, version_value INTEGER NOT NULL )",
        "CREATE INDEX IF NOT EXISTS version_name_index ON " + tableName() + " ( version_name )",
    });
}

// An unknown name gives an empty result, not a zero.
std::string PsqlVersionTable::selectVersionValue(const std::string& nameBind) const
{
    return "SELECT version_value FROM " + tableName() + " WHERE version_name = " + nameBind;
}

// Fails for a name that is already stored, since there is no conflict clause.
std::string PsqlVersionTable::insertVersion(const std::string& nameBind, const std::string& valueBind) const
{
    return "INSERT INTO " + tableName() + " ( version_name, version_value ) VALUES ( " + nameBind + ", "
        + valueBind + " )";
}

// Changes nothing for an unknown name and reports no SQL error, so it cannot stand in for the
// first insert.
std::string PsqlVersionTable::updateVersion(const std::string& nameBind, const std::string& valueBind) const
{
    return "UPDATE " + tableName() + " SET version_value = " + valueBind + " WHERE version_name = " + nameBind;
}

std::string PsqlVersionTable::deleteSql() const
{
    return "TRUNCATE " + tableName() + " CASCADE";
}

} // namespace qel::archive::dao::psql
