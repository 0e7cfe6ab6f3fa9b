/*
 * Declares the PostgreSQL variant of the telemetry table. Its protected overrides return SQL text
 * for filtered reads, single and batch inserts, deletion up to a time and complete clearing, while
 * tableName and init handle the table itself.
 */
#pragma once

#include "archivecore/dao/base/BaseTelemetryTable.h"

namespace qel::archive::dao::psql {

class PsqlTelemetryTable : public base::BaseTelemetryTable
{
public:
    explicit PsqlTelemetryTable(gsl::not_null<qel::db::Database*> database);

    static std::string tableName();

    bool init() override;

protected:
    std::string prepageSelectSql(const TelemetryFilter& filter, const SelectBindNames& names) const override;
    std::string insertSql(const InsertBindNames& names) const override;
    std::string insertArraysSql(const InsertBindNames& names) const override;
    std::string deleteSql(const DeleteBindNames& names) const override;
    std::string clearSql() const override;
};

} // namespace qel::archive::dao::psql
