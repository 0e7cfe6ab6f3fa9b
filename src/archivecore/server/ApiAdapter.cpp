/*
 * Registers the archive's methods with the API gateway and turns each request into a call on the
 * object that does the work. A query runs inside its handler: the JSON becomes a typed filter,
 * valueOf blocks on the provider's future, and the value goes back as JSON. A queued command is
 * split in two: a Reader converts the request in the handler and returns a Work, which queue posts
 * to the adapter's thread, so the client gets {} without waiting for it. The source methods share
 * a set of routed ids under a mutex. Player signals go the other way, out to the WebSocket
 * clients.
 */
#include "archivecore/server/ApiAdapter.h"

#include "apigateway/ApiGateway.h"
#include "archivecore/server/AnswerMemory.h"
#include "archivecore/server/DataProvider.h"
#include "archivecore/store/WriteFailureLog.h"
#include "core/db/qtbase/FailureWatch.h"
#include "core/db/qtbase/LockDatabase.h"
#include "archivecore/dao/TelemetryFilterVsJson.h"
#include "archivecore/server/RequestListBounds.h"
#include "archivecore/server/SourceManagerServer.h"
#include "archivecore/server/SourceNames.h"
#include "archivecore/server/TrackAnswerJson.h"
#include "core/archive/DatesInfoVsJson.h"
#include "core/archive/PlaylistSettingsVsJson.h"
#include "core/archive/SegmentsFilterVsJson.h"
#include "core/archive/SegmentsInfoVsJson.h"
#include "core/archive/SourceDataVsJson.h"
#include "core/archive/SourceSpecVsJson.h"
#include "core/archive/SourcesDataVsJson.h"
#include "core/archive/TimeZoneIdVsJson.h"
#include "core/archive/TrackDatesFilterVsJson.h"
#include "core/archive/TrackDatesInfoVsJson.h"
#include "core/archive/TrackFilterVsJson.h"
#include "core/archive/TrackInfoVsJson.h"
#include "core/archive/TrackPreviewVsJson.h"
#include "core/archive/TracksConfirmationClassificationFilteredVsJson.h"
#include "core/archive/TracksInfoVsJson.h"
#include "core/tracks/TrackConfirmation.h"
#include "core/tracks/TrackId.h"
#include "core/tracks/TrackOperatorsClassification.h"
#include "httpconnector/WebSocketServer.h"
#include "json/JsonConverter.h"
#include "json/JsonObject.h"
#include "log/Logger.h"
#include "qttypes/ExceptionText.h"
#include "qttypes/Strings.h"

#include <QJsonArray>
#include <QMetaObject>

#include <cstdint>
#include <exception>
#include <vector>

