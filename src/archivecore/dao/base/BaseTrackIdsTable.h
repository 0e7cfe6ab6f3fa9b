#pragma once

#include "archivecore/dao/TrackIdsTable.h"

#include <gsl/gsl>

#include <string>
#include <vector>

namespace qel::db {
class Database;
class SqlStatement;
} // namespace qel::db

namespace qel::archive::dao::base {

class BaseTrackIdsTable : public TrackIdsTable
{
public:
    struct TrackIdBindNames
    {
        std::string source;
        std::string unique_id;
        std::string unit;
        std::string device;
    };

    explicit BaseTrackIdsTable(gsl::not_null<qel::db::Database*> database);

    void clear() override;
    std::optional<int> ensureColumnId(const qelcore::TrackId& id) override;
    std::optional<EnsuredColumnId> ensureRow(const qelcore::TrackId& id) override;
    bool insert(const qelcore::TrackId& id) override;
    std::optional<int> findColumnId(const qelcore::TrackId& id) const override;
    std::vector<TrackIdRow> findTrackIdRows(const std::vector<qelcore::TrackId>& ids) const override;
    std::optional<int> ensureColumnIdWithTransaction(const qelcore::TrackId& id) override;

    // ":source", ":unique_id", ":unit", ":device".
    static TrackIdBindNames makeInsertBindNames(qel::db::SqlStatement& statement);
    // Set i holds the names above followed by i in decimal.
    static std::vector<TrackIdBindNames> makeInsertBindNames(qel::db::SqlStatement& statement, unsigned count);
    static void bindInsertValues(qel::db::SqlStatement& statement, const TrackIdBindNames& names,
                                 const qelcore::TrackId& id);
    static void bindInsertValues(qel::db::SqlStatement& statement, const std::vector<TrackIdBindNames>& names,
                                 const std::vector<qelcore::TrackId>& ids);

protected:
    // Called with at least one set: the conditions of the sets joined by OR.
    virtual std::string selectSql(const std::vector<TrackIdBindNames>& names) const = 0;
    virtual std::string insertSql(const TrackIdBindNames& names) const = 0;
    // The insert that tells the row it wrote: with RETURNING track_id where the dialect has it (PostgreSQL, which
    // returns no row when the identity was stored already), else the plain insert, whose changes count and row id
    // tell (SQLite).
    virtual std::string insertReturningSql(const TrackIdBindNames& names) const = 0;
    virtual std::string deleteSql() const = 0;

    // The WHERE condition of selectSql for the sets, shared by both dialects.
    static std::string selectCondition(const std::vector<TrackIdBindNames>& names);

    qel::db::Database* db() const;

private:
    // The column id of the row the insert wrote; nothing when it wrote none or failed.
    std::optional<int> insertNew(const qelcore::TrackId& id);

    gsl::not_null<qel::db::Database*> database;
};

} // namespace qel::archive::dao::base
