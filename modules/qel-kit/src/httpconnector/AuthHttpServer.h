#pragma once

#include "httpconnector/AuthenticateMethod.h"
#include "httpconnector/AuthorizeMethod.h"
#include "httpconnector/HttpServer.h"
#include "httpconnector/HttpUtils.h"
#include "httpconnector/LoginBrake.h"

#include "log/BurstControl.h"

#include <gsl/gsl>

#include <memory>

namespace http {

// The HTTP server the service runs: every route not open to "UNAUTHORIZED" needs a bearer access token,
// and POST "login" trades Basic credentials, or a refresh token as a bearer token, for a token pair.
// Password logins go through a brake: a user name or client address with too many wrong passwords is
// answered 429 "Too many failed logins" with a "Retry-After" header, at once and without a password check.
class AuthHttpServer : public HttpServer
{
    Q_OBJECT

public:
    AuthHttpServer(const ConnectionSettings& settings, gsl::not_null<AuthenticateMethod*> authenticate,
                   gsl::not_null<AuthorizeMethod*> authorize, QObject* parent = nullptr);
    // The same with the brake on another clock, so that its minute can pass at once.
    AuthHttpServer(const ConnectionSettings& settings, gsl::not_null<AuthenticateMethod*> authenticate,
                   gsl::not_null<AuthorizeMethod*> authorize, LoginBrake::Clock brakeClock,
                   QObject* parent = nullptr);
    // Stops serving before the login handler's object goes.
    ~AuthHttpServer() override;

    // The login route; it reads only the Authorization header.
    static HttpRoute loginRoute();

    void loginHandler(const httplib::Request& request, httplib::Response& response);

private:
    // A password login, or 429 when the brake holds the address or the name from it. A wrong password from an
    // address a right one came from before is a user's slip: its records are told events (never held by the
    // ceiling).
    void passwordLogin(const Credentials& credentials, const httplib::Request& request, httplib::Response& response,
                       ClientRecordScope& records);

    gsl::not_null<AuthenticateMethod*> m_authenticate;
    LoginBrake m_brake;
};

} // namespace http
