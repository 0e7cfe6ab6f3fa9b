/*
 * Gives the alarms table its PostgreSQL form by overriding the statement texts that the base class
 * asks for.
 */
#pragma once

#include "archivecore/dao/base/BaseAlarmsTable.h"

namespace qel::archive::dao::psql {

class PsqlAlarmsTable : public base::BaseAlarmsTable
{
public:
    explicit PsqlAlarmsTable(gsl::not_null<qel::db::Database*> database);

    static std::string tableName();

    // Needs the track_ids table, which the new table's foreign key references.
    bool init() override;

protected:
    std::string insertSql(const InsertBindNames& names) const override;
    std::string insertArraysSql(const InsertBindNames& names) const override;
    std::string selectSql(const std::string& trackIdBind) const override;
    std::string deleteSql() const override;
};

} // namespace qel::archive::dao::psql
