#pragma once

#include "core/archive/TrackFilter.h"
#include "core/tracks/ConfirmationMark.h"
#include "core/tracks/ObjectClass.h"

#include <optional>

namespace qel::archive::core {

// An operator mark for every track the filter matches; no object class leaves
// the tracks' classes as they are.
struct TracksConfirmationClassificationFiltered
{
    TrackFilter filter;
    qelcore::ConfirmationMark::Value mark = qelcore::ConfirmationMark::UNPROCESSED;
    std::optional<qelcore::ObjectClass::Value> objectClass;
};

} // namespace qel::archive::core
