#pragma once

#include "core/tracks/TrackId.h"

#include <QByteArray>

#include <vector>

namespace qel::archive::core {

// The preview image (PNG bytes) of one track.
struct TrackPreview
{
    qelcore::TrackId trackId;
    QByteArray preview;
};

struct TracksPreview
{
    std::vector<TrackPreview> previews;
};

} // namespace qel::archive::core
