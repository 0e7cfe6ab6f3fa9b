#pragma once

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
    bool writeTrack(const qelcore::Track& track);

    gsl::not_null<qel::db::Database*> database;
    gsl::not_null<TableProvider*> provider;
};

} // namespace qel::archive::dao::base
