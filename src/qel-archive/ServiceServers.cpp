/*
 * Starts the service's servers and the archive API as one unit and takes them down again. The
 * constructor runs build and turns a standard exception into a log record and a teardown, so a
 * failed start leaves an object whose isRunning is false. build goes from the push server and data
 * objects through authentication to the HTTP server, gateway and adapter, then connects source
 * changes to the collectors and the player, and listens for HTTP last. The parts hold raw pointers
 * to one another, so the order of creation and release matters.
 */
#include "qel-archive/ServiceServers.h"

#include "apigateway/ApiDescriptionJsonFile.h"
#include "apigateway/ApiGateway.h"
#include "apigateway/AuthTokenStorage.h"
#include "apigateway/UserPermissionsStatic.h"
#include "archivecore/assembly/CollectorsManager.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "archivecore/server/ApiAdapter.h"
#include "archivecore/server/DataManager.h"
#include "archivecore/server/DataProvider.h"
#include "archivecore/server/SingleSourcePlayer.h"
#include "archivecore/server/SourceManagerServer.h"
#include "archivecore/sources/SourcesSettingsStorage.h"
#include "archivecore/video/FileNames.h"
#include "archivecore/video/PlaylistGeneratorImpl.h"
#include "core/archive/SourceManagerSignals.h"
#include "core/archive/SourceSignals.h"
#include "httpconnector/AuthHttpServer.h"
#include "httpconnector/HtpasswdAuthStorage.h"
#include "httpconnector/WebSocketServer.h"
#include "json/JsonUtilities.h"
#include "log/Logger.h"
#include "qel-archive/VersionApiServer.h"
#include "qttypes/Exceptions.h"
#include "qttypes/FileLocations.h"
#include "qttypes/ExceptionText.h"
#include "qttypes/Strings.h"

#include <QMetaType>
#include <QObject>

#include <exception>
#include <filesystem>
#include <stdexcept>

