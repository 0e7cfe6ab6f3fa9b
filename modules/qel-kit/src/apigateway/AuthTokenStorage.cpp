#include "apigateway/AuthTokenStorage.h"

#include "httpconnector/HttpUtils.h"
#include "httpconnector/TokenVsJson.h"

#include "json/JsonObject.h"
#include "json/JsonUtilities.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"
#include "qttypes/ExceptionText.h"
#include "qttypes/Exceptions.h"

#include <QCryptographicHash>
#include <QFile>

#include <algorithm>
#include <exception>

namespace zef::apigateway {

using appkit::logger::SeverityLevel;

namespace {

const QString credentialMember = QStringLiteral("credential");

// Logs the refusal of a refresh token and throws it; no message leaves the text to the login route.
[[noreturn]] void refuseRefresh(http::HttpCode status, const char* message = nullptr)
{
    // A client can send unknown tokens at will: at a bounded rate per client address.
    http::logClientRecord(SeverityLevel::INFO, "Authentication by token failed", "Authentication by token failed");
    exception::http::Exception refusal;
    refusal << exception::http::ResponseStatus(status);
    if (message != nullptr)
    {
        refusal << exception::http::ResponseMessage(message);
    }
    BOOST_THROW_EXCEPTION(refusal);
}

} // namespace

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
        const QJsonObject users = json::fromObject<QJsonObject>(cache, QStringLiteral("users"));
        for (const auto& [user, tokens] : http::userTokensFromJson(users, m_clock))
        {
            const QJsonValue credential = users.value(user).toObject().value(credentialMember);
            QString boundTo = credential.toString();
            if (credential.isUndefined())
            {
                // Cached before pairs were bound: bound now, so that a later change of the user ends them.
                try
                {
                    boundTo = m_authService->credentialDigest(user).value_or(QString());
                }
                catch (const std::exception&)
                {
                    // Left unbound: refused at its first check, as the user file could not confirm it.
                }
            }
            m_tokens.emplace(user, Entry{tokens, boundTo});
        }
    }
    catch (const std::exception& e)
    {
        m_tokens.clear();
        APPKIT_LOG(SeverityLevel::WARNING) << "Unable to load cached tokens: '" << m_cachePath
                                           << "': " << json::failureText(e);
    }
    publish();
}

void AuthTokenStorage::publish() const
{
    auto published = std::make_shared<Published>();
    for (const auto& [user, entry] : m_tokens)
    {
        published->emplace(entry.tokens.accessToken.value, Access{user, entry.credential, entry.tokens.accessToken});
    }
    std::atomic_store(&m_published, std::shared_ptr<const Published>(std::move(published)));
}

AuthTokenStorage::Copy AuthTokenStorage::changed() const
{
    publish();
    return {++m_changes, m_tokens};
}

void AuthTokenStorage::writeCache(const Copy& copy) const
{
    QJsonObject users;
    for (const auto& [user, entry] : copy.entries)
    {
        QJsonObject object = http::authTokensToJson(entry.tokens, m_clock).toObject();
        object.insert(credentialMember, entry.credential);
        users.insert(user, object);
    }
    const std::lock_guard<std::mutex> lock(m_writeMutex);
    if (copy.change <= m_written)
    {
        // A later table is in the file already.
        return;
    }
    try
    {
        APPKIT_LOG(SeverityLevel::DEBUG) << "Writing tokens to the cache";
        json::toFile(QJsonObject{{QStringLiteral("users"), users}}, m_cachePath);
        m_written = copy.change;
    }
    catch (const std::exception& e)
    {
        APPKIT_LOG(SeverityLevel::WARNING) << "Unable to cache tokens: '" << m_cachePath
                                           << "': " << json::failureText(e);
    }
}

std::optional<AuthTokenStorage::Holder> AuthTokenStorage::holderOf(const QString& presented,
                                                                  http::Token http::AuthTokens::*kind) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = std::find_if(m_tokens.begin(), m_tokens.end(), [&presented, kind](const auto& entry) {
        return (entry.second.tokens.*kind).value == presented;
    });
    if (found == m_tokens.end() || !http::testToken(found->second.tokens.*kind, m_clock.steadyNow()))
    {
        return std::nullopt;
    }
    return Holder{found->first, found->second.credential};
}

bool AuthTokenStorage::stillStands(const Holder& holder) const
{
    std::optional<QString> current;
    try
    {
        current = m_authService->credentialDigest(holder.user);
    }
    catch (const std::exception&)
    {
        // The user file cannot be read: refused, but kept for when it can.
        return false;
    }
    if (current && *current == holder.credential)
    {
        return true;
    }
    revoke(holder.user, holder.credential);
    return false;
}

