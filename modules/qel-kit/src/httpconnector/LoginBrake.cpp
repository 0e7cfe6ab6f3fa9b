#include "httpconnector/LoginBrake.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QCryptographicHash>

#include <algorithm>

namespace http {

using appkit::logger::SeverityLevel;

namespace {

QByteArray userKey(const QString& user)
{
    return QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Sha256);
}

QByteArray addressKey(const std::string& address)
{
    return QByteArray::fromStdString(address);
}

} // namespace

LoginBrake::LoginBrake(Clock now)
    : m_now(std::move(now))
{
}

LoginBrake::Try::Try(LoginBrake* brake, QByteArray user, QString shownUser, std::string address,
                     std::chrono::seconds lockedFor, SteadyTime at, bool locksUser, bool locksAddress)
    : m_brake(brake)
    , m_user(std::move(user))
    , m_shownUser(std::move(shownUser))
    , m_address(std::move(address))
    , m_lockedFor(lockedFor)
    , m_at(at)
    , m_locksUser(locksUser)
    , m_locksAddress(locksAddress)
    // A refused try was never counted: there is nothing to tell.
    , m_told(lockedFor > std::chrono::seconds::zero())
{
}

LoginBrake::Try::Try(Try&& other) noexcept
    : m_brake(other.m_brake)
    , m_user(std::move(other.m_user))
    , m_shownUser(std::move(other.m_shownUser))
    , m_address(std::move(other.m_address))
    , m_lockedFor(other.m_lockedFor)
    , m_at(other.m_at)
    , m_locksUser(other.m_locksUser)
    , m_locksAddress(other.m_locksAddress)
    , m_told(other.m_told)
{
    other.m_told = true;
}

LoginBrake::Try::~Try()
{
    if (m_told)
    {
        return;
    }
    const std::lock_guard<std::mutex> lock(m_brake->m_mutex);
    takeBack(m_brake->m_users, m_user, m_at, m_locksUser);
    takeBack(m_brake->m_addresses, addressKey(m_address), m_at, m_locksAddress);
}

void LoginBrake::Try::failed()
{
    if (m_told)
    {
        return;
    }
    m_told = true;
    bool userLocked = false;
    bool addressLocked = false;
    {
        const std::lock_guard<std::mutex> lock(m_brake->m_mutex);
        // A right password of another try meanwhile may have lifted the user's lock.
        userLocked = m_locksUser && stillLockedBy(m_brake->m_users, m_user, m_at);
        addressLocked = m_locksAddress && stillLockedBy(m_brake->m_addresses, addressKey(m_address), m_at);
    }
    if (userLocked)
    {
        APPKIT_LOG(SeverityLevel::WARNING) << "LoginBrake: logins as "
                                           << strings::escapedForLog(strings::toUtf8(m_shownUser), 256)
                                           << " refused for " << lockTime.count() << " s after " << maxFailures
                                           << " failures";
    }
    if (addressLocked)
    {
        APPKIT_LOG(SeverityLevel::WARNING) << "LoginBrake: logins from " << strings::escapedForLog(m_address, 256)
                                           << " refused for " << lockTime.count() << " s after " << maxFailures
                                           << " failures";
    }
}

void LoginBrake::Try::succeeded()
{
    if (m_told)
    {
        return;
    }
    m_told = true;
    const std::lock_guard<std::mutex> lock(m_brake->m_mutex);
    m_brake->m_users.erase(m_user);
    takeBack(m_brake->m_addresses, addressKey(m_address), m_at, m_locksAddress);
}

LoginBrake::Try LoginBrake::begin(const QString& user, const std::string& address)
{
    const SteadyTime now = m_now();
    QByteArray key = userKey(user);
    const std::lock_guard<std::mutex> lock(m_mutex);
    const std::chrono::seconds locked = std::max(lockedFor(m_users, key, now), lockedFor(m_addresses, addressKey(address), now));
    if (locked > std::chrono::seconds::zero())
    {
        return Try(this, std::move(key), user, address, locked, now, false, false);
    }
    const bool locksUser = count(m_users, key, now);
    const bool locksAddress = count(m_addresses, addressKey(address), now);
    return Try(this, std::move(key), user, address, std::chrono::seconds::zero(), now, locksUser, locksAddress);
}

std::chrono::seconds LoginBrake::lockedFor(const Table& table, const QByteArray& key, SteadyTime now)
{
    const auto found = table.find(key);
    if (found == table.end() || found->second.lockedUntil <= now)
    {
        return std::chrono::seconds::zero();
    }
    // Whole seconds, rounded up, as a client's Retry-After wants them.
    return std::chrono::ceil<std::chrono::seconds>(found->second.lockedUntil - now);
}

void LoginBrake::takeBack(Table& table, const QByteArray& key, SteadyTime at, bool lockedByIt)
{
    const auto found = table.find(key);
    if (found == table.end())
    {
        return;
    }
    Failures& failures = found->second;
    if (lockedByIt && failures.lockedUntil == at + lockTime)
    {
        failures.lockedUntil = SteadyTime{};
    }
    const auto counted = std::find(failures.times.rbegin(), failures.times.rend(), at);
    if (counted != failures.times.rend())
    {
        failures.times.erase(std::next(counted).base());
    }
    if (failures.times.empty() && failures.lockedUntil == SteadyTime{})
    {
        table.erase(found);
    }
}

bool LoginBrake::stillLockedBy(const Table& table, const QByteArray& key, SteadyTime at)
{
    const auto found = table.find(key);
    return found != table.end() && found->second.lockedUntil == at + lockTime;
}

bool LoginBrake::count(Table& table, const QByteArray& key, SteadyTime now)
{
    if (table.size() >= maxKept && table.find(key) == table.end())
    {
        // The time after which a name or an address has nothing left to count.
        const auto doneAt = [](const Failures& failures) {
            return failures.times.empty() ? failures.lockedUntil
                                          : std::max(failures.lockedUntil, failures.times.back() + window);
        };
        for (auto it = table.begin(); it != table.end();)
        {
            it = doneAt(it->second) <= now ? table.erase(it) : std::next(it);
        }
        if (table.size() >= maxKept)
        {
            table.erase(std::min_element(table.begin(), table.end(), [&doneAt](const auto& left, const auto& right) {
                return doneAt(left.second) < doneAt(right.second);
            }));
        }
    }
    Failures& failures = table[key];
    if (failures.lockedUntil != SteadyTime{} && failures.lockedUntil <= now)
    {
        // A lock that has passed: the key starts afresh.
        failures.times.clear();
        failures.lockedUntil = SteadyTime{};
    }
    while (!failures.times.empty() && failures.times.front() + window <= now)
    {
        failures.times.pop_front();
    }
    failures.times.push_back(now);
    if (static_cast<int>(failures.times.size()) < maxFailures)
    {
        return false;
    }
    // The tries stay counted while the lock holds, so that one of them taken back leaves the others.
    failures.lockedUntil = now + lockTime;
    return true;
}

} // namespace http
