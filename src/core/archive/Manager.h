#pragma once

#include "core/archive/TracksConfirmationClassificationFiltered.h"
#include "core/tracks/TrackConfirmation.h"
#include "core/tracks/TrackOperatorsClassification.h"

namespace qel::archive::core {

// The write side of the archive API: operator marks on tracks. Each call starts its work and returns.
class Manager
{
public:
    virtual ~Manager() = default;

    virtual void setTrackConfirmation(const qelcore::TrackConfirmation& confirmation) = 0;
    virtual void setTrackOperatorsClassification(const qelcore::TrackOperatorsClassification& classification) = 0;
    virtual void setTrackConfirmationClassificationFiltered(const TracksConfirmationClassificationFiltered& marks) = 0;
};

} // namespace qel::archive::core
