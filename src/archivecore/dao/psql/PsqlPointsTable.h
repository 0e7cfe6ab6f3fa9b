/*
 * Declares the PostgreSQL variant of the track point table. The public part names and creates the
 * table, and the protected overrides supply SQL text to the base class, with separate forms for
 * single rows and array batches.
 */
#pragma once

#include "archivecore/dao/base/BasePointsTable.h"

namespace qel::archive::dao::psql {

class PsqlPointsTable : public base::BasePointsTable
{
public:
    explicit PsqlPointsTable(gsl::not_null<qel::db::Database*> database);

    static std::string tableName();

    bool init() override;

protected:
    std::string pointsCountForTrackSql(const std::string& trackIdBind) const override;
    std::string insertSql(const InsertBindNames& names) const override;
    std::string insertArraysSql(const InsertBindNames& names) const override;
    std::string selectSql(const std::string& trackIdBind) const override;
    std::string deleteSql() const override;
};

} // namespace qel::archive::dao::psql
