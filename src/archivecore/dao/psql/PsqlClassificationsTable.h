/*
 * Gives the classifications table its PostgreSQL form through the statement texts it overrides for
 * the base class.
 */
#pragma once

#include "archivecore/dao/base/BaseClassificationsTable.h"

namespace qel::archive::dao::psql {

class PsqlClassificationsTable : public base::BaseClassificationsTable
{
public:
    explicit PsqlClassificationsTable(gsl::not_null<qel::db::Database*> database);

    static std::string tableName();

    bool init() override;

protected:
    std::string insertSql(const InsertBindNames& names) const override;
    std::string insertArraysSql(const InsertBindNames& names) const override;
    std::string selectSql(const std::string& trackIdBind) const override;
    // Uses all four insert placeholders: the class and time are set, while the unit type and track
    // choose the rows.
    std::string updateWithUnitTypeSql(const InsertBindNames& names) const override;
    // Takes the unit type first and then the track, both as placeholder names.
    std::string removeSql(const std::string& unitTypeBind, const std::string& trackIdBind) const override;
    std::string deleteSql() const override;
};

} // namespace qel::archive::dao::psql
