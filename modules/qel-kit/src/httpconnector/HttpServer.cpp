#include "httpconnector/HttpServer.h"

#include "httpconnector/AuthUtils.h"
#include "httpconnector/HttpUtils.h"
#include "httpconnector/OpenFileLimit.h"

#include "json/JsonUtilities.h"
#include "log/BurstControl.h"
#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "qttypes/Strings.h"

#include <QJsonDocument>
#include <QStringList>

#include <boost/exception/get_error_info.hpp>

#include <strings.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace http {

using appkit::logger::SeverityLevel;

namespace httpserver_impl {

const std::string jsonContentType = "application/json";
const std::string textContentType = "text/plain";
const std::string authorizationHeader = "Authorization";

[[noreturn]] void refuse(HttpCode status, const std::string& message)
{
    BOOST_THROW_EXCEPTION(exception::http::Exception() << exception::http::ResponseStatus(status)
                                                       << exception::http::ResponseMessage(message));
}

std::optional<int> statusOf(const boost::exception& e)
{
    if (const HttpCode* status = boost::get_error_info<exception::http::ResponseStatus>(e))
    {
        return static_cast<int>(*status);
    }
    if (const int* status = boost::get_error_info<exception::http::ReceivedStatus>(e))
    {
        return *status;
    }
    return std::nullopt;
}

// Whether the exception comes from reading JSON into a method's input: the JSON family, an enumeration
// text that names no value, or anything a member reader put its key on.
bool isJsonReadingError(const std::exception& e)
{
    if (dynamic_cast<const exception::json::InvalidJson*>(&e) != nullptr
        || dynamic_cast<const exception::StringParseFailed<QString>*>(&e) != nullptr)
    {
        return true;
    }
    const auto* details = dynamic_cast<const boost::exception*>(&e);
    return details != nullptr && boost::get_error_info<exception::json::JsonKey>(*details) != nullptr;
}

// The key path and what was wrong there; never the throw location.
std::string jsonErrorText(const std::exception& e)
{
    const json::ErrorReason reason = json::errorReason(e);
    return strings::toUtf8(reason.key.isEmpty() ? reason.reason : reason.key + QStringLiteral(": ") + reason.reason);
}

// The diagnostic text with the credentials of the request's Authorization header taken out.
std::string withoutCredentials(std::string text, const httplib::Request& request)
{
    const std::string header = request.get_header_value(authorizationHeader);
    const QStringList parts = QString::fromStdString(header).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 1; i < parts.size(); ++i)
    {
        const std::string secret = parts.at(i).toStdString();
        // Short words are no credentials, and replacing them would garble the text.
        if (secret.size() < 8)
        {
            continue;
        }
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
        {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

// What becomes of a request's body, decided here alone for the connection loop (before a byte of it is read),
// the library's routing and the dispatch, so that the three agree.
enum class BodyFate
{
    Read,    // the API's POST, PUT and DELETE methods have it read
    Drop,    // a route that ignores its body: dropped as it arrives, never held
    Unread,  // a method whose body the library never reads: the connection closes after the answer
    NoRoute, // the library would read it, for a path that no handler serves: 404 at once
};

// The path as the library matches it, percent-decoded; `dropped` holds "<method> <path>" of the routes that
// ignore their bodies.
BodyFate bodyFate(const std::string& method, const std::string& path, const std::set<std::string>& dropped)
{
    const bool bodyMethod = method == "POST" || method == "PUT" || method == "DELETE";
    if (bodyMethod && path.rfind(strings::toUtf8(HttpServer::urlPath(QString())), 0) == 0)
    {
        return dropped.count(method + " " + path) != 0 ? BodyFate::Drop : BodyFate::Read;
    }
    // PATCH and PRI: the methods the library reads a body for; it serves none of them here.
    if (bodyMethod || method == "PATCH" || method == "PRI")
    {
        return BodyFate::NoRoute;
    }
    return BodyFate::Unread;
}

// For the connection loop, which has the target as sent: decoded as the library decodes its path.
ConnectionLoop::BodyUse bodyUse(const std::string& method, const std::string& target,
                                const std::set<std::string>& dropped)
{
    switch (bodyFate(method, httplib::detail::decode_url(target.substr(0, target.find('?')), false), dropped))
    {
    case BodyFate::Read:
        return ConnectionLoop::BodyUse::Read;
    case BodyFate::Drop:
        return ConnectionLoop::BodyUse::Drop;
    default:
        return ConnectionLoop::BodyUse::Leave;
    }
}

// The library percent-decodes header values ("Bearer%20<token>" would authenticate); a request's fields
// are taken as the client sent them.
void restoreHeadersAsSent(const httplib::Request& request)
{
    const httplib::Headers* sent = ConnectionLoop::headersAsSent();
    if (sent == nullptr)
    {
        return;
    }
    // The library hands out the request it owns as const; it is not a const object.
    httplib::Headers& headers = const_cast<httplib::Request&>(request).headers;
    for (auto field = sent->begin(); field != sent->end(); field = sent->upper_bound(field->first))
    {
        headers.erase(field->first);
    }
    headers.insert(sent->begin(), sent->end());
}

// What becomes of a request's body in the library's routing. The connection loop has refused every framing
// but a valid Content-Length or chunked one, and has read the body, or dropped it, as bodyUse() said.
BodyFate checkBody(const httplib::Request& request, const std::set<std::string>& dropped)
{
    const bool hasBody = request.has_header("Transfer-Encoding")
                         || request.get_header_value("Content-Length").find_first_not_of('0') != std::string::npos;
    return hasBody ? bodyFate(request.method, request.path, dropped) : BodyFate::Read;
}

const std::string segmentTemplate = "{id}";

bool isSegmentText(const std::string& text)
{
    if (text.empty())
    {
        return false;
    }
    for (const char c : text)
    {
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric)
        {
            return false;
        }
    }
    return true;
}

void checkMethod(HttpMethod::Value method)
{
    switch (method)
    {
    case HttpMethod::PUT:
    case HttpMethod::GET:
    case HttpMethod::POST:
    case HttpMethod::DELETE:
        return;
    default:
        BOOST_THROW_EXCEPTION(exception::http::UnsupportedMethod());
    }
}

} // namespace httpserver_impl

HttpServer::HttpServer(const ConnectionSettings& settings, AuthorizeMethod* authorize, QObject* parent)
    : QObject(parent)
    , m_server(std::make_unique<ConnectionLoop>())
    , m_settings(settings)
    , m_authorize(authorize)
{
    // The library's default also sets SO_REUSEPORT, which lets a second server bind a port in use and share
    // its connections; a port in use must fail the bind instead. SO_REUSEADDR alone still allows a restart
    // while old connections linger.
    m_server->set_socket_options([](socket_t socket) {
        const int on = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    });
    // Without a handler of its own the library would put the exception's text into a header.
    m_server->set_exception_handler(
        [](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
            try
            {
                std::rethrow_exception(error);
            }
            catch (...)
            {
                answerCurrentException(request, response);
            }
        });
    // The library writes an answer's head and body apart; with Nagle's rule the body waits for the client's
    // delayed acknowledgement, some 40 ms on every answer of a kept-alive connection.
    m_server->set_tcp_nodelay(true);
    m_server->setBodyReadCheck([this](const std::string& method, const std::string& target) {
        return httpserver_impl::bodyUse(method, target, m_droppedBodies);
    });
    m_server->setHeadCheck([this](const std::string& method, const std::string& target, const httplib::Headers& headers) {
        return checkHead(method, target, headers);
    });
    m_server->setAnswerRouteCheck(
        [this](const std::string& method, const std::string& target) { return answerRoute(method, target); });
    // Whatever the path: a browser must not take a served file for another type than its own.
    m_server->set_default_headers({{"X-Content-Type-Options", "nosniff"}});
    // Runs before any handler reads the body.
    m_server->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        httpserver_impl::restoreHeadersAsSent(request);
        // Range is honoured on served files alone; the library would apply it to every answer.
        const_cast<httplib::Request&>(request).ranges.clear();
        AnswerPieces file;
        if (m_files.serve(request, request.get_header_value("Range"), response, file))
        {
            ConnectionLoop::sendAfterHead(std::move(file));
            return httplib::Server::HandlerResponse::Handled;
        }
        // A request without Content-Length and not chunked has no body; the library would read it until the
        // connection closes or its read time-out passes, so a bare "POST" (curl -X POST) would wait and fail.
        if (!request.has_header("Content-Length") && !request.has_header("Transfer-Encoding"))
        {
            // The library hands out the request it owns as const; it is not a const object.
            const_cast<httplib::Request&>(request).headers.emplace("Content-Length", "0");
        }
        const httpserver_impl::BodyFate body = httpserver_impl::checkBody(request, m_droppedBodies);
        if (body == httpserver_impl::BodyFate::Read)
        {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        if (body == httpserver_impl::BodyFate::Drop)
        {
            // The loop dropped it, or read a chunked one: the handler answers without it, and the connection
            // goes on.
            auto& fields = const_cast<httplib::Request&>(request).headers;
            fields.erase("Transfer-Encoding");
            fields.erase("Content-Length");
            fields.emplace("Content-Length", "0");
            return httplib::Server::HandlerResponse::Unhandled;
        }
        // The body is not read, so nothing after it on this connection can be.
        ConnectionLoop::closeAfterAnswer();
        response.set_header("Connection", "close");
        switch (body)
        {
        case httpserver_impl::BodyFate::Unread:
            return httplib::Server::HandlerResponse::Unhandled;
        default:
            // What the library answers for a path it has no handler for.
            response.status = 404;
            return httplib::Server::HandlerResponse::Handled;
        }
    });
    // After the answer's head is made, before it is written: its body is moved to the connection, not copied.
    m_server->set_post_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        // A handler's "Connection: close" and the library's own would be two fields.
        if (response.get_header_value_count("Connection") > 1)
        {
            bool close = false;
            const auto [first, last] = response.headers.equal_range("Connection");
            for (auto field = first; field != last; ++field)
            {
                close = close || ::strcasecmp(field->second.c_str(), "close") == 0;
            }
            const std::string kept = close ? std::string("close") : response.get_header_value("Connection");
            response.headers.erase("Connection");
            response.headers.emplace("Connection", kept);
        }
        // A path nothing serves is answered without a record of its own (a refusal by a handler has a text).
        if (response.status == 404 && response.body.empty())
        {
            logRefusedRequest(request.method, request.path, 404, "Not found", std::string(), request.remote_addr, request.local_port);
        }
        if (request.method != "HEAD" && !response.body.empty())
        {
            AnswerPiece body;
            body.bytes = std::move(response.body);
            response.body.clear();
            ConnectionLoop::sendAfterHead({std::move(body)});
        }
    });
    // Every handler is in place before the library serves: its handler lists are never changed while
    // worker threads read them. The pattern takes every path under the prefix, so that no body under it
    // reaches the library's own unbounded reading.
    const std::string pattern = strings::toUtf8(urlPath(QString())) + "[\\s\\S]*";
    m_server->Get(pattern, [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(HttpMethod::GET, request, response);
    });
    const auto withBody = [this](HttpMethod::Value method) {
        return [this, method](const httplib::Request& request, httplib::Response& response,
                              const httplib::ContentReader& reader) {
            readBodyAndDispatch(method, request, response, reader);
        };
    };
    m_server->Post(pattern, withBody(HttpMethod::POST));
    m_server->Put(pattern, withBody(HttpMethod::PUT));
    m_server->Delete(pattern, withBody(HttpMethod::DELETE));
}

