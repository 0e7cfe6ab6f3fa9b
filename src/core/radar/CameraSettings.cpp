/*
 * Compares camera configurations field by field, with inequality defined as the negation of
 * equality so that the two cannot disagree.
 */
#include "core/radar/CameraSettings.h"

namespace qelcore {

bool CameraSettings::Stream::operator==(const Stream& other) const
{
    return name == other.name && full_size_url == other.full_size_url && preview_url == other.preview_url;
}

bool CameraSettings::Stream::operator!=(const Stream& other) const
{
    return !(*this == other);
}

bool CameraSettings::operator==(const CameraSettings& other) const
{
    // The position is compared by its members, not by its own operator, so a field added to either
    // struct must be added here too.
    return streams == other.streams && address == other.address && connectionOn == other.connectionOn
           && position.coordinate == other.position.coordinate && position.azimuth == other.position.azimuth
           && model == other.model && id == other.id;
}

bool CameraSettings::operator!=(const CameraSettings& other) const
{
    return !(*this == other);
}

} // namespace qelcore
