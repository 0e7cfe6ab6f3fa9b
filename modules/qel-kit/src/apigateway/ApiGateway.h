#pragma once

#include "apigateway/ApiDescription.h"
#include "httpconnector/HttpMethod.h"
#include "httpconnector/HttpServer.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace zef::apigateway {

// Binds handlers to API method paths with the method and groups the description gives them. A synchronous
// handler answers its request on an HTTP worker; an asynchronous one gets an empty JSON answer at once and
// runs afterwards, queued, on the gateway's thread.
class ApiGateway : public QObject
{
    Q_OBJECT

public:
    using JsonHandler = http::HttpServer::JsonHandler;
    using TextHandler = http::HttpServer::TextHandler;
    using JsonTextHandler = http::HttpServer::JsonTextHandler;
    using NoInputHandler = http::HttpServer::NoInputHandler;
    using AsyncHandler = std::function<void(const QJsonObject&)>;
    using SegmentHandler = http::HttpServer::SegmentJsonHandler;

    ApiGateway(std::unique_ptr<http::HttpServer> server, std::unique_ptr<ApiDescription> description,
               QObject* parent = nullptr);
    // The server goes first, so that no request is served while the handlers and the description go.
    ~ApiGateway() override;

    // From any thread. A path the description lacks (or lacks for the method) throws
    // exception::InvalidValue; a path and method served already throw exception::DuplicateEntity.
    void registerSyncHandler(const QString& path, const JsonHandler& handler);
    void registerSyncHandler(const QString& path, http::HttpMethod::Value method, const JsonHandler& handler);
    void registerSyncHandler(const QString& path, const TextHandler& handler);
    void registerSyncHandler(const QString& path, const JsonTextHandler& handler);
    void registerSyncHandler(const QString& path, const NoInputHandler& handler);
    void registerSyncHandler(const QString& path, http::HttpMethod::Value method, const NoInputHandler& handler);

    // A described path with one "{id}" segment, served as one pattern route: the handler gets the
    // segment's text (one or more of [0-9A-Za-z]) and the request, on an HTTP worker.
    // With `serves`, a segment it does not take is answered as an unknown method.
    void registerSyncPatternHandler(const QString& path, const SegmentHandler& handler,
                                    const std::function<bool(const QString&)>& serves = {});

    // On the gateway's thread; a handler stored for the path (and method) before is replaced.
    void registerAsyncHandler(const QString& path, const AsyncHandler& handler);
    void registerAsyncHandler(const QString& path, http::HttpMethod::Value method, const AsyncHandler& handler);

    // On the gateway's thread, through its event queue.
    void runAsyncHandler(const QString& path, const QJsonObject& request);
    void runAsyncHandlerWithMethod(const QString& path, http::HttpMethod::Value method, const QJsonObject& request);

    // The request as its DEBUG record shows it: without the caller's token, passwords hidden.
    static QJsonObject forLog(const QJsonObject& request);

private:
    void run(const QString& path, const AsyncHandler& handler, const QJsonObject& request);

    std::unique_ptr<http::HttpServer> m_server;
    std::unique_ptr<ApiDescription> m_description;
    std::map<QString, AsyncHandler> m_asyncHandlers;
    QHash<QPair<QString, int>, AsyncHandler> m_asyncHandlersWithMethod;
};

} // namespace zef::apigateway