HttpServer::~HttpServer()
{
    stopListening();
}

void HttpServer::stopListening()
{
    if (m_listenThread.joinable())
    {
        // The library marks itself running only once its thread has started, and ignores a stop before
        // that; the wait is at most the start of a thread.
        while (!m_server->is_running() && !m_listenEnded.load())
        {
            std::this_thread::yield();
        }
        m_server->stop();
        m_listenThread.join();
    }
    m_server->stopServing();
    // What the quota of its records holds is written with the server's end, not a minute after it or never.
    if (m_port > 0)
    {
        appkit::logger::refusalQuota(m_port).flush();
    }
}

QString HttpServer::urlPath(const QString& path)
{
    return QStringLiteral("/api/v%1/%2").arg(apiVersion).arg(path);
}

void HttpServer::listen()
{
    if (m_listening.load() || m_listenThread.joinable())
    {
        throw std::logic_error("HttpServer::listen called twice");
    }
    raiseOpenFileLimit();
    const std::string host = strings::toUtf8(m_settings.host);
    int port = m_settings.port;
    errno = 0;
    const bool bound = port == 0 ? (port = m_server->bind_to_any_port(host)) > 0 : m_server->bind_to_port(host, port);
    // The library closes the socket after a failed bind, which leaves the bind's errno ("Address already in use").
    const int reason = errno;
    if (!bound)
    {
        const std::string failure = "Can't listen host: " + host + " port: " + std::to_string(m_settings.port)
                                    + (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string());
        APPKIT_LOG(SeverityLevel::FATAL) << failure;
        emit listenFailure(-1);
        BOOST_THROW_EXCEPTION(exception::NetworkError() << exception::ValueInfo(failure));
    }
    m_server->lengthenAcceptQueue();
    m_port = port;
    m_listening = true;
    APPKIT_LOG(SeverityLevel::INFO) << "Http server is listening on " << host << ":" << port;
    m_server->startServing();
    m_listenThread = std::thread(&HttpServer::serve, this, host, port);
}

