/*
 * Compares endpoints field by field and judges one from its values alone, without resolving the
 * host or opening a connection.
 */
#include "httpconnector/ConnectionSettings.h"

namespace http {

bool ConnectionSettings::operator==(const ConnectionSettings& other) const
{
    return host == other.host && port == other.port;
}

bool ConnectionSettings::operator!=(const ConnectionSettings& other) const
{
    return !(*this == other);
}

bool testConnectionSettings(const ConnectionSettings& settings)
{
    return !settings.host.isEmpty() && settings.port > 0;
}

} // namespace http
