#include "httpconnector/AuthHttpServer.h"

#include "httpconnector/AuthUtils.h"
#include "httpconnector/TokenVsJson.h"

#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "qttypes/Strings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <boost/exception/get_error_info.hpp>

namespace http {

using appkit::logger::SeverityLevel;

AuthHttpServer::AuthHttpServer(const ConnectionSettings& settings, gsl::not_null<AuthenticateMethod*> authenticate,
                               gsl::not_null<AuthorizeMethod*> authorize, QObject* parent)
    : HttpServer(settings, authorize.get(), parent)
    , m_authenticate(authenticate)
{
    const HttpRoute route = loginRoute();
    // Recorded like every route, so nothing else can take POST "login"; served without the JSON adapter.
    const QString path = registerRoute(route);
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
    APPKIT_LOG(SeverityLevel::INFO) << "Authentication request from " << request.remote_addr << ":"
                                    << request.remote_port;
    try
    {
        const AuthHeaderData header = parseAuthHeaderParams(getAuthHeaderValue(request));
        // The parser admits only Basic and Bearer; a bearer value here is a refresh token.
        const AuthTokens tokens = header.type == AuthType::Basic
                                      ? m_authenticate->getTokens(parseBasicAuthData(header.value))
                                      : m_authenticate->getTokens(header.value);
        setContent(response, ToJsonConverter<AuthTokens>::convert(tokens).toObject());
        response.status = static_cast<int>(HttpCode::OK);
    }
    catch (const std::exception& e)
    {
        int status = static_cast<int>(HttpCode::InternalServerError);
        if (const auto* details = dynamic_cast<const boost::exception*>(&e))
        {
            if (const HttpCode* code = boost::get_error_info<exception::http::ResponseStatus>(*details))
            {
                status = static_cast<int>(*code);
            }
            else if (const int* number = boost::get_error_info<exception::http::ReceivedStatus>(*details))
            {
                status = *number;
            }
        }
        const std::string body = exception::http::responseErrorMessage(e);
        response.status = status;
        setContent(response, body);
        APPKIT_LOG(SeverityLevel::WARNING) << "Auth exception with code " << status << ": " << body;
    }
}

} // namespace http
