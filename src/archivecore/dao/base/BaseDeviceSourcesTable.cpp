#include "archivecore/dao/base/BaseDeviceSourcesTable.h"

#include "archivecore/dao/base/TableWrites.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"

#include "log/Logger.h"

#include <QStringList>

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
    clearRows(*database, QEL_SOURCE_LOCATION(), deleteSql(), "sources");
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
    const std::string bindName = statement->toBindName("source_unique");
    // Nothing to report: callers look the id up afterwards.
    writePrepared(*database, *statement, insertSql(bindName), [&]() {
        statement->bind(bindName, sourceUnique);
        return statement->execute();
    });
}

bool BaseDeviceSourcesTable::createTable()
{
    if (!database->createStatement()->execute(createTableSql())) {
        return false;
    }
    // Each query on a statement of its own: an SQLite read still open would lock the index against the drop.
    if (!database->createStatement()->runSelect(plainIndexSql())->next()) {
        return database->createStatement()->execute(createIndexSql());
    }
    QStringList duplicated;
    {
        const auto result = database->createStatement()->runSelect(duplicatesSql());
        while (result->next()) {
            duplicated << "'" + result->getQString(0) + "'";
        }
    }
    if (!duplicated.isEmpty()) {
        // Merging the rows would move the sources' data between ids: left to whoever looks after the data.
        APPKIT_LOG(appkit::logger::SeverityLevel::WARNING)
            << "BaseDeviceSourcesTable: sources stored more than once, their index stays not unique and the "
               "lowest source_id of each is used: "
            << duplicated.join(", ").toStdString();
        return true;
    }
    // Dropped and made again in one transaction, so that a failure keeps the old index.
    if (!database->beginTransaction()) {
        return false;
    }
    const auto statement = database->createStatement();
    if (statement->execute(dropIndexSql()) && statement->execute(createIndexSql())) {
        return database->commitTransaction();
    }
    database->rollbackTransaction();
    return false;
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
