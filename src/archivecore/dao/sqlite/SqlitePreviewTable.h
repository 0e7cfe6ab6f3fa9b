/*
 * Declares the SQLite dialect of the preview table, which holds image data per track; the select
 * takes several track ids at once, one placeholder name for each.
 */
#pragma once

#include "archivecore/dao/base/BasePreviewTable.h"

namespace qel::archive::dao::sqlite {

class SqlitePreviewTable : public base::BasePreviewTable
{
public:
    explicit SqlitePreviewTable(gsl::not_null<qel::db::Database*> database);

    static std::string tableName();

    bool init() override;

protected:
    std::string insertSql(const BindNames& names) const override;
    std::string selectSql(const std::vector<std::string>& trackIdBinds) const override;
    std::string deleteSql() const override;
};

} // namespace qel::archive::dao::sqlite
