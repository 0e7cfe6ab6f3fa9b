#pragma once

#include "archivecore/dao/base/BaseBroadcastMessagesTable.h"

namespace qel::archive::dao::psql {

class PsqlBroadcastMessagesTable : public base::BaseBroadcastMessagesTable
{
public:
    explicit PsqlBroadcastMessagesTable(gsl::not_null<qel::db::Database*> database);

    static std::string tableName();

    bool init() override;

protected:
    std::string insertSql(const InsertBindNames& names) const override;
    std::string insertArraysSql(const InsertBindNames& names) const override;
    // Feed messages are long texts: streamed, the server stores them without parsing one array literal
    // of them all, and neither side holds the statement whole.
    std::string insertCopySql() const override;
    std::string selectSql(const SelectBindNames& names) const override;
    std::string deleteSql(const DeleteBindNames& names) const override;
    std::string clearSql() const override;
};

} // namespace qel::archive::dao::psql
