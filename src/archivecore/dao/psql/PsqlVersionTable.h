/*
 * Declares the PostgreSQL variant of the version table. Its protected overrides return SQL text to
 * read, insert and update a value by name and to clear the table, using the bind names passed in.
 */
#pragma once

#include "archivecore/dao/base/BaseVersionTable.h"

namespace qel::archive::dao::psql {

class PsqlVersionTable : public base::BaseVersionTable
{
public:
    explicit PsqlVersionTable(gsl::not_null<qel::db::Database*> database);

    static std::string tableName();

    bool init() override;

protected:
    std::string selectVersionValue(const std::string& nameBind) const override;
    std::string insertVersion(const std::string& nameBind, const std::string& valueBind) const override;
    std::string updateVersion(const std::string& nameBind, const std::string& valueBind) const override;
    std::string deleteSql() const override;
};

} // namespace qel::archive::dao::psql
