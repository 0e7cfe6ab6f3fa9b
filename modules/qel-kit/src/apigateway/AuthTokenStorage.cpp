#include "apigateway/AuthTokenStorage.h"

#include "httpconnector/TokenVsJson.h"

#include "json/JsonObject.h"
#include "json/JsonUtilities.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"
#include "qttypes/Exceptions.h"

#include <QCryptographicHash>
#include <QFile>

#include <exception>

namespace zef::apigateway {

using appkit::logger::SeverityLevel;

AuthTokenStorage::AuthTokenStorage(gsl::not_null<http::AuthService*> authService,
                                   gsl::not_null<UserPermissionsProvider*> permissionsProvider,
                                   const QString& cachePath, http::TokenClock clock)
    : m_authService(authService)
    , m_permissionsProvider(permissionsProvider)
    , m_cachePath(cachePath)
    , m_clock(std::move(clock))
{
    restore();
}

QString AuthTokenStorage::digest(const QString& token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void AuthTokenStorage::restore()
{
    if (!QFile::exists(m_cachePath))
    {
        return;
    }
    APPKIT_LOG(SeverityLevel::INFO) << "Restore tokens from cache";
    try
    {
        const QJsonObject cache = json::fromFile(m_cachePath);
        m_tokens = http::userTokensFromJson(json::fromObject<QJsonObject>(cache, QStringLiteral("users")), m_clock);
    }
    catch (const std::exception& e)
    {
        m_tokens.clear();
        APPKIT_LOG(SeverityLevel::WARNING) << "Unable to load cached tokens: " << e.what();
    }
}

void AuthTokenStorage::writeCache() const
{
    try
    {
        json::toFile(QJsonObject{{QStringLiteral("users"), http::userTokensToJson(m_tokens, m_clock)}}, m_cachePath);
    }
    catch (const std::exception& e)
    {
        APPKIT_LOG(SeverityLevel::WARNING) << "Unable to cache tokens: " << e.what();
    }
}

http::AuthTokens AuthTokenStorage::getTokens(const http::Credentials& credentials)
{
    // The login comes from the client: one log line whatever it holds.
    const std::string login = strings::escapedForLog(credentials.login.toStdString());
    APPKIT_LOG(SeverityLevel::DEBUG) << "Trying to authenticate as " << login;
    if (!m_authService->validate(credentials.login, credentials.password))
    {
        APPKIT_LOG(SeverityLevel::INFO) << "Authentication as " << login << " by password failed";
        BOOST_THROW_EXCEPTION(exception::http::Exception()
                              << exception::http::ResponseStatus(http::HttpCode::NotAcceptable)
                              << exception::http::ResponseMessage("Authentication failed"));
    }
    APPKIT_LOG(SeverityLevel::INFO) << "Authenticated as " << login << " by password";

    const std::lock_guard<std::mutex> lock(m_mutex);
    const http::SteadyTime now = m_clock.steadyNow();
    const http::AuthTokens issued{http::Token::generate(accessLifetime, now),
                                  http::Token::generate(refreshLifetime, now)};
    // Replacing the pair ends the user's earlier tokens, whichever client holds them.
    m_tokens[credentials.login] = {{digest(issued.accessToken.value), issued.accessToken.expiry},
                                   {digest(issued.refreshToken.value), issued.refreshToken.expiry}};
    writeCache();
    return issued;
}

http::AuthTokens AuthTokenStorage::getTokens(const QString& refreshToken)
{
    const QString presented = digest(refreshToken);
    const std::lock_guard<std::mutex> lock(m_mutex);
    const http::SteadyTime now = m_clock.steadyNow();
    for (auto& [user, tokens] : m_tokens)
    {
        if (tokens.refreshToken.value != presented)
        {
            continue;
        }
        if (!http::testToken(tokens.refreshToken, now))
        {
            break;
        }
        APPKIT_LOG(SeverityLevel::INFO) << "Authenticated by token";
        const http::Token access = http::Token::generate(accessLifetime, now);
        tokens.accessToken = {digest(access.value), access.expiry};
        writeCache();
        return {access, {refreshToken, tokens.refreshToken.expiry}};
    }
    APPKIT_LOG(SeverityLevel::INFO) << "Authentication by token failed";
    BOOST_THROW_EXCEPTION(exception::http::Exception()
                          << exception::http::ResponseStatus(http::HttpCode::NotAcceptable));
}

http::Permissions AuthTokenStorage::validate(const QString& accessToken) const
{
    const QString presented = digest(accessToken);
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& [user, tokens] : m_tokens)
    {
        if (tokens.accessToken.value == presented)
        {
            return http::testToken(tokens.accessToken, m_clock.steadyNow()) ? m_permissionsProvider->list(user)
                                                                               : http::Permissions();
        }
    }
    return {};
}

} // namespace zef::apigateway
