/*
 * Declares the SQLite side of the track summaries: creation is public, the statement builders are
 * protected and const. Separate builders exist for storing a summary, for changing its mark and
 * for changing its class.
 */
#pragma once

#include "archivecore/dao/base/BaseTracksTable.h"

namespace qel::archive::dao::sqlite {

class SqliteTracksTable : public base::BaseTracksTable
{
public:
    explicit SqliteTracksTable(gsl::not_null<qel::db::Database*> database);


    bool init() override;

protected:
    std::string insertSql(const InsertBindNames& names) const override;
    std::string updateSql(const UpdateBindNames& names) const override;
    std::string updateObjectClassSql(const UpdateObjectClassBindNames& names) const override;
    std::string selectDates(const QTimeZone& zone, const std::string& zoneBindName) const override;
    std::string clearSql() const override;
};

} // namespace qel::archive::dao::sqlite
