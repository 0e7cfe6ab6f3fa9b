#pragma once

#include "archivecore/dao/RefusedRows.h"
#include "archivecore/dao/TracksInserter.h"

#include <gsl/gsl>

namespace qel::db {
class Database;
}

namespace qel::archive::dao {
class TableProvider;
}

namespace qel::archive::dao::base {

// Serves both dialects: it only calls the provider's tables, inside its own lock and transaction.
class BaseTracksInserter : public TracksInserter
{
public:
    BaseTracksInserter(gsl::not_null<qel::db::Database*> database, gsl::not_null<TableProvider*> provider);

    bool insert(const qelcore::Track& track) override;
    std::vector<bool> insert(const QList<qelcore::Track>& tracks) override;

private:
    // The rows of one track, inside the caller's lock and transaction; false, logged, at the first failed step.
    // With Drop, the points and events the database refuses are dropped and the rest of the track stored.
    bool writeTrack(const qelcore::Track& track, RefusedRows refused);
    // The track in a savepoint; where the database refused some of its points or events, written again
    // without them in a second one.
    bool writeTrackDroppingRefused(const qelcore::Track& track);

    gsl::not_null<qel::db::Database*> database;
    gsl::not_null<TableProvider*> provider;
};

} // namespace qel::archive::dao::base