namespace qel::archive::server {

using appkit::logger::SeverityLevel;

namespace service_servers_impl {

// An endpoint that cannot be listened on (no host or no port, as after a failed settings load).
void requireUsable(const http::ConnectionSettings& endpoint)
{
    // Checked before a server is made for the endpoint. The same text is logged and thrown, and
    // the constructor adds no record for a NetworkError, so the failure is told once.
    if (!http::testConnectionSettings(endpoint))
    {
        const std::string failure = "Can't listen host: " + endpoint.host.toStdString()
                                    + " port: " + std::to_string(endpoint.port);
        APPKIT_LOG(SeverityLevel::FATAL) << failure;
        BOOST_THROW_EXCEPTION(exception::NetworkError() << exception::ValueInfo(failure));
    }
}

// A failure of the start that its own record has told already.
class StartFailureTold : public std::runtime_error
{
public:
    // The type is the whole message: the constructor tells it apart from other failures and logs
    // nothing more.
    StartFailureTold()
        : std::runtime_error("the start failure was logged")
    {
    }
};

// What went wrong, for an operator: the detail a failure of the system's carries, else its one-line text.
std::string reasonOf(const std::exception& e)
{
    // get_error_info gives null when the exception carries no such detail, and then the general
    // text below is used.
    if (const std::string* reason = boost::get_error_info<exception::ExceptionInfo>(e))
    {
        return strings::escapedForLog(*reason, exception::maxLoggedErrorBytes);
    }
    return exception::logText(e);
}

// Reads the user file once now: a service whose users cannot log in must not start.
void requireUserFile(const QString& path)
{
    try
    {
        // The parsed users are dropped; what counts is whether parsing throws. build makes the
        // lasting storage from the same path afterwards.
        http::HtpasswdAuthStorage::parse(path);
    }
    catch (const std::exception& e)
    {
        APPKIT_LOG(SeverityLevel::ERROR) << "Can't read the user file '" << path.toStdString() << "': " << reasonOf(e);
        throw StartFailureTold();
    }
}

// Gives the loaded description or throws StartFailureTold after logging, so it never returns null
// and the constructor does not log the failure a second time.
std::unique_ptr<zef::apigateway::ApiDescriptionJsonFile> loadDescription(const QString& path)
{
    try
    {
        return std::make_unique<zef::apigateway::ApiDescriptionJsonFile>(path);
    }
    catch (const std::exception& e)
    {
        APPKIT_LOG(SeverityLevel::ERROR) << "Can't load the API description '" << path.toStdString()
                                         << "': " << json::failureText(e);
        throw StartFailureTold();
    }
}

// The start's failure as one record: a route the API description lacks names the file and the route.
void logStartFailure(const std::exception& e)
{
    const QString* file = boost::get_error_info<exception::json::JsonFile>(e);
    const std::string* route = boost::get_error_info<exception::ExceptionInfo>(e);
    // All three must hold: the exception's type, the file and the route. If one is missing, the
    // failure falls through to the general record below, and the null checks guard the
    // dereferences.
    if (dynamic_cast<const exception::InvalidValue*>(&e) != nullptr && file != nullptr && route != nullptr)
    {
        APPKIT_LOG(SeverityLevel::ERROR) << "Can't load the API description '" << strings::toUtf8(*file)
                                         << "': it does not describe '" << strings::escapedForLog(*route)
                                         << "' with the method the service serves it with";
        return;
    }
    APPKIT_LOG(SeverityLevel::ERROR) << "The servers and the archive API could not start: " << exception::logText(e);
}

} // namespace service_servers_impl

// The server returned is already listening; a bad endpoint throws before the server is made.
std::unique_ptr<http::WebSocketServer> makeSocketServer(const http::ConnectionSettings& endpoint,
                                                        const http::WebSocketServerBounds& bounds)
{
    service_servers_impl::requireUsable(endpoint);
    auto server = std::make_unique<http::WebSocketServer>(endpoint, bounds);
    server->listen();
    return server;
}

void createHlsFolder()
{
    const std::filesystem::path folder = qel::archive::video::FileNames::hlsCachePath();
    std::error_code error;
    // The error_code form does not throw, and a folder that exists already is no error. On failure
    // the start goes on, with only a record left in the log.
    std::filesystem::create_directories(folder, error);
    if (error)
    {
        APPKIT_LOG(SeverityLevel::ERROR) << "Can't create the folder '" << folder.string() << "': " << error.message();
    }
}

void mountHttpPoints(http::AuthHttpServer& server)
{
    // Comes before the mount, so that the path normally exists by the time the server is given it.
    createHlsFolder();
    const std::filesystem::path folder = qel::archive::video::FileNames::hlsCachePath();
    server.addMountPoint(qel::archive::video::FileNames::hlsUrlPath(), folder.u8string());
    // The types HLS players expect; the library does not know them and would say "text/plain".
    server.addFileType("ts", "video/mp2t");
    server.addFileType("m3u8", "application/vnd.apple.mpegurl");
}

ServiceServers::ServiceServers(const ServiceContext& context)
{
    try
    {
        build(context);
        // Reached only when build ran to its end, which includes listening for HTTP.
        m_running = true;
    }
    catch (const exception::NetworkError&)
    {
        // An endpoint that cannot be listened on: the server that failed has said so, with the address, the port
        // and the reason, in one record.
        teardown();
    }
    catch (const service_servers_impl::StartFailureTold&)
    {
        // This branch has to stand before the one for std::exception, from which StartFailureTold
        // derives; otherwise the failure would be logged twice.
        teardown();
    }
    catch (const std::exception& e)
    {
        // Takes the standard exceptions the two branches above do not, and is the only one of the
        // three that writes a record.
        service_servers_impl::logStartFailure(e);
        teardown();
    }
}

ServiceServers::~ServiceServers()
{
    // After a failed start this is the second teardown; it finds null pointers and does nothing.
    teardown();
}

bool ServiceServers::isRunning() const
{
    // A caller has to ask this after construction, since the constructor does not pass standard
    // exceptions on.
    return m_running;
}

void ServiceServers::build(const ServiceContext& context)
{
    // Queued connections carry their arguments in an event, for which Qt must know the types at
    // run time, so they are registered before wireSources connects anything.
    qRegisterMetaType<qel::archive::core::Source*>();
    qRegisterMetaType<qel::archive::core::Source::ID>("Source::ID");
    const Settings& settings = context.settings;

    http::WebSocketServerBounds pushBounds;
    pushBounds.maxClients = settings.restEntry.broadcastMaxClients;
    pushBounds.maxClientsPerAddress = settings.restEntry.broadcastMaxClientsPerAddress;
    pushBounds.maxQueuedBytes = settings.restEntry.broadcastMaxQueuedBytes;
    // Made first, because the player and the adapter are given raw pointers to it; teardown
    // releases it last for the same reason.
    m_pushServer = makeSocketServer(settings.restEntry.broadcastServer, pushBounds);
    m_player = std::make_unique<SingleSourcePlayer>(context.providersSession.tableProvider(), m_pushServer.get());
    m_provider = std::make_unique<DataProvider>(context.providersSession.tableProvider(),
                                                context.tracksSession.tableProvider(), settings.tracks.answerMaxBytes);
    m_manager = std::make_unique<DataManager>(context.providersSession.tableProvider());

    const QString userFile = QString::fromStdString(appkit::configFile("qel-archive-passwd.conf"));
    // Stops the start before the storage, the tokens and the HTTP server are made if the user file
    // cannot be parsed.
    service_servers_impl::requireUserFile(userFile);
    m_userFile = std::make_unique<http::HtpasswdAuthStorage>(userFile);
    m_groups = std::make_unique<zef::apigateway::UserPermissionsStatic>(
        QMap<QString, QStringList>{{QStringLiteral("ADMIN"), {QStringLiteral("admin")}},
                                   {QStringLiteral("OPERATOR"), {QStringLiteral("operator")}}});
    // Holds pointers to the user file and the groups, so both must exist before it and outlive it.
    // The HTTP server is then handed this one object for two of its arguments.
    m_tokens = std::make_unique<zef::apigateway::AuthTokenStorage>(
        m_userFile.get(), m_groups.get(), QString::fromStdString(appkit::cacheFile("qel-archive_auth.json")));

    service_servers_impl::requireUsable(settings.restEntry.httpServer);
    auto httpServer = std::make_unique<http::AuthHttpServer>(settings.restEntry.httpServer, m_tokens.get(),
                                                             m_tokens.get());
    // Starts from the server's own limits, so those not set here keep their values.
    http::HttpServerLimits limits = httpServer->limits();
    limits.maxConnections = static_cast<std::size_t>(settings.restEntry.httpMaxConnections);
    limits.maxBusyPerAddress = static_cast<std::size_t>(settings.restEntry.httpMaxRequestsPerAddress);
    limits.maxHeldBytes = static_cast<std::size_t>(settings.restEntry.httpMaxHeldBytes);
    limits.keptWorkers = static_cast<std::size_t>(settings.restEntry.httpReservedWorkers);
    httpServer->setLimits(limits);
    mountHttpPoints(*httpServer);
    auto description =
        service_servers_impl::loadDescription(QString::fromStdString(appkit::configFile("qel-archive-api.json")));
    // Taken before the move below empties httpServer. From then on the gateway owns the server,
    // and this pointer is good only as long as the gateway lives.
    http::AuthHttpServer* server = httpServer.get();
    m_gateway = std::make_unique<zef::apigateway::ApiGateway>(std::move(httpServer), std::move(description));
    // Set only once the gateway stands, so after an earlier failure teardown finds null and has no
    // server to stop.
    m_httpServer = server;

    m_sourceManager = std::make_unique<SourceManagerServer>(&context.sources, settings.sourceEntry);
    m_playlists = std::make_unique<qel::archive::video::PlaylistGeneratorImpl>(context.providersSession.tableProvider());
    m_versionApi = qel::application::server::makeVersionApiServer(*m_gateway);
    // The adapter is given raw pointers to the objects made above, so it comes after them and is
    // the first to be released.
    m_adapter = std::make_unique<ApiAdapter>(m_manager.get(), m_provider.get(), m_player.get(), m_sourceManager.get(),
                                             m_playlists.get(), m_pushServer.get(), *m_gateway);
    // The replay reads through the providers' session.
    m_adapter->setReplayDatabaseCheck([session = &context.providersSession] { return session->isConnected(); });

    // Only the first stored source goes to the player here, and the check keeps front from being
    // called on an empty list.
    const auto stored = context.sources.sources();
    if (!stored.empty())
    {
        m_player->addSource(stored.front().id, stored.front().deviceId);
    }
    wireSources(context.collectors);

    // Every route is in place before the first request is accepted.
    m_httpServer->listen();
}

// Connects the source manager's signals to the collectors and the player. The connections are
// queued, so a handler runs later in its receiver's thread and not inside the code that adds or
// removes the source. Each connection ends when the sender or the receiver object is destroyed.
void ServiceServers::wireSources(qel::archive::assembly::CollectorsManager& collectors)
{
    const auto* signalObject = m_sourceManager->sourceManagerSignals().get();
    QObject::connect(
        signalObject, &core::SourceManagerSignals::sourceRemoved, &collectors,
        [&collectors](const core::Source::ID& id) { collectors.removeSource(id); }, Qt::QueuedConnection);
    QObject::connect(
        signalObject, &core::SourceManagerSignals::sourceAdded, &collectors,
        [this, &collectors](core::Source* source) {
            // Watched first, so that a host change handled after this add already restarts its collection.
            watchHost(collectors, source->id());
            // Collection starts from the settings the source has when this queued call runs, not
            // from those at the time of the signal.
            collectors.connectToSource(source->settings());
        },
        Qt::QueuedConnection);
    // The lambdas below capture this local pointer and not the ServiceServers object; the player's
    // signals object is the receiver, which decides the thread they run in.
    SingleSourcePlayer* player = m_player.get();
    QObject::connect(
        signalObject, &core::SourceManagerSignals::sourceAdded, player->playerSignals().get(),
        [player](core::Source* source) { player->addSource(*gsl::not_null<core::Source*>(source)); },
        Qt::QueuedConnection);
    QObject::connect(
        signalObject, &core::SourceManagerSignals::sourceRemoved, player->playerSignals().get(),
        [player](const core::Source::ID& id) { player->removeSource(id); }, Qt::QueuedConnection);
    // Sources that exist already send no sourceAdded to the connections above, so their hosts are
    // watched from here. Without this loop a host change would reach only sources added later.
    for (const auto& settings : m_sourceManager->settingsSnapshot())
    {
        watchHost(collectors, settings.id);
    }
}

// A new host reaches collection: the source's collectors go and come back with the new endpoints.
void ServiceServers::watchHost(qel::archive::assembly::CollectorsManager& collectors, const QString& sourceId)
{
    core::Source* source = m_sourceManager->find(sourceId);
    // The call may come from a queued signal, and by then the source can be gone; there is nothing
    // left to watch in that case.
    if (source == nullptr)
    {
        return;
    }
    SourceManagerServer* manager = m_sourceManager.get();
    // Connected to the source's own signals, so the connection goes with them and a removed source
    // needs no explicit disconnect.
    QObject::connect(
        source->sourceSignals().get(), &core::SourceSignals::hostChanged, &collectors,
        [manager, &collectors, sourceId](const QString& host) {
            // Looked up by id when the change is handled, so the restart uses the current
            // settings. If the source was removed in between, nothing is found and its collection
            // is not started again.
            const auto settings = manager->findSettings(sourceId);
            if (!settings)
            {
                return;
            }
            APPKIT_LOG(SeverityLevel::INFO) << "Source '" << sourceId.toStdString() << "' moved to host "
                                            << host.toStdString() << ": its collection restarts";
            // The old collectors go first, so the source is not collected from the old and the new
            // host at once.
            collectors.removeSource(sourceId);
            collectors.connectToSource(*settings);
        },
        Qt::QueuedConnection);
}

// Releases each object before those it points to, and works on a half-built state too, since
// resetting an empty pointer does nothing. A new member has to be placed by what it uses: the
// adapter goes before the player, for example, and the player before the push server.
void ServiceServers::teardown()
{
    // No request may run while the objects its handler uses go.
    if (m_httpServer != nullptr)
    {
        m_httpServer->stop();
    }
    m_adapter.reset();
    // Was made from the gateway, so it goes before it.
    m_versionApi.reset();
    m_playlists.reset();
    m_sourceManager.reset();
    m_gateway.reset();
    // The server went with the gateway that owned it; clearing the pointer keeps a second teardown
    // from calling stop on a destroyed object.
    m_httpServer = nullptr;
    // Goes before the groups and the user file, to which it was given raw pointers.
    m_tokens.reset();
    m_groups.reset();
    m_userFile.reset();
    m_manager.reset();
    m_provider.reset();
    m_player.reset();
    m_pushServer.reset();
}

} // namespace qel::archive::server
