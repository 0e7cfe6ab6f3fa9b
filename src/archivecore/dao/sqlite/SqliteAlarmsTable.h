/*
 * Declares the SQLite dialect of the alarms table: init() prepares the schema, and the protected
 * overrides hand statement texts to the base class.
 */
#pragma once

#include "archivecore/dao/base/BaseAlarmsTable.h"

namespace qel::archive::dao::sqlite {

class SqliteAlarmsTable : public base::BaseAlarmsTable
{
public:
    explicit SqliteAlarmsTable(gsl::not_null<qel::db::Database*> database);


    bool init() override;

protected:
    std::string insertSql(const InsertBindNames& names) const override;
    std::string selectSql(const std::string& trackIdBind) const override;
    std::string deleteSql() const override;
};

} // namespace qel::archive::dao::sqlite
