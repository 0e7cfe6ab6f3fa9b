#pragma once

#include "httpconnector/AuthenticateMethod.h"
#include "httpconnector/AuthorizeMethod.h"
#include "httpconnector/HttpServer.h"

#include <gsl/gsl>

namespace http {

// The HTTP server the service runs: every route not open to "UNAUTHORIZED" needs a bearer access token,
// and POST "login" trades Basic credentials, or a refresh token as a bearer token, for a token pair.
class AuthHttpServer : public HttpServer
{
    Q_OBJECT

public:
    AuthHttpServer(const ConnectionSettings& settings, gsl::not_null<AuthenticateMethod*> authenticate,
                   gsl::not_null<AuthorizeMethod*> authorize, QObject* parent = nullptr);
    // Stops serving before the login handler's object goes.
    ~AuthHttpServer() override;

    // The login route; it reads only the Authorization header.
    static HttpRoute loginRoute();

    void loginHandler(const httplib::Request& request, httplib::Response& response);

private:
    gsl::not_null<AuthenticateMethod*> m_authenticate;
};

} // namespace http
