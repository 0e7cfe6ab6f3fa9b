/*
 * Declares the SQLite statements for named version numbers. Each builder receives bind names, not
 * the values themselves, and returns the text; none of them runs a statement.
 */
#pragma once

#include "archivecore/dao/base/BaseVersionTable.h"

namespace qel::archive::dao::sqlite {

class SqliteVersionTable : public base::BaseVersionTable
{
public:
    explicit SqliteVersionTable(gsl::not_null<qel::db::Database*> database);

    bool init() override;

protected:
    std::string selectVersionValue(const std::string& nameBind) const override;
    std::string insertVersion(const std::string& nameBind, const std::string& valueBind) const override;
    std::string updateVersion(const std::string& nameBind, const std::string& valueBind) const override;
    std::string deleteSql() const override;
};

} // namespace qel::archive::dao::sqlite
