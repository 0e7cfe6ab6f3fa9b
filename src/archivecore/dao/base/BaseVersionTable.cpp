/*
 * Keeps named integer versions in a table, the schema's among them, with SQL text that a dialect's
 * subclass supplies. The schema methods pass a fixed name to the general ones. Reads take the
 * connection's lock and answer with an optional; inserts and updates share writeVersion, which
 * adds a transaction and turns each outcome but a finished commit into false.
 */
#include "archivecore/dao/base/BaseVersionTable.h"

#include "archivecore/dao/base/TableWrites.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "log/Logger.h"
#include "qttypes/ExceptionText.h"

#include <exception>
#include <functional>

using appkit::logger::SeverityLevel;

namespace qel::archive::dao::base {

namespace {

// The key of the schema's row. With another text here, a version stored under this one would no
// longer be found.
const std::string schemaVersionName = "schema";

using VersionSql = std::function<std::string(const std::string& nameBind, const std::string& valueBind)>;

// One insert or update of a name's value in its own transaction. An exception is logged by logError,
// given its text, and rolls the transaction back.
bool writeVersion(qel::db::Database& database, const qelcore::SourceLocation& location, const std::string& name,
                  int value, const VersionSql& versionSql, const std::function<void(const char*)>& logError)
{
    // Declared first, so it is released last: the lock covers the transaction and its rollback.
    const auto lock = database.lockConnection(location);
    if (!lock.isLocked()) {
        return false;
    }
    const auto statement = database.createStatement();
    const std::string nameBind = statement->toBindName("version_name");
    const std::string valueBind = statement->toBindName("version_value");
    // Built before the transaction begins and outside the try, so an exception from the SQL
    // builder goes to the caller with nothing to roll back.
    const std::string sql = versionSql(nameBind, valueBind);
    // writePrepared does not catch what its steps throw and would leave the transaction open; the
    // handler below closes it.
    try {
        const WriteOutcome outcome = writePrepared(database, *statement, sql, [&]() {
            statement->bind(nameBind, name);
            statement->bind(valueBind, value);
            return statement->execute();
        });
        // Not started, rolled back and failed commit all become false; the caller cannot tell them
        // apart.
        return outcome == WriteOutcome::Committed;
    } catch (const std::exception& e) {
        logError(exception::logText(e).c_str());
        database.rollbackTransaction();
        return false;
    }
}

} // namespace

BaseVersionTable::BaseVersionTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BaseVersionTable::clear()
{
    clearRows(*database, QEL_SOURCE_LOCATION(), deleteSql(), "rows from version table");
}

// No value can mean that no version was stored, but also that the lock or the prepare failed: a
// caller should not take it as proof of an empty table.
std::optional<int> BaseVersionTable::currentSchemaVersion() const
{
    return getVersionValue(schemaVersionName);
}

bool BaseVersionTable::insertSchemaVersion(int version)
{
    return insertVersion(schemaVersionName, version);
}

bool BaseVersionTable::updateSchemaVersion(int version)
{
    return updateVersion(schemaVersionName, version);
}

std::optional<int> BaseVersionTable::getVersionValue(const std::string& name) const
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return std::nullopt;
    }
    const auto statement = database->createStatement();
    const std::string nameBind = statement->toBindName("version_name");
    if (!statement->prepare(selectVersionValue(nameBind))) {
        return std::nullopt;
    }
    statement->bind(nameBind, name);
    const auto result = statement->runSelect();
    // The order matters: a column can be read only once next() has moved to a row. A stored null
    // counts as no version, not as 0.
    if (!result->next() || result->isNull(0)) {
        return std::nullopt;
    }
    return result->getInt(0);
}

// Two overloads share this name: with an int as second argument it writes the row, with two
// strings it returns the SQL text. The lambda passes two bind names and so reaches the dialect's
// text, not this method again.
bool BaseVersionTable::insertVersion(const std::string& name, int value)
{
    return writeVersion(
        *database, QEL_SOURCE_LOCATION(), name, value,
        [this](const std::string& nameBind, const std::string& valueBind) { return insertVersion(nameBind, valueBind); },
        [&](const char* error) {
            APPKIT_LOG(SeverityLevel::ERROR) << "Error insert version (" << name << "," << value << ") , error: "
                                             << error;
        });
}

// True means the statement ran and was committed. Whether a row of that name was there to change
// is not checked here.
bool BaseVersionTable::updateVersion(const std::string& name, int value)
{
    return writeVersion(
        *database, QEL_SOURCE_LOCATION(), name, value,
        [this](const std::string& nameBind, const std::string& valueBind) { return updateVersion(nameBind, valueBind); },
        [&](const char* error) {
            APPKIT_LOG(SeverityLevel::ERROR) << "Error update version '" << name << "' to " << value
                                             << ", error: " << error;
        });
}

qel::db::Database* BaseVersionTable::db() const
{
    return database;
}

} // namespace qel::archive::dao::base
