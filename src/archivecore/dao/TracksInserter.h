#pragma once

#include "core/tracks/Track.h"

#include <QList>

#include <vector>

namespace qel::archive::dao {

// Stores whole tracks (identity, summary, points, alarm and classification events): each track lands whole or
// not at all. Failures are logged; the results tell what landed.
class TracksInserter
{
public:
    virtual ~TracksInserter() = default;

    // One track in one lock and transaction.
    virtual bool insert(const qelcore::Track& track) = 0;
    // The tracks in one lock and one transaction, each under a savepoint of its own, so that a track that fails
    // (a statement or an exception of a table) rolls back alone and the others are committed together. Tells, in
    // list order, whether each track was written; none was when the commit failed.
    virtual std::vector<bool> insert(const QList<qelcore::Track>& tracks) = 0;
};

} // namespace qel::archive::dao