void AuthTokenStorage::revoke(const QString& user, const QString& credential) const
{
    Copy copy;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_tokens.find(user);
        // A login since the check has bound a new pair to the new credential: that one stays.
        if (found == m_tokens.end() || found->second.credential != credential)
        {
            return;
        }
        m_tokens.erase(found);
        copy = changed();
    }
    APPKIT_LOG(SeverityLevel::INFO) << "Tokens of " << strings::escapedForLog(strings::toUtf8(user), 256)
                                    << " dropped: the user is no longer in the user file or has another password";
    writeCache(copy);
}

http::AuthTokens AuthTokenStorage::getTokens(const http::Credentials& credentials)
{
    // The login comes from the client: one log line whatever it holds.
    const std::string login = strings::escapedForLog(strings::toUtf8(credentials.login), 256);
    APPKIT_LOG(SeverityLevel::DEBUG) << "Trying to authenticate as " << login;
    // Taken before the password is checked: should the file change in between, the pair is bound to the
    // older credential, and its first check refuses it.
    const QString credential = m_authService->credentialDigest(credentials.login).value_or(QString());
    if (!m_authService->validate(credentials.login, credentials.password))
    {
        // Of any name, at will: at a bounded rate per client address, whatever the name. The address tells a
        // user's slip from a guess.
        const std::string address = http::clientRecordAddress();
        http::logClientRecord(SeverityLevel::INFO, "Authentication by password failed",
                              "Authentication as " + login + " by password failed"
                                  + (address.empty() ? std::string() : " from " + strings::escapedForLog(address, 256)));
        BOOST_THROW_EXCEPTION(exception::http::Exception()
                              << exception::http::ResponseStatus(http::HttpCode::NotAcceptable)
                              << exception::http::ResponseMessage("Authentication failed"));
    }
    APPKIT_LOG(SeverityLevel::INFO) << "Authenticated as " << login << " by password";

    http::AuthTokens issued;
    Copy copy;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const http::SteadyTime now = m_clock.steadyNow();
        issued = {http::Token::generate(accessLifetime, now), http::Token::generate(refreshLifetime, now)};
        // Replacing the pair ends the user's earlier tokens, whichever client holds them.
        m_tokens[credentials.login] = {{{digest(issued.accessToken.value), issued.accessToken.expiry},
                                        {digest(issued.refreshToken.value), issued.refreshToken.expiry}},
                                       credential};
        copy = changed();
    }
    writeCache(copy);
    return issued;
}

http::AuthTokens AuthTokenStorage::getTokens(const QString& refreshToken)
{
    const QString presented = digest(refreshToken);
    const std::optional<Holder> holder = holderOf(presented, &http::AuthTokens::refreshToken);
    if (!holder)
    {
        refuseRefresh(http::HttpCode::NotAcceptable);
    }
    if (!stillStands(*holder))
    {
        refuseRefresh(http::HttpCode::Unauthorized, "Token is not valid");
    }

    http::AuthTokens answer;
    Copy copy;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_tokens.find(holder->user);
        // A login since the look above has replaced the pair, and with it this refresh token.
        if (found == m_tokens.end() || found->second.tokens.refreshToken.value != presented)
        {
            refuseRefresh(http::HttpCode::NotAcceptable);
        }
        APPKIT_LOG(SeverityLevel::INFO) << "Authenticated by token";
        const http::Token access = http::Token::generate(accessLifetime, m_clock.steadyNow());
        found->second.tokens.accessToken = {digest(access.value), access.expiry};
        answer = {access, {refreshToken, found->second.tokens.refreshToken.expiry}};
        copy = changed();
    }
    writeCache(copy);
    return answer;
}

http::Permissions AuthTokenStorage::validate(const QString& accessToken) const
{
    const std::optional<Holder> holder = holderOf(digest(accessToken), &http::AuthTokens::accessToken);
    if (!holder || !stillStands(*holder))
    {
        return {};
    }
    return m_permissionsProvider->list(holder->user);
}

bool AuthTokenStorage::mayBeValid(const QString& accessToken) const
{
    const std::shared_ptr<const Published> published = std::atomic_load(&m_published);
    const auto found = published ? published->find(digest(accessToken)) : Published::const_iterator();
    if (!published || found == published->end() || !http::testToken(found->second.token, m_clock.steadyNow()))
    {
        return false;
    }
    return m_authService->mayHold(found->second.user, found->second.credential);
}

} // namespace zef::apigateway
