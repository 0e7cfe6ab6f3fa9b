#pragma once

#include "core/archive/Manager.h"
#include "core/archive/Player.h"
#include "core/archive/PlaylistGenerator.h"
#include "core/archive/Provider.h"
#include "core/archive/SourceData.h"
#include "core/archive/SourceManager.h"
#include "core/archive/SourceSettings.h"
#include "httpconnector/HttpMethod.h"
#include "qttypes/Exceptions.h"
#include "qttypes/HttpCode.h"
#include "rest/ResultInfo.h"

#include <gsl/gsl>

#include <QDateTime>
#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace http {
class WebSocketServer;
} // namespace http

namespace zef::apigateway {
class ApiGateway;
} // namespace zef::apigateway

namespace qel::archive::store {
class WriteFailureLog;
}

namespace qel::archive::server {

// Publishes the archive as methods of the API gateway and pushes the player's events to every WebSocket
// client. Lives on the main thread; keeps no data of its own. Synchronous methods answer on the HTTP
// workers; the others read their request there (an unreadable one answers 400), answer {} and run queued on
// the adapter's thread. So the player's state() is read on the workers: it must answer from any thread.
class ApiAdapter : public QObject
{
    Q_OBJECT

public:
    // Registers every method; a registration that throws leaves the constructor.
    ApiAdapter(gsl::not_null<core::Manager*> manager, gsl::not_null<core::Provider*> provider,
               gsl::not_null<core::Player*> player, gsl::not_null<core::SourceManager*> sourceManager,
               gsl::not_null<const core::PlaylistGenerator*> playlistGenerator,
               gsl::not_null<http::WebSocketServer*> webSocketServer, zef::apigateway::ApiGateway& gateway,
               QObject* parent = nullptr);
    ~ApiAdapter() override;

    // Whether the replay's database can be had now, asked on the HTTP workers. While it cannot, broadcast/seek and
    // broadcast/play answer 503 "Database unavailable" rather than start a replay that cannot come. Without it,
    // both are always taken. Before the server takes requests.
    void setReplayDatabaseCheck(std::function<bool()> available);

    // The API's description of a stored source: its HTTP host without port, streams without RTSP settings.
    static core::SourceData toSourceData(const core::SourceSettings& settings);

    // Waits for the query and gives its value; an error the provider set answers with its status and text.
    template <class T>
    static T valueOf(QFuture<zef::rest::ResultInfo<T>> future);

private:
    // Work to run on the adapter's thread once the request was read.
    using Work = std::function<void()>;
    using Reader = std::function<Work(const QJsonObject&)>;

    void setupManager(zef::apigateway::ApiGateway& gateway);
    void setupProvider(zef::apigateway::ApiGateway& gateway);
    // The JSON text of a page of tracks; a large one gives its memory back once sent.
    std::string tracksAnswer(core::TracksInfo info);
    void setupPlayer(zef::apigateway::ApiGateway& gateway);
    void setupPlayerSignals();
    void setupSourceManager(zef::apigateway::ApiGateway& gateway);
    void setupHls(zef::apigateway::ApiGateway& gateway);

    // The request is read on the HTTP worker, the work queued here.
    void registerQueued(zef::apigateway::ApiGateway& gateway, const QString& path, const Reader& read);
    void registerQueued(zef::apigateway::ApiGateway& gateway, const QString& path, http::HttpMethod::Value method,
                        const Reader& read);
    void queue(const QString& path, const Work& work);
    void bindPlayerSignal(void (core::PlayerSignals::*signal)(QDateTime), const QString& eventType);
    // Throws the answer 503 while the replay's database cannot be had.
    void requireReplayDatabase() const;

    QJsonObject changeHost(const QString& id, const QJsonObject& request);
    // The ids that have a "source/<id>/change_host" method: every source there was since the start. On the
    // HTTP workers.
    void routeSource(const QString& id);
    bool isRouted(const QString& id) const;

    gsl::not_null<core::Manager*> m_manager;
    gsl::not_null<core::Provider*> m_provider;
    gsl::not_null<core::Player*> m_player;
    gsl::not_null<core::SourceManager*> m_sourceManager;
    gsl::not_null<const core::PlaylistGenerator*> m_playlistGenerator;
    gsl::not_null<http::WebSocketServer*> m_webSocketServer;
    mutable std::mutex m_routedMutex;
    std::set<QString> m_routed;
    // The playlists' queries while the database cannot be had: one outage in the log.
    std::unique_ptr<qel::archive::store::WriteFailureLog> m_playlistFailures;
    std::function<bool()> m_replayDatabaseAvailable;
};

template <class T>
T ApiAdapter::valueOf(QFuture<zef::rest::ResultInfo<T>> future)
{
    future.waitForFinished();
    zef::rest::ResultInfo<T> result = future.result();
    if (result.error)
    {
        const int code = result.error->code;
        const auto status = code >= 400 && code <= 599 ? static_cast<::http::HttpCode>(code)
                                                       : ::http::HttpCode::InternalServerError;
        BOOST_THROW_EXCEPTION(exception::http::Exception()
                              << exception::http::ResponseStatus(status)
                              << exception::http::ResponseMessage(result.error->text.toStdString()));
    }
    return std::move(result.value);
}

} // namespace qel::archive::server