void HttpServer::serve(std::string host, int port)
{
    const bool stopped = m_server->listen_after_bind();
    if (!stopped)
    {
        APPKIT_LOG(SeverityLevel::FATAL) << "Can't listen host: " << host << " port: " << port;
        emit listenFailure(-1);
    }
    m_listenEnded = true;
}

int HttpServer::port() const
{
    return m_port;
}

void HttpServer::setLimits(const HttpServerLimits& limits)
{
    if (m_listening.load() || m_listenThread.joinable())
    {
        throw std::logic_error("HttpServer::setLimits called after listen");
    }
    m_server->setLimits(limits);
}

HttpServerLimits HttpServer::limits() const
{
    return m_server->limits();
}

void HttpServer::stop()
{
    stopListening();
}

std::set<HttpRoute> HttpServer::routes() const
{
    const std::shared_lock lock(m_routesMutex);
    return m_routes;
}

void HttpServer::addRoute(const HttpRoute& route, const JsonHandler& handler)
{
    addHandler(route, createHttpHandler(route, handler));
}

void HttpServer::addRoute(const HttpRoute& route, const TextHandler& handler)
{
    addHandler(route, createHttpHandler(route, handler));
}

void HttpServer::addRoute(const HttpRoute& route, const JsonTextHandler& handler)
{
    addHandler(route, createHttpHandler(route, handler));
    const std::unique_lock lock(m_routesMutex);
    m_textRoutes.insert({static_cast<int>(route.method), strings::toUtf8(urlPath(route.path))});
}

