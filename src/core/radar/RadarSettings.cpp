/*
 * Compares radar configurations member by member and builds one for a given model, with the
 * remaining members taking their defaults from the class definition.
 */
#include "core/radar/RadarSettings.h"

namespace qelcore {

RadarSettings::RadarSettings(Model::Value model)
    : model(model)
{
}

bool RadarSettings::operator==(const RadarSettings& other) const
{
    // Covers all 16 members, so a new member has to be added here and to both JSON converters. The
    // work zone comparison ignores altitudeBlank, so settings that differ just there count as
    // equal.
    return model == other.model && id == other.id && workzone == other.workzone && position == other.position
           && monitoringMode == other.monitoringMode && address == other.address
           && connectionOn == other.connectionOn && powerOn == other.powerOn && frequency == other.frequency
           && sensitivity == other.sensitivity && extrapolTime == other.extrapolTime
           && thresholdControl == other.thresholdControl && amplitudeThreshold == other.amplitudeThreshold
           && velocityThreshold == other.velocityThreshold && classifierParams == other.classifierParams
           && playerSource == other.playerSource;
}

bool RadarSettings::operator!=(const RadarSettings& other) const
{
    return !(*this == other);
}

} // namespace qelcore
