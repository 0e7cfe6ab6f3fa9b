/*
 * Compares device settings by state and id, with inequality derived from equality so the two
 * cannot disagree.
 */
#include "core/devices/DeviceGeneralSettings.h"

namespace qelcore {

bool DeviceGeneralSettings::operator==(const DeviceGeneralSettings& other) const
{
    return state == other.state && id == other.id;
}

bool DeviceGeneralSettings::operator!=(const DeviceGeneralSettings& other) const
{
    return !(*this == other);
}

} // namespace qelcore
