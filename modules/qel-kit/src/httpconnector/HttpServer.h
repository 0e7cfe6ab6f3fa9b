#pragma once

#include "httpconnector/AuthorizeMethod.h"
#include "httpconnector/ConnectionLoop.h"
#include "httpconnector/ConnectionSettings.h"
#include "httpconnector/FileMounts.h"
#include "httpconnector/HttpMethod.h"
#include "httpconnector/HttpRoute.h"
#include "httpconnector/Permissions.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "httpconnector/Httplib.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace http {

// The service's HTTP server: JSON methods under "/api/v1/<path>" with token checks against each route's
// groups, static folders under mount points, and a listening thread of its own.
//
// The library gets one catch-all handler per method before it serves anything; requests are dispatched
// through the server's own route table under a lock, so routes may be added while requests run (the
// gateway adds routes from within handlers). Paths are matched literally.
//
// Every connection is served within HttpServerLimits (bytes of the head and the body, time for the head, the
// body, the answer and between requests, requests per connection, connections per client address): a request
// reaches a handler only once it is complete, so no worker waits for a client; a body framed other than by one
// Content-Length or chunked is refused, and only the API's POST, PUT and DELETE methods read one (a route that
// ignores its body has it dropped as it arrives). Header
// values reach handlers as sent; Range is honoured on served files alone.
class HttpServer : public QObject
{
    Q_OBJECT

public:
    using httplibHandler = std::function<void(const httplib::Request&, httplib::Response&)>;
    using JsonHandler = std::function<QJsonObject(const QJsonObject&)>;
    using TextHandler = std::function<std::string(const QJsonObject&)>;
    // A JSON answer that its handler writes as text: one too large to be built as a tree first.
    struct JsonText
    {
        std::string text;
    };
    using JsonTextHandler = std::function<JsonText(const QJsonObject&)>;
    using NoInputHandler = std::function<QJsonObject()>;
    // The text of the route's "{id}" segment, then the request.
    using SegmentJsonHandler = std::function<QJsonObject(const QString&, const QJsonObject&)>;

    static constexpr int apiVersion = 1;
    // Bodies are read before a request is authorised: a bound keeps a stranger from exhausting memory.
    static constexpr std::size_t maxBodyBytes = HttpServerLimits{}.maxBodyBytes;

    // A null authorize method leaves every route open. Neither binds nor listens.
    HttpServer(const ConnectionSettings& settings, AuthorizeMethod* authorize, QObject* parent = nullptr);
    // Stops the library and joins the listening thread; requests in progress end first.
    ~HttpServer() override;

    // Binds the endpoint on the caller's thread, then serves on a thread of its own. A failed bind logs
    // FATAL, emits listenFailure(-1) and throws exception::NetworkError, so that start-up can stop.
    // Called once; a second call throws std::logic_error. Raises the process's soft limit of open files to
    // its hard one.
    void listen();
    // The bounds every connection is served within; before listen() only (std::logic_error after it).
    void setLimits(const HttpServerLimits& limits);
    HttpServerLimits limits() const;
    // The bound port: the endpoint's, or the one the system chose for port 0; 0 before listen().
    int port() const;
    // Stops serving: waits for the requests in progress and joins the listening thread. Lets an owner stop
    // requests before the objects their handlers use go; later calls do nothing.
    void stop();

    // A copy: routes may be added at any time.
    std::set<HttpRoute> routes() const;

    void addRoute(const HttpRoute& route, const JsonHandler& handler);
    void addRoute(const HttpRoute& route, const TextHandler& handler);
    void addRoute(const HttpRoute& route, const JsonTextHandler& handler);
    void addRoute(const HttpRoute& route, const NoInputHandler& handler);
    // A route whose path holds the one whole segment "{id}": it serves every URL path with a segment of
    // [0-9A-Za-z]+ there and the rest literally equal, and hands that segment to the handler. Literal routes
    // are looked up first. A path without exactly one such segment throws exception::InvalidValue; a
    // known path and method throws exception::DuplicateEntity.
    // With `serves`, a segment it does not take is answered as a path nothing serves (404), before the
    // request is authorised; it is asked on the HTTP workers.
    void addPatternRoute(const HttpRoute& route, const SegmentJsonHandler& handler,
                         const std::function<bool(const QString&)>& serves = {});
    // Records the route and dispatches its method and URL path to the handler. A known path and method
    // throws exception::DuplicateEntity; a method other than PUT, GET, POST, DELETE throws
    // exception::http::UnsupportedMethod (the route stays recorded).
    void addHandler(const HttpRoute& route, const httplibHandler& handler);
    // Records the route and returns its URL path.
    QString registerRoute(const HttpRoute& route);
    // Serves a folder's files under a URL prefix; failures are logged, never thrown. Only before listen():
    // the library's mount list is not guarded.
    void addMountPoint(const std::string& mountPoint, const std::string& folder);
    // The Content-Type of served files whose name ends in "." + extension. Only before listen(), like the
    // mount points.
    void addFileType(const std::string& extension, const std::string& contentType);

    // Returns when the request may call a route with these permissions, else throws
    // exception::http::Exception with the status and the text for the client.
    void authorize(const httplib::Request& request, const Permissions& permissions) const;

