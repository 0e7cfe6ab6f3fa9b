/*
 * Stores named integer versions in SQLite, one row per name. init() creates the table, and the
 * remaining overrides return statement text with the bind names put in place. Insert and update
 * are separate statements, so the caller has to know whether the name is already stored.
 */
#include "archivecore/dao/sqlite/SqliteVersionTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::archive::dao::sqlite {

SqliteVersionTable::SqliteVersionTable(gsl::not_null<qel::db::Database*> database)
    : BaseVersionTable(database)
{
}

bool SqliteVersionTable::init()
{
    const auto statement = db()->createStatement();
    return statement->executeScripts({
        "CREATE TABLE IF NOT EXISTS versions ( version_name TEXT UNIQUE NOT NULL, version_value INTEGER NOT NULL )",
        "CREATE INDEX IF NOT EXISTS version_name_index ON versions ( version_name )",
    });
}

std::string SqliteVersionTable::selectVersionValue(const std::string& nameBind) const
{
    return "SELECT version_value FROM versions WHERE version_name = " + nameBind;
}

std::string SqliteVersionTable::insertVersion(const std::string& nameBind, const std::string& valueBind) const
{
    // A name that is already stored breaks the UNIQUE rule and the statement fails; its value
    // changes through updateVersion().
    return "INSERT INTO versions ( version_name, version_value ) VALUES ( " + nameBind + ", " + valueBind + " )";
}

std::string SqliteVersionTable::updateVersion(const std::string& nameBind, const std::string& valueBind) const
{
    // A name without a row updates nothing and raises no error.
    return "UPDATE versions SET version_value = " + valueBind + " WHERE version_name = " + nameBind;
}

std::string SqliteVersionTable::deleteSql() const
{
    return "DELETE FROM versions";
}

} // namespace qel::archive::dao::sqlite
