/*
 * Declares the SQLite statements that map a source's unique text to its numeric source_id,
 * including those for inspecting and replacing the index on that text.
 */
#pragma once

#include "archivecore/dao/base/BaseDeviceSourcesTable.h"

namespace qel::archive::dao::sqlite {

class SqliteDeviceSourcesTable : public base::BaseDeviceSourcesTable
{
public:
    explicit SqliteDeviceSourcesTable(gsl::not_null<qel::db::Database*> database);

    bool init() override;

protected:
    std::string selectSql(const std::string& bindName) const override;
    // OR IGNORE relies on the unique index from createIndexSql(); without it a repeated text would
    // be inserted again.
    std::string insertSql(const std::string& bindName) const override;
    std::string deleteSql() const override;
    std::string createTableSql() const override;
    std::string createIndexSql() const override;
    std::string plainIndexSql() const override;
    std::string duplicatesSql() const override;
    std::string dropIndexSql() const override;
};

} // namespace qel::archive::dao::sqlite
