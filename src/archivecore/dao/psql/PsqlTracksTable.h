/*
 * Declares the PostgreSQL variant of the track summary table. The protected overrides return SQL
 * text for the insert, the two targeted updates, the list of track days in a time zone, and
 * clearing.
 */
#pragma once

#include "archivecore/dao/base/BaseTracksTable.h"

namespace qel::archive::dao::psql {

class PsqlTracksTable : public base::BaseTracksTable
{
public:
    explicit PsqlTracksTable(gsl::not_null<qel::db::Database*> database);

    static std::string tableName();

    bool init() override;

protected:
    std::string insertSql(const InsertBindNames& names) const override;
    std::string updateSql(const UpdateBindNames& names) const override;
    std::string updateObjectClassSql(const UpdateObjectClassBindNames& names) const override;
    std::string selectDates(const QTimeZone& zone, const std::string& zoneBindName) const override;
    std::string clearSql() const override;
};

} // namespace qel::archive::dao::psql
