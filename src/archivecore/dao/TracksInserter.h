#pragma once

#include "core/tracks/Track.h"

namespace qel::archive::dao {

// Stores one whole track (identity, summary, points, alarm and classification events) in one
// transaction: all of it lands or none of it. Failures are logged; the result tells whether it landed.
class TracksInserter
{
public:
    virtual ~TracksInserter() = default;

    virtual bool insert(const qelcore::Track& track) = 0;
};

} // namespace qel::archive::dao
