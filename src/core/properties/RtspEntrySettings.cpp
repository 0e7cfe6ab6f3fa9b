/*
 * Compares stream settings field by field, login and password included, with != as the negation of
 * == so the two cannot disagree.
 */
#include "core/properties/RtspEntrySettings.h"

namespace qelcore {

bool RtspEntrySettings::operator==(const RtspEntrySettings& other) const
{
    return host == other.host && port == other.port && path == other.path && login == other.login
           && password == other.password && protocols == other.protocols;
}

bool RtspEntrySettings::operator!=(const RtspEntrySettings& other) const
{
    return !(*this == other);
}

} // namespace qelcore
