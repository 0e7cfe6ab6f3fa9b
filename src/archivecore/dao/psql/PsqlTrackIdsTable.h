/*
 * Declares the PostgreSQL variant of the track identity table. It offers two inserts, one plain
 * and one that returns the new key, and a select that takes several identities at once.
 */
#pragma once

#include "archivecore/dao/base/BaseTrackIdsTable.h"

namespace qel::archive::dao::psql {

class PsqlTrackIdsTable : public base::BaseTrackIdsTable
{
public:
    explicit PsqlTrackIdsTable(gsl::not_null<qel::db::Database*> database);

    static std::string tableName();

    bool init() override;

protected:
    std::string selectSql(const std::vector<TrackIdBindNames>& names) const override;
    std::string insertSql(const TrackIdBindNames& names) const override;
    std::string insertReturningSql(const TrackIdBindNames& names) const override;
    std::string deleteSql() const override;
};

} // namespace qel::archive::dao::psql