    static std::string getAuthHeaderValue(const httplib::Request& request);
    static void checkRequestType(const httplib::Request& request, const std::string& contentType);
    static QJsonObject convertRequestParamsToJson(const httplib::Request& request);
    static QJsonObject convertRequestBodyToJson(const httplib::Request& request);
    // Puts a bearer token into "token", replacing what the client sent there.
    static void addAuthorization(const httplib::Request& request, QJsonObject& object);
    static void setContent(httplib::Response& response, const QJsonObject& object);
    static void setContent(httplib::Response& response, const std::string& text);
    // The text moves into the answer: a large one is not copied.
    static void setContent(httplib::Response& response, JsonText&& answer);

    // The library handler of a JSON, text or no-input handler function.
    template <class F>
    httplibHandler createHttpHandler(const HttpRoute& route, const F& handler);

    // "/api/v1/" followed by the method path.
    static QString urlPath(const QString& path);

    // Answers the exception in flight: its status and a text fit for the client. The log gets one line
    // without the throw location, WARNING for a 4xx status and ERROR for a 5xx one, and the full diagnostic
    // text at DEBUG; both escaped, the credentials of the request taken out.
    static void answerCurrentException(const httplib::Request& request, httplib::Response& response);

signals:
    void listenFailure(int error_code = -1);

protected:
    // Stops the library and joins the listening thread; requests in progress end first. A derived server
    // whose handlers use its own members calls it in its destructor.
    void stopListening();
    // The route's handler ignores the request's body: the connection loop drops it as it arrives, so that it
    // is never held. Only before listen(), like the mount points.
    void dropBodyOf(const HttpRoute& route);
    // Dispatches a method and URL path to a library handler without recording a route.
    void installHandler(HttpMethod::Value method, const QString& urlPath, const httplibHandler& handler);

private:
    using RouteKey = std::pair<int, std::string>;
    using SegmentHandler =
        std::function<void(const std::string& segment, const httplib::Request&, httplib::Response&)>;

    struct PatternRoute
    {
        int method = 0;
        std::string prefix; // the URL path up to the segment, "/" included
        std::string suffix; // the rest after it, empty or from "/"
        std::shared_ptr<const SegmentHandler> handler;
        std::function<bool(const QString&)> serves; // empty: every segment
    };

    // For the connection loop: a request whose body is read beyond its first 64 KiB must be for an open route
    // or carry a valid token in its head; else it is refused (401) before its body is read.
    std::optional<ConnectionLoop::HeadRefusal> checkHead(const std::string& method, const std::string& target,
                                                         const httplib::Headers& headers) const;

    // Under the routes' lock: the pattern route serving the method and URL path, with its segment; null for none.
    const PatternRoute* findPattern(int method, const std::string& path, std::string& segment) const;
    // For the connection loop: the route a request goes to, its key that under which the sizes of its answers are
    // kept ("<method> <URL path>" of a literal route, the path with "{id}" of a pattern route; empty for every other
    // path: served files and paths no route serves), and whether its handler is a JsonTextHandler.
    ConnectionLoop::AnswerRoute answerRoute(const std::string& method, const std::string& target) const;

    // DEBUG "Handle <path> path".
    static void logHandledPath(const httplib::Request& request);

    // Answers a request refused before its handler, with one log record.
    static void refuse(const httplib::Request& request, httplib::Response& response, int status,
                       const std::string& reason);

    // Reads the body within its bound, then dispatches; a body that passes the bound is answered 413.
    void readBodyAndDispatch(HttpMethod::Value method, const httplib::Request& request, httplib::Response& response,
                             const httplib::ContentReader& reader) const;
    void dispatch(HttpMethod::Value method, const httplib::Request& request, httplib::Response& response) const;
    void serve(std::string host, int port);

    std::unique_ptr<ConnectionLoop> m_server;
    ConnectionSettings m_settings;
    AuthorizeMethod* m_authorize;
    std::thread m_listenThread;
    std::atomic<bool> m_listenEnded{false};
    std::atomic<bool> m_listening{false};
    std::atomic<int> m_port{0};

    mutable std::shared_mutex m_routesMutex;
    std::set<HttpRoute> m_routes;
    std::map<RouteKey, std::shared_ptr<const httplibHandler>> m_handlers;
    std::vector<PatternRoute> m_patterns;
    // The literal routes of JsonTextHandlers.
    std::set<RouteKey> m_textRoutes;
    // Filled before listen(), read unguarded after.
    FileMounts m_files;
    // "<method> <URL path>" of the routes whose bodies are dropped; filled before listen(), read unguarded after.
    std::set<std::string> m_droppedBodies;
};

template <class F>
HttpServer::httplibHandler HttpServer::createHttpHandler(const HttpRoute& route, const F& handler)
{
    return [this, method = route.method, permissions = route.permissions, handler](const httplib::Request& request,
                                                                                  httplib::Response& response) {
        logHandledPath(request);
        try
        {
            authorize(request, permissions);
            if constexpr (std::is_invocable_v<const F&>)
            {
                setContent(response, handler());
            }
            else
            {
                const QJsonObject input = method == HttpMethod::GET ? convertRequestParamsToJson(request)
                                                                    : convertRequestBodyToJson(request);
                setContent(response, handler(input));
            }
        }
        catch (const std::exception&)
        {
            answerCurrentException(request, response);
        }
    };
}

} // namespace http
