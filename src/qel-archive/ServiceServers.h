#pragma once

#include "archivecore/settings/Settings.h"

namespace qel::archive::assembly {
class CollectorsManager;
}

namespace qel::archive::db {
class ArchiveDbSession;
}

namespace qel::archive::source {
class SourcesSettingsStorage;
}

namespace qel::archive::server {

// What the servers and the archive API are built on; everything here outlives them.
struct ServiceContext
{
    const Settings& settings;
    qel::archive::source::SourcesSettingsStorage& sources;
    qel::archive::db::ArchiveDbSession& providersSession;
    qel::archive::db::ArchiveDbSession& tracksSession;
    qel::archive::assembly::CollectorsManager& collectors;
};

// The second half of start-up: the push server, the HTTP server with the API gateway, the archive API and
// the wiring of run-time source changes to the collectors. Made after collection has started and destroyed
// first at shutdown, so that no request reaches an object that is already gone.
class ServiceServers
{
public:
    explicit ServiceServers(const ServiceContext& context);
    ~ServiceServers();

    ServiceServers(const ServiceServers&) = delete;
    ServiceServers& operator=(const ServiceServers&) = delete;
};

} // namespace qel::archive::server
