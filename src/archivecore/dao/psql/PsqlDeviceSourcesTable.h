/*
 * Gives the PostgreSQL side of the device source table: init prepares it, and the protected
 * overrides hand SQL text to the base class. tableName is static so that other table classes can
 * name this table in their foreign keys and joins.
 */
#pragma once

#include "archivecore/dao/base/BaseDeviceSourcesTable.h"

namespace qel::archive::dao::psql {

class PsqlDeviceSourcesTable : public base::BaseDeviceSourcesTable
{
public:
    explicit PsqlDeviceSourcesTable(gsl::not_null<qel::db::Database*> database);

    static std::string tableName();

    bool init() override;

protected:
    std::string selectSql(const std::string& bindName) const override;
    std::string insertSql(const std::string& bindName) const override;
    std::string deleteSql() const override;
    std::string createTableSql() const override;
    std::string createIndexSql() const override;
    std::string plainIndexSql() const override;
    std::string duplicatesSql() const override;
    std::string dropIndexSql() const override;
};

} // namespace qel::archive::dao::psql
