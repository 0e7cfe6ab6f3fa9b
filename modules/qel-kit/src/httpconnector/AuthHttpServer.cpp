#include "httpconnector/AuthHttpServer.h"

#include "httpconnector/AuthUtils.h"
#include "httpconnector/HttpUtils.h"
#include "httpconnector/TokenVsJson.h"

#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "qttypes/Strings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <boost/exception/get_error_info.hpp>

namespace http {

using appkit::logger::SeverityLevel;

namespace {

// The status an exception asks for, 500 when it names none.
int answerStatusOf(const std::exception& e)
{
    if (const auto* details = dynamic_cast<const boost::exception*>(&e))
    {
        if (const HttpCode* code = boost::get_error_info<exception::http::ResponseStatus>(*details))
        {
            return static_cast<int>(*code);
        }
        if (const int* number = boost::get_error_info<exception::http::ReceivedStatus>(*details))
        {
            return *number;
        }
    }
    return static_cast<int>(HttpCode::InternalServerError);
}

} // namespace

AuthHttpServer::AuthHttpServer(const ConnectionSettings& settings, gsl::not_null<AuthenticateMethod*> authenticate,
                               gsl::not_null<AuthorizeMethod*> authorize, QObject* parent)
    : AuthHttpServer(settings, authenticate, authorize, &std::chrono::steady_clock::now, parent)
{
}

AuthHttpServer::AuthHttpServer(const ConnectionSettings& settings, gsl::not_null<AuthenticateMethod*> authenticate,
                               gsl::not_null<AuthorizeMethod*> authorize, LoginBrake::Clock brakeClock,
                               QObject* parent)
    : HttpServer(settings, authorize.get(), parent)
    , m_authenticate(authenticate)
    , m_brake(std::move(brakeClock))
{
    const HttpRoute route = loginRoute();
    // Recorded like every route, so nothing else can take POST "login"; served without the JSON adapter.
    const QString path = registerRoute(route);
    // Credentials come in the Authorization header; a body is dropped as it arrives, never held.
    dropBodyOf(route);
    installHandler(route.method, path, [this](const httplib::Request& request, httplib::Response& response) {
        loginHandler(request, response);
    });
}

AuthHttpServer::~AuthHttpServer()
{
    stopListening();
}

HttpRoute AuthHttpServer::loginRoute()
{
    return {HttpMethod::POST, QStringLiteral("login"), Permissions{{Permissions::UNAUTHORIZED}}};
}

void AuthHttpServer::loginHandler(const httplib::Request& request, httplib::Response& response)
{
    // Any client can log in at will: its records go at a bounded rate, the token authority's among them, through
    // the quota of the server's records, under its ceiling.
    ClientRecordScope records(appkit::logger::refusalQuota(requestServerPort(request.local_port)), request.remote_addr);
    logClientRecord(SeverityLevel::INFO, "Authentication request",
                    "Authentication request from " + request.remote_addr + ":" + std::to_string(request.remote_port));
    try
    {
        const AuthHeaderData header = parseAuthHeaderParams(getAuthHeaderValue(request));
        // The parser admits only Basic and Bearer; a bearer value here is a refresh token.
        if (header.type == AuthType::Basic)
        {
            passwordLogin(parseBasicAuthData(header.value), request, response, records);
            return;
        }
        setContent(response, ToJsonConverter<AuthTokens>::convert(m_authenticate->getTokens(header.value)).toObject());
        response.status = static_cast<int>(HttpCode::OK);
    }
    catch (const std::exception& e)
    {
        const int status = answerStatusOf(e);
        const std::string body = exception::http::responseErrorMessage(e);
        response.status = status;
        setContent(response, body);
        // As every refused request: one line, the cause only for a failure of the service's own (an event, as a
        // user's slip is).
        const bool failed = status >= static_cast<int>(HttpCode::InternalServerError);
        logRefusedRequest(request.method, request.path, status, body,
                          failed ? exceptionSummaryForLog(e) : std::string(), request.remote_addr, request.local_port,
                          std::string(),
                          failed || records.recordsAreEvents() ? appkit::logger::RecordQuota::Origin::Event
                                                               : appkit::logger::RecordQuota::Origin::Client);
    }
}

void AuthHttpServer::passwordLogin(const Credentials& credentials, const httplib::Request& request,
                                   httplib::Response& response, ClientRecordScope& records)
{
    // Let through once the checks running for the name and the address leave room under the brake's bound.
    LoginBrake::Try attempt = m_brake.begin(credentials.login, request.remote_addr);
    const std::chrono::seconds locked = attempt.lockedFor();
    if (locked > std::chrono::seconds::zero())
    {
        // Answered at once: a worker held here would be one fewer for everyone else. The lock itself was
        // logged when it began; each refusal is only DEBUG, so that a guesser cannot flood the log.
        response.status = static_cast<int>(HttpCode::TooManyRequests);
        response.set_header("Retry-After", std::to_string(locked.count()));
        setContent(response, std::string("Too many failed logins"));
        APPKIT_LOG(SeverityLevel::DEBUG) << "Login as " << strings::escapedForLog(strings::toUtf8(credentials.login), 256)
                                         << " from " << request.remote_addr << " refused for " << locked.count()
                                         << " s more";
        return;
    }
    AuthTokens tokens;
    records.recordAsEvents(attempt.fromARightfulAddress());
    try
    {
        tokens = m_authenticate->getTokens(credentials);
    }
    catch (const std::exception& e)
    {
        if (answerStatusOf(e) == static_cast<int>(HttpCode::NotAcceptable))
        {
            // A lock is a guesser's doing, whatever the failure before it.
            const bool slip = records.recordsAreEvents();
            records.recordAsEvents(attempt.fromARightfulAddress());
            attempt.failed();
            records.recordAsEvents(slip);
        }
        // Any other failure checked no password: the try is taken back as it goes.
        throw;
    }
    attempt.succeeded();
    setContent(response, ToJsonConverter<AuthTokens>::convert(tokens).toObject());
    response.status = static_cast<int>(HttpCode::OK);
}

} // namespace http