void HttpServer::addRoute(const HttpRoute& route, const NoInputHandler& handler)
{
    addHandler(route, createHttpHandler(route, handler));
}

QString HttpServer::registerRoute(const HttpRoute& route)
{
    {
        const std::unique_lock lock(m_routesMutex);
        if (!m_routes.insert(route).second)
        {
            BOOST_THROW_EXCEPTION(exception::DuplicateEntity() << exception::KeyInfo(strings::toUtf8(route.path)));
        }
    }
    const QString path = urlPath(route.path);
    // A path made at run time may carry a client's text.
    APPKIT_LOG(SeverityLevel::DEBUG) << "Registered route " << HttpMethod::toString(route.method) << " "
                                     << strings::escapedForLog(strings::toUtf8(path), 256);
    return path;
}

void HttpServer::addHandler(const HttpRoute& route, const httplibHandler& handler)
{
    const QString path = registerRoute(route);
    installHandler(route.method, path, handler);
}

void HttpServer::addPatternRoute(const HttpRoute& route, const SegmentJsonHandler& handler,
                                 const std::function<bool(const QString&)>& serves)
{
    const std::string path = strings::toUtf8(urlPath(route.path));
    const std::size_t at = path.find(httpserver_impl::segmentTemplate);
    const std::size_t end = at == std::string::npos ? at : at + httpserver_impl::segmentTemplate.size();
    const bool wholeSegment = at != std::string::npos && at > 0 && path[at - 1] == '/'
                              && (end == path.size() || path[end] == '/')
                              && path.find(httpserver_impl::segmentTemplate, end) == std::string::npos;
    if (!wholeSegment)
    {
        BOOST_THROW_EXCEPTION(exception::InvalidValue() << exception::ValueInfo(strings::toUtf8(route.path)));
    }
    httpserver_impl::checkMethod(route.method);
    registerRoute(route);
    auto serve = std::make_shared<const SegmentHandler>(
        [this, method = route.method, permissions = route.permissions, handler](
            const std::string& segment, const httplib::Request& request, httplib::Response& response) {
            logHandledPath(request);
            try
            {
                authorize(request, permissions);
                const QJsonObject input = method == HttpMethod::GET ? convertRequestParamsToJson(request)
                                                                    : convertRequestBodyToJson(request);
                setContent(response, handler(QString::fromStdString(segment), input));
            }
            catch (const std::exception&)
            {
                answerCurrentException(request, response);
            }
        });
    const std::unique_lock lock(m_routesMutex);
    m_patterns.push_back(
        {static_cast<int>(route.method), path.substr(0, at), path.substr(end), std::move(serve), serves});
}

