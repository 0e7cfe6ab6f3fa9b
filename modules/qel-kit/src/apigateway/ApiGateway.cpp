/*
 * Connects API paths to handlers on an HTTP server, taking each route's method and permissions
 * from the description. Synchronous handlers go straight to the server. For an asynchronous one
 * the server gets a small wrapper that queues the request to the gateway's thread and returns an
 * empty object; the queued call then looks the handler up in one of two tables, by path alone or
 * by path and method, and runs it. The tables have no lock, so they must be touched only on the
 * gateway's thread.
 */
#include "apigateway/ApiGateway.h"

#include "httpconnector/HttpUtils.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>

#include <exception>

namespace zef::apigateway {

using appkit::logger::SeverityLevel;

namespace apigateway_impl {

const QString tokenMember = QStringLiteral("token");

// A path may hold a client's text (a source id): one line, whatever it holds.
std::string pathForLog(const QString& path)
{
    return strings::escapedForLog(strings::toUtf8(path), 256);
}

// Rebuilds the value recursively, through objects and arrays. A key containing "password" in any
// letter case has its whole value replaced, even an object: {"a": [{"newPassword": "x"}]} becomes
// {"a": [{"newPassword": "***"}]}.
QJsonValue hidePasswords(const QJsonValue& value)
{
    if (value.isObject())
    {
        QJsonObject object = value.toObject();
        for (auto member = object.begin(); member != object.end(); ++member)
        {
            if (member.key().contains(QLatin1String("password"), Qt::CaseInsensitive))
            {
                member.value() = QStringLiteral("***");
            }
            else
            {
                member.value() = hidePasswords(member.value());
            }
        }
        return object;
    }
    if (value.isArray())
    {
        QJsonArray array = value.toArray();
        for (auto element = array.begin(); element != array.end(); ++element)
        {
            *element = hidePasswords(*element);
        }
        return array;
    }
    return value;
}

} // namespace apigateway_impl

ApiGateway::ApiGateway(std::unique_ptr<http::HttpServer> server, std::unique_ptr<ApiDescription> description,
                       QObject* parent)
    : QObject(parent)
    , m_server(std::move(server))
    , m_description(std::move(description))
{
}

ApiGateway::~ApiGateway()
{
    // Synchronous handlers may still run on the server's workers and read the description.
    m_server.reset();
}

void ApiGateway::registerSyncHandler(const QString& path, const JsonHandler& handler)
{
    // The description is asked first, so a path it lacks throws before the server is given
    // anything. The other registrations rely on the same order.
    m_server->addRoute(m_description->route(path), handler);
}

void ApiGateway::registerSyncHandler(const QString& path, http::HttpMethod::Value method, const JsonHandler& handler)
{
    m_server->addRoute(m_description->route(path, method), handler);
}

void ApiGateway::registerSyncHandler(const QString& path, const TextHandler& handler)
{
    m_server->addRoute(m_description->route(path), handler);
}

void ApiGateway::registerSyncHandler(const QString& path, const JsonTextHandler& handler)
{
    m_server->addRoute(m_description->route(path), handler);
}

void ApiGateway::registerSyncHandler(const QString& path, const NoInputHandler& handler)
{
    m_server->addRoute(m_description->route(path), handler);
}

void ApiGateway::registerSyncHandler(const QString& path, http::HttpMethod::Value method,
                                     const NoInputHandler& handler)
{
    m_server->addRoute(m_description->route(path, method), handler);
}

void ApiGateway::registerSyncPatternHandler(const QString& path, const SegmentHandler& handler,
                                            const std::function<bool(const QString&)>& serves)
{
    m_server->addPatternRoute(m_description->route(path), handler, serves);
}

void ApiGateway::registerAsyncHandler(const QString& path, const AsyncHandler& handler)
{
    // The wrapper runs on an HTTP worker and may not read the handler table, so it passes on
    // copies of the path and the request. With the gateway as context object, Qt drops calls still
    // queued when it is destroyed.
    m_server->addRoute(m_description->route(path), JsonHandler([this, path](const QJsonObject& request) {
                           QMetaObject::invokeMethod(
                               this, [this, path, request] { runAsyncHandler(path, request); }, Qt::QueuedConnection);
                           return QJsonObject();
                       }));
    // Stored after addRoute, so a refused route leaves no handler behind. A request arriving in
    // between finds it all the same, as its queued call cannot run until this thread is back in
    // its event loop.
    m_asyncHandlers[path] = handler;
}

void ApiGateway::registerAsyncHandler(const QString& path, http::HttpMethod::Value method,
                                      const AsyncHandler& handler)
{
    // The method is captured too, because the same path may have a different handler for each
    // method.
    m_server->addRoute(m_description->route(path, method),
                       JsonHandler([this, path, method](const QJsonObject& request) {
                           QMetaObject::invokeMethod(
                               this, [this, path, method, request] { runAsyncHandlerWithMethod(path, method, request); },
                               Qt::QueuedConnection);
                           return QJsonObject();
                       }));
    // A table apart from the one keyed by path alone: runAsyncHandler does not find handlers
    // stored here.
    m_asyncHandlersWithMethod.insert(qMakePair(path, static_cast<int>(method)), handler);
}

void ApiGateway::runAsyncHandler(const QString& path, const QJsonObject& request)
{
    // Looked up when the queued call runs, not when the request came, so a handler replaced
    // meanwhile is the one that gets it.
    const auto found = m_asyncHandlers.find(path);
    if (found == m_asyncHandlers.end())
    {
        APPKIT_LOG(SeverityLevel::ERROR) << "Async handler not found: " << apigateway_impl::pathForLog(path);
        return;
    }
    run(path, found->second, request);
}

void ApiGateway::runAsyncHandlerWithMethod(const QString& path, http::HttpMethod::Value method,
                                           const QJsonObject& request)
{
    const auto found = m_asyncHandlersWithMethod.constFind(qMakePair(path, static_cast<int>(method)));
    if (found == m_asyncHandlersWithMethod.constEnd())
    {
        APPKIT_LOG(SeverityLevel::ERROR) << "Async handler not found: " << apigateway_impl::pathForLog(path)
                                         << ", for method: " << http::HttpMethod::toString(method);
        return;
    }
    run(path, found.value(), request);
}

void ApiGateway::run(const QString& path, const AsyncHandler& handler, const QJsonObject& request)
{
    // The request is a client's text: one line, escaped.
    APPKIT_LOG(SeverityLevel::DEBUG) << "ApiGateway path: " << apigateway_impl::pathForLog(path) << " json: "
                                     << strings::escapedForLog(
                                            QJsonDocument(forLog(request)).toJson(QJsonDocument::Compact).toStdString(),
                                            strings::maxLoggedTextBytes);
    // The client of a queued request has had its answer already, so a failure can only be logged.
    // Caught here, a standard exception does not escape into the Qt event loop.
    try
    {
        // A copy: the handler may register handlers and so change the table it came from.
        const AsyncHandler call = handler;
        call(request);
    }
    catch (const std::exception& e)
    {
        // The diagnostic text of the system's exceptions starts with the throw location, a source path.
        APPKIT_LOG(SeverityLevel::ERROR) << "Async handler run failed: " << apigateway_impl::pathForLog(path) << " - "
                                         << http::exceptionSummaryForLog(e);
        APPKIT_LOG(SeverityLevel::DEBUG) << "Async handler failure of " << apigateway_impl::pathForLog(path) << ": "
                                         << http::diagnosticForLog(e);
    }
}

// Works on a copy, so the handler still receives the token and the passwords.
QJsonObject ApiGateway::forLog(const QJsonObject& request)
{
    QJsonObject shown = request;
    shown.remove(apigateway_impl::tokenMember);
    return apigateway_impl::hidePasswords(shown).toObject();
}

} // namespace zef::apigateway
