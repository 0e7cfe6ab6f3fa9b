#pragma once

#include "core/tracks/Track.h"

#include <QList>

namespace qel::archive::core {

// One page of a track search.
struct TracksInfo
{
    QList<qelcore::Track> tracks;
    int allTracksCount = 0;  // every match, whatever the offset and count
};

} // namespace qel::archive::core
