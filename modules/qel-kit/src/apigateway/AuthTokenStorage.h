#pragma once

#include "apigateway/UserPermissionsProvider.h"
#include "httpconnector/AuthService.h"
#include "httpconnector/AuthenticateMethod.h"
#include "httpconnector/AuthorizeMethod.h"
#include "httpconnector/Token.h"

#include <QString>

#include <gsl/gsl>

#include <mutex>

namespace zef::apigateway {

// The service's token authority: one token pair per user, cached in a JSON file so that issued tokens
// survive a restart. The table and the file hold the SHA-256 digest of each token, never its text;
// expiries are stored as wall-clock Unix seconds. Safe to call from every HTTP worker at once.
class AuthTokenStorage : public http::AuthenticateMethod, public http::AuthorizeMethod
{
public:
    static constexpr std::chrono::seconds accessLifetime{1800};
    static constexpr std::chrono::seconds refreshLifetime{2592000};

    AuthTokenStorage(gsl::not_null<http::AuthService*> authService,
                     gsl::not_null<UserPermissionsProvider*> permissionsProvider, const QString& cachePath,
                     http::TokenClock clock = http::TokenClock::system());

    // 406 "Authentication failed" for a wrong password; a user file that cannot be read passes on.
    http::AuthTokens getTokens(const http::Credentials& credentials) override;
    // 406 without text for an unknown or expired refresh token; the refresh token keeps its expiry.
    http::AuthTokens getTokens(const QString& refreshToken) override;
    http::Permissions validate(const QString& accessToken) const override;

    // Lower-case hexadecimal SHA-256 of a token text: what the table and the file keep.
    static QString digest(const QString& token);

private:
    void restore();
    // Under m_mutex; logs a failure and never throws.
    void writeCache() const;

    gsl::not_null<http::AuthService*> m_authService;
    gsl::not_null<UserPermissionsProvider*> m_permissionsProvider;
    http::UserTokens m_tokens;
    QString m_cachePath;
    http::TokenClock m_clock;
    mutable std::mutex m_mutex;
};

} // namespace zef::apigateway