void HttpServer::installHandler(HttpMethod::Value method, const QString& urlPath, const httplibHandler& handler)
{
    httpserver_impl::checkMethod(method);
    auto shared = std::make_shared<const httplibHandler>(handler);
    const std::unique_lock lock(m_routesMutex);
    m_handlers[{static_cast<int>(method), strings::toUtf8(urlPath)}] = std::move(shared);
}

void HttpServer::refuse(const httplib::Request& request, httplib::Response& response, int status,
                        const std::string& reason)
{
    response.status = status;
    setContent(response, reason);
    logRefusedRequest(request.method, request.path, status, reason, std::string(), request.remote_addr, request.local_port);
}

void HttpServer::readBodyAndDispatch(HttpMethod::Value method, const httplib::Request& request,
                                     httplib::Response& response, const httplib::ContentReader& reader) const
{
    if (httpserver_impl::bodyFate(request.method, request.path, m_droppedBodies) != httpserver_impl::BodyFate::Read)
    {
        // Its route ignores it: the loop dropped it as it came.
        dispatch(method, request, response);
        return;
    }
    const std::size_t limit = m_server->limits().maxBodyBytes;
    std::string body;
    bool tooLarge = false;
    const auto receive = [&](const char* data, std::size_t size) {
        if (size > limit - body.size())
        {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    };
    // The pre-routing check has held a declared length to the bound.
    const uint64_t declared = request.get_header_value<uint64_t>("Content-Length");
    body.reserve(static_cast<std::size_t>(std::min<uint64_t>(declared, limit)));
    // The library's plain reader would hand a multipart body to a multipart receiver it does not have.
    const bool read = request.is_multipart_form_data()
                          ? reader([](const httplib::MultipartFormData&) { return true; }, receive)
                          : reader(receive);
    if (!read)
    {
        // The rest of the body is not read, so nothing after it on this connection can be.
        ConnectionLoop::closeAfterAnswer();
        response.set_header("Connection", "close");
        if (tooLarge || ConnectionLoop::readPastRequestBound())
        {
            refuse(request, response, static_cast<int>(HttpCode::PayloadTooLarge), "Request body too large");
        }
        else
        {
            refuse(request, response, static_cast<int>(HttpCode::BadRequest), "Request body not complete");
        }
        return;
    }
    // The library hands out the request it owns as const; it is not a const object.
    const_cast<httplib::Request&>(request).body = std::move(body);
    dispatch(method, request, response);
}

void HttpServer::dispatch(HttpMethod::Value method, const httplib::Request& request, httplib::Response& response) const
{
    std::shared_ptr<const httplibHandler> handler;
    std::shared_ptr<const SegmentHandler> patternHandler;
    std::function<bool(const QString&)> serves;
    std::string segment;
    {
        const std::shared_lock lock(m_routesMutex);
        const auto found = m_handlers.find({static_cast<int>(method), request.path});
        if (found != m_handlers.end())
        {
            handler = found->second;
        }
        const PatternRoute* pattern = handler ? nullptr : findPattern(static_cast<int>(method), request.path, segment);
        if (pattern != nullptr)
        {
            patternHandler = pattern->handler;
            serves = pattern->serves;
        }
    }
    // Asked outside the routes' lock: the filter takes its owner's own.
    if (patternHandler && serves && !serves(QString::fromStdString(segment)))
    {
        patternHandler.reset();
    }
    if (patternHandler)
    {
        (*patternHandler)(segment, request, response);
        return;
    }
    if (!handler)
    {
        // What the library answers for a path it has no handler for.
        response.status = 404;
        return;
    }
    (*handler)(request, response);
}

const HttpServer::PatternRoute* HttpServer::findPattern(int method, const std::string& path, std::string& segment) const
{
    for (const PatternRoute& pattern : m_patterns)
    {
        if (pattern.method != method || path.size() <= pattern.prefix.size() + pattern.suffix.size()
            || path.compare(0, pattern.prefix.size(), pattern.prefix) != 0
            || path.compare(path.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0)
        {
            continue;
        }
        std::string text = path.substr(pattern.prefix.size(), path.size() - pattern.prefix.size() - pattern.suffix.size());
        if (httpserver_impl::isSegmentText(text))
        {
            segment = std::move(text);
            return &pattern;
        }
    }
    return nullptr;
}

ConnectionLoop::AnswerRoute HttpServer::answerRoute(const std::string& method, const std::string& target) const
{
    int value = HttpMethod::UNDEFINED;
    for (const HttpMethod::Value known : {HttpMethod::PUT, HttpMethod::GET, HttpMethod::POST, HttpMethod::DELETE})
    {
        value = strings::toUtf8(HttpMethod::toString(known)) == method ? known : value;
    }
    if (value == HttpMethod::UNDEFINED)
    {
        return {};
    }
    const std::string path = httplib::detail::decode_url(target.substr(0, target.find('?')), false);
    const std::shared_lock lock(m_routesMutex);
    if (m_handlers.count({value, path}) != 0)
    {
        return {method + " " + path, m_textRoutes.count({value, path}) != 0};
    }
    std::string segment;
    const PatternRoute* pattern = findPattern(value, path, segment);
    if (pattern == nullptr)
    {
        return {};
    }
    return {method + " " + pattern->prefix + httpserver_impl::segmentTemplate + pattern->suffix, false};
}

void HttpServer::addMountPoint(const std::string& mountPoint, const std::string& folder)
{
    // The library checks the folder; the files are served here.
    if (!m_listening.load() && m_server->set_mount_point(mountPoint, folder))
    {
        m_files.add(mountPoint, folder);
        APPKIT_LOG(SeverityLevel::DEBUG) << "Registered mount point '" << mountPoint << "' for folder '" << folder
                                         << "'";
        return;
    }
    APPKIT_LOG(SeverityLevel::ERROR) << "Can't mount point '" << mountPoint << "' for folder '" << folder << "'";
}

void HttpServer::dropBodyOf(const HttpRoute& route)
{
    if (!m_listening.load())
    {
        m_droppedBodies.insert(strings::toUtf8(HttpMethod::toString(route.method)) + " "
                               + strings::toUtf8(urlPath(route.path)));
    }
}

void HttpServer::addFileType(const std::string& extension, const std::string& contentType)
{
    if (!m_listening.load())
    {
        m_files.addType(extension, contentType);
    }
}

std::optional<ConnectionLoop::HeadRefusal> HttpServer::checkHead(const std::string& method, const std::string& target,
                                                                  const httplib::Headers& headers) const
{
    if (m_authorize == nullptr)
    {
        return std::nullopt;
    }
    const std::string path = httplib::detail::decode_url(target.substr(0, target.find('?')), false);
    {
        const std::shared_lock lock(m_routesMutex);
        for (const HttpRoute& route : m_routes)
        {
            if (route.permissions.unauthorized() && HttpMethod::toString(route.method) == QString::fromStdString(method)
                && strings::toUtf8(urlPath(route.path)) == path)
            {
                return std::nullopt;
            }
        }
    }
    const auto field = headers.find(httpserver_impl::authorizationHeader);
    const AuthHeaderData header =
        field != headers.end() ? parseAuthHeaderParams(field->second) : AuthHeaderData{};
    if (header.type != AuthType::Bearer)
    {
        return ConnectionLoop::HeadRefusal{static_cast<int>(HttpCode::Unauthorized), "Authorization needed"};
    }
    // On the connection loop: a check that never waits; the worker checks the token in full.
    if (!m_authorize->mayBeValid(header.value))
    {
        return ConnectionLoop::HeadRefusal{static_cast<int>(HttpCode::Unauthorized), "Token is not valid"};
    }
    return std::nullopt;
}

void HttpServer::logHandledPath(const httplib::Request& request)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Handle " << strings::escapedForLog(request.path, 256) << " path";
}

void HttpServer::authorize(const httplib::Request& request, const Permissions& permissions) const
{
    if (m_authorize == nullptr || permissions.unauthorized())
    {
        return;
    }
    const AuthHeaderData header = parseAuthHeaderParams(getAuthHeaderValue(request));
    if (header.type != AuthType::Bearer)
    {
        httpserver_impl::refuse(HttpCode::NotAcceptable, "Auth type not supported");
    }
    const Permissions granted = m_authorize->validate(header.value);
    if (granted.empty())
    {
        httpserver_impl::refuse(HttpCode::Unauthorized, "Token is not valid");
    }
    ConnectionLoop::vouchForRequest();
    if (!permissions.match(granted))
    {
        httpserver_impl::refuse(HttpCode::Forbidden, "Operation not permitted");
    }
}

std::string HttpServer::getAuthHeaderValue(const httplib::Request& request)
{
    if (!request.has_header(httpserver_impl::authorizationHeader))
    {
        httpserver_impl::refuse(HttpCode::Unauthorized, "Authorization needed");
    }
    return request.get_header_value(httpserver_impl::authorizationHeader);
}

void HttpServer::checkRequestType(const httplib::Request& request, const std::string& contentType)
{
    const std::string received = request.get_header_value("Content-Type");
    // By media type, as the project's clients read it: "application/json; charset=utf-8" is JSON.
    if (mediaType(received) != mediaType(contentType))
    {
        httpserver_impl::refuse(HttpCode::UnsupportedMediaType,
               "Content type '" + received + "' isn't equal to '" + contentType + "'");
    }
}

QJsonObject HttpServer::convertRequestParamsToJson(const httplib::Request& request)
{
    QJsonObject object;
    if (request.params.empty())
    {
        return object;
    }
    for (const auto& [name, value] : request.params)
    {
        const QString text = QString::fromUtf8(value.data(), static_cast<int>(value.size()));
        const QString lower = text.toLower();
        QJsonValue member;
        bool isNumber = false;
        const double number = text.toDouble(&isNumber);
        if (lower == QLatin1String("true"))
        {
            member = true;
        }
        else if (lower == QLatin1String("false"))
        {
            member = false;
        }
        else if (isNumber)
        {
            member = number;
        }
        else
        {
            member = text;
        }
        object.insert(QString::fromUtf8(name.data(), static_cast<int>(name.size())), member);
    }
    addAuthorization(request, object);
    return object;
}

QJsonObject HttpServer::convertRequestBodyToJson(const httplib::Request& request)
{
    checkRequestType(request, httpserver_impl::jsonContentType);
    if (request.body.empty())
    {
        return {};
    }
    QJsonObject object =
        json::fromByteArray(QByteArray::fromRawData(request.body.data(), static_cast<int>(request.body.size())));
    addAuthorization(request, object);
    return object;
}

void HttpServer::addAuthorization(const httplib::Request& request, QJsonObject& object)
{
    if (!request.has_header(httpserver_impl::authorizationHeader))
    {
        return;
    }
    const AuthHeaderData header =
        parseAuthHeaderParams(request.get_header_value(httpserver_impl::authorizationHeader));
    if (header.type == AuthType::Bearer)
    {
        object.insert(QStringLiteral("token"), header.value);
    }
}

void HttpServer::setContent(httplib::Response& response, const QJsonObject& object)
{
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    response.set_content(text.constData(), static_cast<std::size_t>(text.size()),
                         httpserver_impl::jsonContentType.c_str());
}

void HttpServer::setContent(httplib::Response& response, const std::string& text)
{
    response.set_content(text, httpserver_impl::textContentType.c_str());
}

void HttpServer::setContent(httplib::Response& response, JsonText&& answer)
{
    // As the library's set_content does, without its copy.
    response.body = std::move(answer.text);
    response.headers.erase("Content-Type");
    response.set_header("Content-Type", httpserver_impl::jsonContentType);
}

void HttpServer::answerCurrentException(const httplib::Request& request, httplib::Response& response)
{
    int status = static_cast<int>(HttpCode::InternalServerError);
    std::string body = "Internal server error";
    std::string cause = "unknown exception";
    std::string diagnostic = "Unknown exception";
    // What the log's quota counts the refusal under: the answer's text may hold the value the client sent.
    std::string kind = "failed in its handler";
    try
    {
        throw;
    }
    catch (const exception::http::Exception& e)
    {
        kind = "refused by its handler";
        status = httpserver_impl::statusOf(e).value_or(static_cast<int>(HttpCode::InternalServerError));
        body = exception::http::responseErrorMessage(e);
        cause = exceptionSummaryForLog(e);
        diagnostic = e.what();
    }
    catch (const std::exception& e)
    {
        if (httpserver_impl::isJsonReadingError(e))
        {
            status = static_cast<int>(HttpCode::BadRequest);
            body = httpserver_impl::jsonErrorText(e);
            kind = "invalid JSON";
        }
        else
        {
            body = exception::http::responseErrorMessage(e);
        }
        cause = exceptionSummaryForLog(e);
        diagnostic = e.what();
    }
    catch (...)
    {
    }
    response.status = status;
    setContent(response, body);
    // The diagnostic text starts with the throw location, a source path: DEBUG only. A 5xx of a handler is the
    // service's own failure, not the client's doing.
    logRefusedRequest(request.method, request.path, status, httpserver_impl::withoutCredentials(body, request),
                      httpserver_impl::withoutCredentials(cause, request), request.remote_addr, request.local_port,
                      kind,
                      status >= static_cast<int>(HttpCode::InternalServerError)
                          ? appkit::logger::RecordQuota::Origin::Event
                          : appkit::logger::RecordQuota::Origin::Client);
    APPKIT_LOG(SeverityLevel::DEBUG)
        << "Request " << strings::escapedForLog(request.method, strings::maxLoggedTextBytes) << " "
        << strings::escapedForLog(request.path, strings::maxLoggedTextBytes) << " failed with: "
        << strings::escapedForLog(httpserver_impl::withoutCredentials(diagnostic, request), maxLoggedDiagnosticBytes);
}

} // namespace http
