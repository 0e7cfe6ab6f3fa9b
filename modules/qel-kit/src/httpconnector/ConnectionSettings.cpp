#include "httpconnector/ConnectionSettings.h"

namespace http {

bool testConnectionSettings(const ConnectionSettings& settings)
{
    return !settings.host.isEmpty() && settings.port > 0;
}

} // namespace http
