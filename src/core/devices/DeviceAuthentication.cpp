/*
 * Runs the login cycle of one device over an asynchronous login client. start(), restart() and the
 * retry timer lead to login(), which numbers the request and hands its answer to loginFinished().
 * That step stores the token pair, falls back from the refresh token to the credentials, or arms
 * the timer again. The tokens, the next delay and the generation are shared by these steps without
 * a lock, so calls belong on the object's own thread.
 */
#include "core/devices/DeviceAuthentication.h"

#include "httpconnector/AuthHttpClient.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QFutureWatcher>
#include <QTimer>

#include <algorithm>

namespace qelcore {

namespace device_authentication {

// Caps the doubled value only: from a base of 1000 ms the waits are 1, 2, 4, 8, 16 and 32 s, then
// 60 s instead of 64 s. A longer base delay is still used once as given.
constexpr std::chrono::milliseconds maximumRetryDelay{60000};

} // namespace device_authentication

OperationResult::Value toOperationResult(http::HttpCode code)
{
    switch (code) {
    case http::HttpCode::OK:
        return OperationResult::SUCCESS;
    case http::HttpCode::Unauthorized:
        return OperationResult::UNAUTHORIZED;
    case http::HttpCode::Forbidden:
        return OperationResult::NOT_PERMITTED;
    default:
        return OperationResult::UNKNOWN;
    }
}

DeviceAuthentication::DeviceAuthentication(const http::ConnectionSettings& endpoint,
                                           const http::Credentials& credentials, http::Token refreshToken,
                                           const QString& name, QObject* parent)
    : QObject(parent)
    , m_tokens{http::Token{}, std::move(refreshToken)}
    , m_client(new http::AuthHttpClient(endpoint, credentials, this))
    , m_name(name)
    , m_retryTimer(new QTimer(this))
{
    // Queued connections look up the argument type of stateChanged by this qualified name.
    qRegisterMetaType<qelcore::DeviceAuthenticationState::Value>("qelcore::DeviceAuthenticationState::Value");
    m_retryTimer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a retry never comes before its delay.
    m_retryTimer->setTimerType(Qt::PreciseTimer);
    connect(m_retryTimer, &QTimer::timeout, this, &DeviceAuthentication::retry);
}

// The wait has to happen in this body, since the login client is a child object and is deleted
// later, by the QObject destructor.
DeviceAuthentication::~DeviceAuthentication()
{
    cancelRetry();
    ++m_generation;
    for (auto& future : m_running) {
        future.waitForFinished();
    }
}

http::AuthTokens DeviceAuthentication::tokens() const
{
    return m_tokens;
}

DeviceAuthentication::State DeviceAuthentication::state() const
{
    return m_state;
}

void DeviceAuthentication::setConnectionSettings(const http::ConnectionSettings& endpoint)
{
    m_client->setConnectionSettings(endpoint);
    emit settingsChanged();
}

http::ConnectionSettings DeviceAuthentication::connectionSettings() const
{
    return m_client->connectionSettings();
}

void DeviceAuthentication::setCredentials(const http::Credentials& credentials)
{
    m_client->setCredentials(credentials);
    emit settingsChanged();
}

http::Credentials DeviceAuthentication::credentials() const
{
    return m_client->credentials();
}

// A retry that is already armed keeps its interval; the new value counts from the next time the
// timer is started.
void DeviceAuthentication::setRetryBaseDelay(std::chrono::milliseconds delay)
{
    m_baseDelay = delay;
    m_nextDelay = delay;
}

void DeviceAuthentication::start()
{
    cancelRetry();
    m_started = true;
    setState(DeviceAuthenticationState::PROGRESS);
    // With false, a refused refresh token ends in FAILURE first; the credentials get their turn in
    // the retry that follows.
    login(m_tokens.refreshToken, false);
}

void DeviceAuthentication::restart()
{
    cancelRetry();
    m_started = true;
    http::resetToken(m_tokens.accessToken);
    http::resetToken(m_tokens.refreshToken);
    // Passing through IDLE makes stateChanged fire even when a login was already in PROGRESS. The
    // tokens are cleared before that, so a slot called directly no longer finds the old ones.
    setState(DeviceAuthenticationState::IDLE);
    setState(DeviceAuthenticationState::PROGRESS);
    login(m_tokens.refreshToken, false);
}

void DeviceAuthentication::reset()
{
    cancelRetry();
    m_started = false;
    // Whatever is still under way belongs to the tokens just dropped.
    ++m_generation;
    http::resetToken(m_tokens.accessToken);
    http::resetToken(m_tokens.refreshToken);
    setState(DeviceAuthenticationState::IDLE);
}

bool DeviceAuthentication::renew()
{
    // Otherwise a login is under way or due, or the owner never asked for one.
    if (!m_started || m_state != DeviceAuthenticationState::SUCCESS) {
        return false;
    }
    http::resetToken(m_tokens.accessToken);
    // Leaving SUCCESS is what makes the next refusal of a burst return false above.
    setState(DeviceAuthenticationState::IDLE);
    m_retryTimer->start(m_nextDelay);
    // The delay grows here too: a renewal after 1 s whose login fails is followed by a wait of 2
    // s. A success sets it back to the base.
    m_nextDelay = std::min(m_nextDelay * 2, device_authentication::maximumRetryDelay);
    return true;
}

void DeviceAuthentication::login(const http::Token& refreshToken, bool credentialsAfterRefresh)
{
    const std::uint64_t generation = ++m_generation;
    // Keeps the list down to the logins the destructor still has to wait for.
    m_running.erase(std::remove_if(m_running.begin(), m_running.end(),
                                   [](const QFuture<http::AuthTokens>& future) { return future.isFinished(); }),
                    m_running.end());
    auto* watcher = new QFutureWatcher<http::AuthTokens>(this);
    // Connected before setFuture(), so that a login that finishes at once is not missed.
    connect(watcher, &QFutureWatcher<http::AuthTokens>::finished, this,
            [this, watcher, generation, refreshToken, credentialsAfterRefresh]() {
                // Deletion is deferred to the event loop, so the watcher can still be read in the
                // next line and finish emitting its signal.
                watcher->deleteLater();
                loginFinished(generation, refreshToken, credentialsAfterRefresh, watcher->result());
            });
    const QFuture<http::AuthTokens> future = m_client->authenticate(refreshToken);
    m_running.push_back(future);
    watcher->setFuture(future);
}

void DeviceAuthentication::loginFinished(std::uint64_t generation, const http::Token& refreshToken,
                                         bool credentialsAfterRefresh, const http::AuthTokens& answer)
{
    if (generation != m_generation) {
        APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG)
            << "Device " << m_name << " authentication answer dropped: a newer login was asked for";
        return;
    }
    // The login client answers a failed login with empty tokens.
    if (!answer.accessToken.value.isEmpty()) {
        m_tokens = answer;
        // Tokens and delay are set before the state is announced, so a slot reacting to SUCCESS
        // reads the new pair.
        m_nextDelay = m_baseDelay;
        setState(DeviceAuthenticationState::SUCCESS);
        return;
    }
    // Second half of a retry: the refresh token was refused, so the credentials are tried at once,
    // with the state still PROGRESS. The empty token and false end the chain after this one extra
    // login.
    if (credentialsAfterRefresh && !refreshToken.value.isEmpty()) {
        login(http::Token{}, false);
        return;
    }
    setState(DeviceAuthenticationState::FAILURE);
    // Checked after the signal: a directly connected slot that calls reset() on FAILURE thereby
    // prevents the next retry.
    if (m_started) {
        m_retryTimer->start(m_nextDelay);
        m_nextDelay = std::min(m_nextDelay * 2, device_authentication::maximumRetryDelay);
    }
}

void DeviceAuthentication::retry()
{
    setState(DeviceAuthenticationState::PROGRESS);
    login(m_tokens.refreshToken, true);
}

void DeviceAuthentication::cancelRetry()
{
    m_retryTimer->stop();
}

void DeviceAuthentication::setState(State state)
{
    if (state == m_state) {
        return;
    }
    m_state = state;
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG)
        << "Device " << m_name << " authentication state set to " << DeviceAuthenticationState::toQString(state);
    emit stateChanged(state);
}

} // namespace qelcore
