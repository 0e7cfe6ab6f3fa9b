#pragma once

#include "archivecore/dao/DeviceSourcesTable.h"

#include <QHash> // std::hash<QString>

#include <gsl/gsl>

#include <mutex>
#include <string>
#include <unordered_map>

namespace qel::db {
class Database;
}

namespace qel::archive::dao::base {

// Keeps every id it has read in memory, so a known text costs no database work.
// Lock order: the cache mutex is never held while the connection lock is being taken.
class BaseDeviceSourcesTable : public DeviceSourcesTable
{
public:
    explicit BaseDeviceSourcesTable(gsl::not_null<qel::db::Database*> database);

    void clear() override;
    std::optional<int> findSourceId(const QString& sourceUnique) override;
    std::optional<int> ensureSourceId(const QString& sourceUnique) override;
    void insert(const QString& sourceUnique) override;

protected:
    // The lookup gives the lowest id first: a table made before its index was unique may hold a text twice.
    virtual std::string selectSql(const std::string& bindName) const = 0;
    virtual std::string insertSql(const std::string& bindName) const = 0;
    virtual std::string deleteSql() const = 0;
    virtual std::string createTableSql() const = 0;
    // CREATE UNIQUE INDEX IF NOT EXISTS of the index on source_unique.
    virtual std::string createIndexSql() const = 0;
    // A row when an index of that name exists and is not unique.
    virtual std::string plainIndexSql() const = 0;
    // The texts stored more than once, in order.
    virtual std::string duplicatesSql() const = 0;
    virtual std::string dropIndexSql() const = 0;

    // Creates the table and its unique index. An older table's plain index of that name is rebuilt as
    // unique while no text is stored twice; otherwise it stays, with one WARNING naming those texts.
    bool createTable();

    qel::db::Database* db() const;

private:
    std::optional<int> cachedId(const QString& sourceUnique) const;
    // Keeps an id already cached for the text; gives the cached id.
    int cacheId(const QString& sourceUnique, int sourceId);

    gsl::not_null<qel::db::Database*> database;
    mutable std::mutex cacheMutex;
    std::unordered_map<QString, int> cache;
};

} // namespace qel::archive::dao::base
