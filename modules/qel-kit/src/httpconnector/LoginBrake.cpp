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

std::chrono::seconds LoginBrake::lockedFor(const QString& user, const std::string& address)
{
    const SteadyTime now = m_now();
    const std::lock_guard<std::mutex> lock(m_mutex);
    return std::max(lockedFor(m_users, userKey(user), now), lockedFor(m_addresses, addressKey(address), now));
}

std::chrono::seconds LoginBrake::lockedFor(const Table& table, const QByteArray& key, SteadyTime now) const
{
    const auto found = table.find(key);
    if (found == table.end() || found->second.lockedUntil <= now)
    {
        return std::chrono::seconds::zero();
    }
    // Whole seconds, rounded up, as a client's Retry-After wants them.
    return std::chrono::ceil<std::chrono::seconds>(found->second.lockedUntil - now);
}

void LoginBrake::failed(const QString& user, const std::string& address)
{
    const SteadyTime now = m_now();
    bool userLocked = false;
    bool addressLocked = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        userLocked = count(m_users, userKey(user), now);
        addressLocked = count(m_addresses, addressKey(address), now);
    }
    if (userLocked)
    {
        APPKIT_LOG(SeverityLevel::WARNING) << "LoginBrake: logins as "
                                           << strings::escapedForLog(strings::toUtf8(user), 256) << " refused for "
                                           << lockTime.count() << " s after " << maxFailures << " failures";
    }
    if (addressLocked)
    {
        APPKIT_LOG(SeverityLevel::WARNING) << "LoginBrake: logins from " << strings::escapedForLog(address, 256)
                                           << " refused for " << lockTime.count() << " s after " << maxFailures
                                           << " failures";
    }
}

void LoginBrake::succeeded(const QString& user)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_users.erase(userKey(user));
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
    while (!failures.times.empty() && failures.times.front() + window <= now)
    {
        failures.times.pop_front();
    }
    failures.times.push_back(now);
    if (static_cast<int>(failures.times.size()) < maxFailures)
    {
        return false;
    }
    failures.times.clear();
    failures.lockedUntil = now + lockTime;
    return true;
}

} // namespace http
