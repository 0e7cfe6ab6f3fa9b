#pragma once

#include "archivecore/settings/Settings.h"

#include <QString>

#include <memory>
#include <string>

namespace http {
struct ConnectionSettings;
class AuthHttpServer;
class HtpasswdAuthStorage;
class WebSocketServer;
} // namespace http

namespace zef::apigateway {
class ApiGateway;
class AuthTokenStorage;
class UserPermissionsStatic;
} // namespace zef::apigateway

namespace qel::application::server {
class VersionApiServer;
}

namespace qel::archive::assembly {
class CollectorsManager;
}

namespace qel::archive::db {
class ArchiveDbSession;
}

namespace qel::archive::source {
class SourcesSettingsStorage;
}

namespace qel::archive::video {
class PlaylistGeneratorImpl;
}

namespace qel::archive::server {

class ApiAdapter;
class DataManager;
class DataProvider;
class SingleSourcePlayer;
class SourceManagerServer;

// The push server for the endpoint and the bounds of its clients, told to listen; a failure to listen throws
// exception::NetworkError.
std::unique_ptr<http::WebSocketServer> makeSocketServer(const http::ConnectionSettings& endpoint,
                                                        const http::WebSocketServerBounds& bounds = {});
// Creates the HLS cache folder, logging an ERROR when it cannot. Start-up calls it before any task or
// recorder runs, as they measure and fill that folder.
void createHlsFolder();
// Serves the HLS cache folder read-only under "/hls"; the folder is created first if it is missing, so
// that a source added later is served from this run on.
void mountHttpPoints(http::AuthHttpServer& server);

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
// the wiring of run-time source changes to the collectors and the player. Made after collection has started
// and destroyed first at shutdown, so that no request reaches an object that is already gone.
class ServiceServers
{
public:
    // Never throws: a failure is logged, what was made is taken down again and isRunning() tells.
    explicit ServiceServers(const ServiceContext& context);
    // Stops serving requests first, then takes everything down in the reverse order of creation.
    ~ServiceServers();

    ServiceServers(const ServiceServers&) = delete;
    ServiceServers& operator=(const ServiceServers&) = delete;

    // Both servers listen and every API method is registered; otherwise the service must not run.
    bool isRunning() const;

private:
    void build(const ServiceContext& context);
    void wireSources(qel::archive::assembly::CollectorsManager& collectors);
    void watchHost(qel::archive::assembly::CollectorsManager& collectors, const QString& sourceId);
    void teardown();

    std::unique_ptr<http::WebSocketServer> m_pushServer;
    std::unique_ptr<SingleSourcePlayer> m_player;
    std::unique_ptr<DataProvider> m_provider;
    std::unique_ptr<DataManager> m_manager;
    std::unique_ptr<http::HtpasswdAuthStorage> m_userFile;
    std::unique_ptr<zef::apigateway::UserPermissionsStatic> m_groups;
    std::unique_ptr<zef::apigateway::AuthTokenStorage> m_tokens;
    // Owned by the gateway once it exists.
    http::AuthHttpServer* m_httpServer = nullptr;
    std::unique_ptr<zef::apigateway::ApiGateway> m_gateway;
    std::unique_ptr<SourceManagerServer> m_sourceManager;
    std::unique_ptr<qel::archive::video::PlaylistGeneratorImpl> m_playlists;
    std::unique_ptr<qel::application::server::VersionApiServer> m_versionApi;
    std::unique_ptr<ApiAdapter> m_adapter;
    bool m_running = false;
};

} // namespace qel::archive::server