namespace qel::archive::server {

using appkit::logger::SeverityLevel;
using zef::apigateway::ApiGateway;

namespace api_adapter_impl {

// What a query answers while the archive's database cannot be had.
[[noreturn]] void throwDatabaseUnavailable()
{
    // Status and text travel as attributes of the exception. The replay commands and the playlist
    // method both end here, so their clients see the same 503.
    BOOST_THROW_EXCEPTION(exception::http::Exception()
                          << exception::http::ResponseStatus(::http::HttpCode::ServiceUnavailable)
                          << exception::http::ResponseMessage("Database unavailable"));
}

// The service's source manager hands out copies taken under its lock: on an HTTP worker a source pointer could
// go with a removal on the main thread.
SourceManagerServer* lockedManager(core::SourceManager* manager)
{
    // Null when the manager is of another class; the callers then take the plain SourceManager
    // path and work through source pointers.
    return dynamic_cast<SourceManagerServer*>(manager);
}

// T is deduced from the argument and picks the converter. A QJsonValue that holds no object gives
// an empty object here, so T has to convert to a JSON object for its data to arrive.
template <class T>
QJsonObject toObject(const T& value)
{
    return ToJsonConverter<T>::convert(value).toObject();
}

// T cannot be deduced from the request, so the caller names it. The whole body is converted as one
// value, for types whose fields sit at the top level; methods that want single keys use
// json::fromObject instead.
template <class T>
T readWhole(const QJsonObject& request)
{
    return FromJsonConverter<T>::get(QJsonValue(request));
}

} // namespace api_adapter_impl

// The pointers are kept but not owned: what they point to must stay valid as long as a handler or
// a queued work can run. The handlers capture this, so the gateway must not call them once the
// adapter is gone.
ApiAdapter::ApiAdapter(gsl::not_null<core::Manager*> manager, gsl::not_null<core::Provider*> provider,
                       gsl::not_null<core::Player*> player, gsl::not_null<core::SourceManager*> sourceManager,
                       gsl::not_null<const core::PlaylistGenerator*> playlistGenerator,
                       gsl::not_null<http::WebSocketServer*> webSocketServer, ApiGateway& gateway, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_provider(provider)
    , m_player(player)
    , m_sourceManager(sourceManager)
    , m_playlistGenerator(playlistGenerator)
    , m_webSocketServer(webSocketServer)
    , m_playlistFailures(std::make_unique<qel::archive::store::WriteFailureLog>(
          "PlaylistGenerator", qel::archive::store::WriteFailureLog::Subject{"playlist queries", "queries", ""}))
{
    // Registration waits until the members are set, because the handlers use them and
    // setupSourceManager already fills the routed ids. The replay's database check is still empty
    // at this point and is set separately.
    setupManager(gateway);
    setupProvider(gateway);
    setupPlayer(gateway);
    setupSourceManager(gateway);
    setupHls(gateway);
}

// Works from the settings alone, so it serves a snapshot, a live source and the result of an add
// alike. A setting reaches the clients only if it is copied here.
core::SourceData ApiAdapter::toSourceData(const core::SourceSettings& settings)
{
    core::SourceData data;
    data.id = settings.id;
    data.name = settings.name;
    data.deviceId = settings.deviceId;
    data.host = strings::toUtf8(settings.http.host);
    data.streams.reserve(settings.streams.size());
    for (const auto& stream : settings.streams)
    {
        // Only the inner description of the stream goes out. The order is kept, so a stream has
        // the same index in the answer as in the settings.
        data.streams.push_back(stream.stream);
    }
    return data;
}

// The reader runs before anything is queued: if it throws, the exception leaves the handler as the
// failure of this request and no work is posted. Once it has returned, the client gets {} whatever
// the work does later. Path and reader are captured by copy, since the handler outlives this call.
void ApiAdapter::registerQueued(ApiGateway& gateway, const QString& path, const Reader& read)
{
    gateway.registerSyncHandler(path, ApiGateway::JsonHandler([this, path, read](const QJsonObject& request) {
                                    queue(path, read(request));
                                    return QJsonObject();
                                }));
}

void ApiAdapter::registerQueued(ApiGateway& gateway, const QString& path, http::HttpMethod::Value method,
                                const Reader& read)
{
    gateway.registerSyncHandler(path, method, ApiGateway::JsonHandler([this, path, read](const QJsonObject& request) {
                                    queue(path, read(request));
                                    return QJsonObject();
                                }));
}

// Posts the work to the event loop of the adapter's thread; works posted from one thread run there
// in the order they were posted. The path serves only the log. Since the adapter is the context
// object, Qt drops a work still pending when the adapter is destroyed.
void ApiAdapter::queue(const QString& path, const Work& work)
{
    // The explicit queued connection keeps the work from running inside the caller, even if that
    // is already the adapter's thread.
    QMetaObject::invokeMethod(
        this,
        [path, work] {
            // Qt does not support exceptions that pass through its event loop, and the client no
            // longer waits for this outcome, so a failure ends in the log.
            try
            {
                work();
            }
            catch (const std::exception& e)
            {
                APPKIT_LOG(SeverityLevel::ERROR) << "Async handler run failed: "
                                                 << strings::escapedForLog(strings::toUtf8(path), 256) << " - "
                                                 << exception::logText(e);
            }
        },
        Qt::QueuedConnection);
}

// The three methods differ in the type they read and the manager call they make. Each work
// captures the converted value by copy, so it does not depend on the request, and a request that
// cannot be converted never reaches the manager.
void ApiAdapter::setupManager(ApiGateway& gateway)
{
    using api_adapter_impl::readWhole;
    registerQueued(gateway, QStringLiteral("tracks/set_confirmation"), [this](const QJsonObject& request) -> Work {
        const auto confirmation = readWhole<qelcore::TrackConfirmation>(request);
        return [this, confirmation] { m_manager->setTrackConfirmation(confirmation); };
    });
    registerQueued(gateway, QStringLiteral("tracks/set_operators_classification"),
                   [this](const QJsonObject& request) -> Work {
                       const auto classification = readWhole<qelcore::TrackOperatorsClassification>(request);
                       return [this, classification] { m_manager->setTrackOperatorsClassification(classification); };
                   });
    registerQueued(gateway, QStringLiteral("tracks/set_confirmation_classification_filtered"),
                   [this](const QJsonObject& request) -> Work {
                       // Checked on the raw JSON ahead of the conversion, so a request refused
                       // here costs no typed copy of its lists.
                       checkListBounds(QStringLiteral("tracks/set_confirmation_classification_filtered"), request);
                       const auto marks = readWhole<core::TracksConfirmationClassificationFiltered>(request);
                       return [this, marks] { m_manager->setTrackConfirmationClassificationFiltered(marks); };
                   });
}

// Each method holds its HTTP worker until the provider's future is finished. valueOf turns an
// error set by the provider into an exception that keeps its code as the HTTP status if it lies in
// 400 to 599, and uses 500 otherwise: code 404 answers 404, code 7 answers 500.
void ApiAdapter::setupProvider(ApiGateway& gateway)
{
    using api_adapter_impl::readWhole;
    using api_adapter_impl::toObject;
    // A text handler, unlike the other queries: the page leaves as the string that tracksAnswer
    // wrote and not as a QJsonObject.
    gateway.registerSyncHandler(QStringLiteral("provider/find_tracks"),
                                ApiGateway::JsonTextHandler([this](const QJsonObject& request) {
                                    checkListBounds(QStringLiteral("provider/find_tracks"), request);
                                    const auto filter = readWhole<core::TrackFilter>(request);
                                    return ApiGateway::JsonTextHandler::result_type{
                                        tracksAnswer(valueOf(m_provider->findTracks(filter)))};
                                }));
    gateway.registerSyncHandler(QStringLiteral("provider/find_track_by_id"),
                                ApiGateway::JsonHandler([this](const QJsonObject& request) {
                                    const auto id = readWhole<qelcore::TrackId>(request);
                                    const core::TrackInfo info = valueOf(m_provider->findTrackById(id));
                                    // With no track found, the general converter shapes the
                                    // answer. The track is dereferenced only past this check.
                                    if (!info.track)
                                    {
                                        return toObject(info);
                                    }
                                    return QJsonObject{{QStringLiteral("track"), trackJson(*info.track)}};
                                }));
    gateway.registerSyncHandler(QStringLiteral("provider/find_track_dates"),
                                ApiGateway::JsonHandler([this](const QJsonObject& request) {
                                    const auto filter = readWhole<core::TrackDatesFilter>(request);
                                    return toObject(valueOf(m_provider->findTrackDates(filter)));
                                }));
    gateway.registerSyncHandler(QStringLiteral("provider/find_track_preview"),
                                ApiGateway::JsonHandler([this](const QJsonObject& request) {
                                    checkListBounds(QStringLiteral("provider/find_track_preview"), request);
                                    const auto ids = json::fromObject<std::vector<qelcore::TrackId>>(
                                        request, QStringLiteral("ids"));
                                    return toObject(valueOf(m_provider->findPreviews(ids)));
                                }));
    gateway.registerSyncHandler(
        QStringLiteral("provider/find_telemetries"), ApiGateway::JsonHandler([this](const QJsonObject& request) {
            // Read here so that a refused filter answers 400 with its key path; without "tags" it takes
            // every tag, which the query is told by an empty list.
            checkListBounds(QStringLiteral("provider/find_telemetries"), request);
            const auto filter = readWhole<qel::archive::dao::TelemetryFilter>(request);
            // The provider takes JSON here, not the typed filter, which serves to validate the
            // request and to see whether it names tags. The query is therefore a copy of the
            // request, with whatever other keys that has.
            QJsonObject query = request;
            // Keeps this key from being passed on with the query; removing a key that is absent
            // changes nothing.
            query.remove(QStringLiteral("token"));
            if (filter.tags.empty())
            {
                // insert replaces a value already there, so a request with an empty list and one
                // without the key end up as the same query.
                query.insert(QStringLiteral("tags"), QJsonArray());
            }
            return valueOf(m_provider->findTelemetries(query));
        }));
    gateway.registerSyncHandler(QStringLiteral("provider/find_segments"),
                                ApiGateway::JsonHandler([this](const QJsonObject& request) {
                                    const auto filter = readWhole<core::SegmentsFilter>(request);
                                    return toObject(valueOf(m_provider->findSegments(filter)));
                                }));
    gateway.registerSyncHandler(
        QStringLiteral("provider/find_dates"), ApiGateway::JsonHandler([this](const QJsonObject& request) {
            // The two keys are spelt in different styles, and clients must send them exactly so.
            const auto deviceId = json::fromObject<QString>(request, QStringLiteral("device_id"));
            // The zone id travels Base64-encoded, and must be a listed one, as "time_zone" of the track dates.
            const auto zone = json::fromObject<core::TimeZoneId>(request, QStringLiteral("timeZone"));
            return toObject(valueOf(m_provider->findDates(deviceId, zone.id)));
        }));
}

// Takes the page by value so that it can be moved into the writer, which may then release the
// tracks as it goes.
std::string ApiAdapter::tracksAnswer(core::TracksInfo info)
{
    // Has to be summed before the move below, after which the tracks can no longer be counted.
    std::int64_t points = 0;
    for (const auto& track : info.tracks)
    {
        points += track.points.size();
    }
    // Written as text, each track going once written: no tree of the page is built beside it.
    std::string answer = tracksAnswerText(std::move(info));
    // The limit is inclusive and applies to the whole page, not to a single track: two tracks of
    // 1000 points make 2000 and count as large, while one track of 1999 does not.
    if (points >= AnswerMemory::largeAnswerPoints)
    {
        // This only leaves a note. The text has yet to be returned and sent, and the memory is
        // given back later, on the main thread.
        AnswerMemory::noteLargeAnswer();
    }
    return answer;
}

// The four commands are queued, while the state is answered directly. Play and seek ask for the
// database in their reader, where a 503 still reaches the client; thrown from the work it would
// only be logged. Stop and pause are taken even while the database is unavailable.
void ApiAdapter::setupPlayer(ApiGateway& gateway)
{
    registerQueued(gateway, QStringLiteral("broadcast/play"), [this](const QJsonObject&) -> Work {
        requireReplayDatabase();
        return [this] { m_player->play(); };
    });
    registerQueued(gateway, QStringLiteral("broadcast/stop"), [this](const QJsonObject&) -> Work {
        return [this] { m_player->stop(); };
    });
    registerQueued(gateway, QStringLiteral("broadcast/pause"), [this](const QJsonObject&) -> Work {
        return [this] { m_player->pause(); };
    });
    registerQueued(gateway, QStringLiteral("broadcast/seek"), [this](const QJsonObject& request) -> Work {
        // Read ahead of the database check, so an unreadable time gets its own error even during
        // an outage.
        const auto time = json::fromObjectWithFormat<QDateTime>(request, QStringLiteral("seek"), Qt::ISODate);
        requireReplayDatabase();
        return [this, time] { m_player->seek(time); };
    });
    // On the HTTP workers: the player publishes its state for any thread (SingleSourcePlayer::state).
    gateway.registerSyncHandler(QStringLiteral("broadcast/get_state"), ApiGateway::NoInputHandler([this] {
                                    // The cast goes by number, so both types have to number the
                                    // player's states alike.
                                    const auto state = static_cast<core::PlayerStateQt::Value>(m_player->state());
                                    return json::toDataObject(state);
                                }));
    setupPlayerSignals();
}

void ApiAdapter::setReplayDatabaseCheck(std::function<bool()> available)
{
    // Written without a lock, while the HTTP workers read it: a call made once requests are being
    // served would race with them.
    m_replayDatabaseAvailable = std::move(available);
}

void ApiAdapter::requireReplayDatabase() const
{
    // An empty std::function throws when called, so it is tested first, and an unset check lets
    // the command through. The result holds for this moment only: the database can still go before
    // the queued work runs.
    if (m_replayDatabaseAvailable && !m_replayDatabaseAvailable()) {
        api_adapter_impl::throwDatabaseUnavailable();
    }
}

void ApiAdapter::setupPlayerSignals()
{
    // Clients tell the events apart by these names, so renaming one breaks those that listen for
    // it.
    bindPlayerSignal(&core::PlayerSignals::stopped, QStringLiteral("broadcast/stopped"));
    bindPlayerSignal(&core::PlayerSignals::paused, QStringLiteral("broadcast/paused"));
    bindPlayerSignal(&core::PlayerSignals::playing, QStringLiteral("broadcast/playing"));
}

// The signal comes as a member pointer, so the compiler checks that it carries a QDateTime. With
// the adapter as context, the connection ends when the adapter does, and a signal emitted on
// another thread is handled on the adapter's thread.
void ApiAdapter::bindPlayerSignal(void (core::PlayerSignals::*signal)(QDateTime), const QString& eventType)
{
    connect(m_player->playerSignals().get(), signal, this, [this, eventType](const QDateTime& time) {
        APPKIT_LOG(SeverityLevel::DEBUG) << "Send message " << eventType << " time " << time.toString(Qt::TextDate);
        m_webSocketServer->broadcast(json::toDataObject(eventType, time));
    });
}

// Where sources are listed, added, deleted or changed there are two paths: a SourceManagerServer
// is used through copies and ids, another manager through its Source pointers. A change of
// behaviour usually has to be made in both.
void ApiAdapter::setupSourceManager(ApiGateway& gateway)
{
    using api_adapter_impl::readWhole;
    using api_adapter_impl::toObject;
    // One pattern route serves every source, those added later included; an id that never was a source has no
    // method, as for a route registered per source. A source removed since keeps its method.
    if (const SourceManagerServer* locked = api_adapter_impl::lockedManager(m_sourceManager))
    {
        // Routes the sources present at the start; source/add routes the later ones.
        for (const auto& settings : locked->settingsSnapshot())
        {
            routeSource(settings.id);
        }
    }
    else
    {
        for (const auto& source : m_sourceManager->findAll())
        {
            routeSource(source->settings().id);
        }
    }
    // The second callback tells the gateway whether the id has this method. It asks the routed ids
    // and not the manager, so the id of a removed source still passes and gets {} from changeHost.
    gateway.registerSyncPatternHandler(
        QStringLiteral("source/{id}/change_host"),
        [this](const QString& id, const QJsonObject& request) { return changeHost(id, request); },
        [this](const QString& id) { return isRouted(id); });
    gateway.registerSyncHandler(QStringLiteral("source/find_all"), http::HttpMethod::GET,
                                ApiGateway::NoInputHandler([this] {
                                    core::SourcesData list;
                                    if (const SourceManagerServer* locked = api_adapter_impl::lockedManager(m_sourceManager))
                                    {
                                        for (const auto& settings : locked->settingsSnapshot())
                                        {
                                            list.sources.push_back(toSourceData(settings));
                                        }
                                        return toObject(list);
                                    }
                                    for (const auto& source : m_sourceManager->findAll())
                                    {
                                        list.sources.push_back(toSourceData(source->settings()));
                                    }
                                    return toObject(list);
                                }));
    gateway.registerSyncHandler(
        QStringLiteral("source/add"), http::HttpMethod::POST, ApiGateway::JsonHandler([this](const QJsonObject& request) {
            const auto spec = readWhole<core::SourceSpec>(request);
            core::SourceManager::SourceAddResult result;
            if (SourceManagerServer* locked = api_adapter_impl::lockedManager(m_sourceManager))
            {
                // The worker waits no longer than the add's time-out, whatever the device does.
                result = locked->addAndWait(spec.name, spec.host, spec.credentials);
            }
            else
            {
                QFuture<core::SourceManager::SourceAddResult> added =
                    m_sourceManager->add(spec.name, spec.host, spec.credentials);
                // The plain manager adds asynchronously, and the client is to get the outcome, so
                // the worker waits here, in this branch without a time limit.
                added.waitForFinished();
                result = added.result();
            }
            // A failed add is a normal answer with the manager's text under "error", not an HTTP
            // error, and its id is not routed. The pointer is only compared with null and never
            // followed.
            if (result.source == nullptr)
            {
                return QJsonObject{{QStringLiteral("error"), result.error}};
            }
            // Done before the answer goes out, so the client can use change_host with the new id
            // at once.
            routeSource(result.settings.id);
            // The copy: a removal on the main thread may have destroyed the source by now.
            return toObject(toSourceData(result.settings));
        }));
    gateway.registerSyncHandler(
        QStringLiteral("source/delete"), http::HttpMethod::DELETE,
        ApiGateway::JsonHandler([this](const QJsonObject& request) {
            const auto id = json::fromObject<QString>(request, QStringLiteral("id"));
            if (SourceManagerServer* locked = api_adapter_impl::lockedManager(m_sourceManager))
            {
                // Answered once the source is gone: an add of its host right after the answer is not refused.
                locked->remove(id);
            }
            else
            {
                // Here the removal runs later on the adapter's thread, so the answer may arrive
                // while the source still exists.
                queue(QStringLiteral("source/delete"), [this, id] { m_sourceManager->remove(id); });
            }
            return QJsonObject();
        }));
}

// HTTP workers may add an id while others look one up, hence the mutex. The set ignores an id it
// already holds, and nothing takes ids out again, not even source/delete.
void ApiAdapter::routeSource(const QString& id)
{
    const std::lock_guard<std::mutex> lock(m_routedMutex);
    m_routed.insert(id);
}

// Locked for the lookup alone. As ids are not erased, a true result cannot go stale once the lock
// is released.
bool ApiAdapter::isRouted(const QString& id) const
{
    const std::lock_guard<std::mutex> lock(m_routedMutex);
    return m_routed.count(id) != 0;
}

// The checks run in a fixed order: the source's existence, then the request, then the host. A
// source that is gone therefore answers {} even if the request is unreadable, and nothing is
// changed until all three have passed.
QJsonObject ApiAdapter::changeHost(const QString& id, const QJsonObject& request)
{
    SourceManagerServer* locked = api_adapter_impl::lockedManager(m_sourceManager);
    // Looked up only with a plain manager. With a SourceManagerServer the pointer stays null and
    // the work goes by id, which is why the next test asks each kind in its own way.
    core::Source* source = locked != nullptr ? nullptr : m_sourceManager->find(id);
    if (locked != nullptr ? !locked->findSettings(id) : source == nullptr)
    {
        return {};
    }
    // The same type that source/add reads, but only the host and the device's login and password
    // are used: a name sent along does not rename the source.
    const auto spec = api_adapter_impl::readWhole<core::SourceSpec>(request);
    // The source would refuse it without a word; the client is told.
    if (!isValidHost(spec.host))
    {
        BOOST_THROW_EXCEPTION(exception::http::Exception()
                              << exception::http::ResponseStatus(::http::HttpCode::BadRequest)
                              << exception::http::ResponseMessage("Invalid host: " + strings::toUtf8(spec.host)));
    }
    if (locked != nullptr)
    {
        // A source removed meanwhile changes nothing, as one never there.
        locked->changeHost(id, spec.host, spec.credentials.device.login, spec.credentials.device.password);
        return {};
    }
    source->changeHost(spec.host, spec.credentials.device.login, spec.credentials.device.password);
    return {};
}

// Defined here because the header only forward-declares WriteFailureLog, and the unique_ptr needs
// the complete type to delete it.
ApiAdapter::~ApiAdapter() = default;

// The generator returns a bare string, which cannot say that a query failed. The failure is learnt
// from the watch placed around the call, and decides between the playlist and a 503.
void ApiAdapter::setupHls(ApiGateway& gateway)
{
    gateway.registerSyncHandler(QStringLiteral("hls/playlist/generate"),
                                ApiGateway::TextHandler([this](const QJsonObject& request) {
                                    const auto settings = api_adapter_impl::readWhole<core::PlaylistSettings>(request);
                                    // As the other queries: an empty playlist would claim that nothing was
                                    // recorded, and a database that cannot be had is answered at once.
                                    const qel::db::FailureWatch watch;
                                    // Declared outside the inner block, as the watch is, because
                                    // both are needed after that block has ended.
                                    std::string playlist;
                                    {
                                        // This guard and the wait bound apply to the inner block
                                        // only. The reason for a failure is read from the guard,
                                        // so the failure has to be reported while it is still in
                                        // scope.
                                        const qel::db::QuietFailures quiet;
                                        const qel::db::WaitBound bound(DataProvider::databaseWait);
                                        playlist = m_playlistGenerator->generate(settings);
                                        // Success is reported as well as failure, so the log
                                        // object learns of the end of an outage and not just of
                                        // its start.
                                        if (watch.failed()) {
                                            m_playlistFailures->failed(quiet.reason());
                                        } else {
                                            m_playlistFailures->succeeded();
                                        }
                                    }
                                    // Thrown once the inner block has released its guards. Text
                                    // generated in spite of a failed query is dropped here, so a
                                    // client never gets a partial playlist as if it were whole.
                                    if (watch.failed()) {
                                        api_adapter_impl::throwDatabaseUnavailable();
                                    }
                                    return playlist;
                                }));
}

} // namespace qel::archive::server
