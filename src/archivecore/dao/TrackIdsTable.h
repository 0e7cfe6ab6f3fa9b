#pragma once

#include "archivecore/dao/DatabaseTable.h"

#include "core/tracks/TrackId.h"

#include <optional>
#include <vector>

namespace qel::archive::dao {

// Table "track_ids": one integer column id per track identity. Every other track table keys its rows by
// that id with ON DELETE CASCADE, so deleting an identity's row removes the whole track.
class TrackIdsTable : public DatabaseTable
{
public:
    struct TrackIdRow
    {
        int columnId = 0;
        qelcore::TrackId trackId;
    };

    // A column id, and whether the call that gave it wrote the identity's row: a new track has nothing stored yet.
    struct EnsuredColumnId
    {
        int columnId = 0;
        bool created = false;
    };

    // The column id of the identity, inserting its row first when there is none. The caller holds the
    // connection lock: in SQLite that lock is what keeps an identity to one row.
    virtual std::optional<int> ensureColumnId(const qelcore::TrackId& id) = 0;
    // The same, telling whether this call wrote the row. A new identity costs one lookup and one insert, which
    // itself reports the new row's id.
    virtual std::optional<EnsuredColumnId> ensureRow(const qelcore::TrackId& id) = 0;
    // Writes the identity's row; the caller holds the lock.
    virtual bool insert(const qelcore::TrackId& id) = 0;
    // The caller holds the lock.
    virtual std::optional<int> findColumnId(const qelcore::TrackId& id) const = 0;
    // The stored rows of the identities, in the database's order; identities not stored are missing.
    virtual std::vector<TrackIdRow> findTrackIdRows(const std::vector<qelcore::TrackId>& ids) const = 0;
    // ensureColumnId under its own lock and transaction.
    virtual std::optional<int> ensureColumnIdWithTransaction(const qelcore::TrackId& id) = 0;
};

} // namespace qel::archive::dao
