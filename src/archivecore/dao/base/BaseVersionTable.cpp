#include "archivecore/dao/base/BaseVersionTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "log/Logger.h"

#include <exception>

using appkit::logger::SeverityLevel;

namespace qel::archive::dao::base {

namespace {

const std::string schemaVersionName = "schema";

} // namespace

BaseVersionTable::BaseVersionTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BaseVersionTable::clear()
{
    const std::string sql = deleteSql();
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return;
    }
    if (!database->beginTransaction()) {
        return;
    }
    const auto statement = database->createStatement();
    if (statement->execute(sql)) {
        database->commitTransaction();
    } else {
        database->rollbackTransaction();
    }
    if (const auto count = statement->rowsAffected()) {
        APPKIT_LOG(SeverityLevel::DEBUG) << "Deleted " << *count << " rows from version table";
    }
}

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
    if (!result->next() || result->isNull(0)) {
        return std::nullopt;
    }
    return result->getInt(0);
}

bool BaseVersionTable::insertVersion(const std::string& name, int value)
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    const auto statement = database->createStatement();
    const std::string nameBind = statement->toBindName("version_name");
    const std::string valueBind = statement->toBindName("version_value");
    const std::string sql = insertVersion(nameBind, valueBind);
    try {
        if (!database->beginTransaction()) {
            return false;
        }
        if (!statement->prepare(sql)) {
            database->rollbackTransaction();
            return false;
        }
        statement->bind(nameBind, name);
        statement->bind(valueBind, value);
        if (!statement->execute()) {
            database->rollbackTransaction();
            return false;
        }
        // A failed commit is rolled back by the connection.
        return database->commitTransaction();
    } catch (const std::exception& e) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error insert version (" << name << "," << value << ") , error: "
                                         << e.what();
        database->rollbackTransaction();
        return false;
    }
}

bool BaseVersionTable::updateVersion(const std::string& name, int value)
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    const auto statement = database->createStatement();
    const std::string nameBind = statement->toBindName("version_name");
    const std::string valueBind = statement->toBindName("version_value");
    const std::string sql = updateVersion(nameBind, valueBind);
    try {
        if (!database->beginTransaction()) {
            return false;
        }
        if (!statement->prepare(sql)) {
            database->rollbackTransaction();
            return false;
        }
        statement->bind(nameBind, name);
        statement->bind(valueBind, value);
        if (!statement->execute()) {
            database->rollbackTransaction();
            return false;
        }
        // A failed commit is rolled back by the connection.
        return database->commitTransaction();
    } catch (const std::exception& e) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error update version '" << name << "' to " << value
                                         << ", error: " << e.what();
        database->rollbackTransaction();
        return false;
    }
}

qel::db::Database* BaseVersionTable::db() const
{
    return database;
}

} // namespace qel::archive::dao::base
