#include "qel-archive/ServiceServers.h"

namespace qel::archive::server {

// Nothing is served yet: the servers and the archive API are not part of this build.
ServiceServers::ServiceServers(const ServiceContext& /*context*/)
{
}

ServiceServers::~ServiceServers() = default;

} // namespace qel::archive::server
