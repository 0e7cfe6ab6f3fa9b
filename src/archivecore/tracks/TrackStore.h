#pragma once

#include "core/tracks/Track.h"

namespace qel::archive::tracks {

// Where the track collector hands finished tracks; every operation returns at once.
class TrackStore
{
public:
    virtual ~TrackStore() = default;

    virtual void storeTrackMessage(const qelcore::Track& track) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
};

} // namespace qel::archive::tracks
