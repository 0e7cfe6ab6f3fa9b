#include "archivecore/dao/base/BaseDeviceSourcesTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "log/Logger.h"

using appkit::logger::SeverityLevel;

namespace qel::archive::dao::base {

BaseDeviceSourcesTable::BaseDeviceSourcesTable(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

void BaseDeviceSourcesTable::clear()
{
    // Emptied first, even when the rows cannot be deleted now: the ids are read again afterwards.
    {
        const std::lock_guard<std::mutex> guard(cacheMutex);
        cache.clear();
    }
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return;
    }
    const auto statement = database->createStatement();
    const std::string sql = deleteSql();
    if (!database->beginTransaction()) {
        return;
    }
    if (statement->execute(sql)) {
        database->commitTransaction();
    } else {
        database->rollbackTransaction();
    }
    if (const auto count = statement->rowsAffected()) {
        APPKIT_LOG(SeverityLevel::DEBUG) << "Deleted " << *count << " sources";
    }
}

std::optional<int> BaseDeviceSourcesTable::findSourceId(const QString& sourceUnique)
{
    if (const auto id = cachedId(sourceUnique)) {
        return id;
    }
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return std::nullopt;
    }
    const auto statement = database->createStatement();
    const std::string bindName = statement->toBindName("source_unique");
    if (!statement->prepare(selectSql(bindName))) {
        return std::nullopt;
    }
    statement->bind(bindName, sourceUnique);
    const auto result = statement->runSelect();
    if (!result->next()) {
        return std::nullopt;
    }
    return cacheId(sourceUnique, result->getInt(0));
}

std::optional<int> BaseDeviceSourcesTable::ensureSourceId(const QString& sourceUnique)
{
    if (const auto id = findSourceId(sourceUnique)) {
        return id;
    }
    insert(sourceUnique);
    return findSourceId(sourceUnique);
}

void BaseDeviceSourcesTable::insert(const QString& sourceUnique)
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return;
    }
    const auto statement = database->createStatement();
    if (!database->beginTransaction()) {
        return;
    }
    const std::string bindName = statement->toBindName("source_unique");
    if (!statement->prepare(insertSql(bindName))) {
        database->rollbackTransaction();
        return;
    }
    statement->bind(bindName, sourceUnique);
    if (statement->execute()) {
        database->commitTransaction();
    } else {
        database->rollbackTransaction();
    }
}

qel::db::Database* BaseDeviceSourcesTable::db() const
{
    return database;
}

std::optional<int> BaseDeviceSourcesTable::cachedId(const QString& sourceUnique) const
{
    const std::lock_guard<std::mutex> guard(cacheMutex);
    const auto found = cache.find(sourceUnique);
    if (found == cache.end()) {
        return std::nullopt;
    }
    return found->second;
}

int BaseDeviceSourcesTable::cacheId(const QString& sourceUnique, int sourceId)
{
    const std::lock_guard<std::mutex> guard(cacheMutex);
    return cache.emplace(sourceUnique, sourceId).first->second;
}

} // namespace qel::archive::dao::base
