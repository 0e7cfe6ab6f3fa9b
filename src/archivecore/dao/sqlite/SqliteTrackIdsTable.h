/*
 * Declares the SQLite statements of the table that gives a track's identity its integer id. The
 * builders stay protected and return text, and the one for lookups takes several identities at
 * once.
 */
#pragma once

#include "archivecore/dao/base/BaseTrackIdsTable.h"

namespace qel::archive::dao::sqlite {

class SqliteTrackIdsTable : public base::BaseTrackIdsTable
{
public:
    explicit SqliteTrackIdsTable(gsl::not_null<qel::db::Database*> database);

    bool init() override;

protected:
    std::string selectSql(const std::vector<TrackIdBindNames>& names) const override;
    std::string insertSql(const TrackIdBindNames& names) const override;
    std::string insertReturningSql(const TrackIdBindNames& names) const override;
    std::string deleteSql() const override;
};

} // namespace qel::archive::dao::sqlite
