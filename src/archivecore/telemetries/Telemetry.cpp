/*
 * Records are equal only if time, tag and data all match, so a repeated value received later
 * differs.
 */
#include "archivecore/telemetries/Telemetry.h"

namespace qel::archive::telemetries {

bool operator==(const Telemetry& left, const Telemetry& right)
{
    return left.time == right.time && left.tag == right.tag && left.data == right.data;
}

bool operator!=(const Telemetry& left, const Telemetry& right)
{
    return !(left == right);
}

} // namespace qel::archive::telemetries
