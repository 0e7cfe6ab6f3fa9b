#include "httpconnector/LoginBrake.h"

#include "httpconnector/HttpUtils.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QCryptographicHash>

#include <algorithm>

namespace http {

using appkit::logger::SeverityLevel;

namespace {

QByteArray pairKey(const QString& user, const std::string& address)
{
    return QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Sha256) + QByteArray::fromStdString(address);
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

LoginBrake::Try::Try(LoginBrake* brake, QByteArray pair, QString shownUser, std::string address,
                     std::chrono::seconds lockedFor)
    : m_brake(brake)
    , m_pair(std::move(pair))
    , m_shownUser(std::move(shownUser))
    , m_address(std::move(address))
    , m_lockedFor(lockedFor)
    // A refused try was never let through: there is nothing to tell.
    , m_told(lockedFor > std::chrono::seconds::zero())
{
}

LoginBrake::Try::Try(Try&& other) noexcept
    : m_brake(other.m_brake)
    , m_pair(std::move(other.m_pair))
    , m_shownUser(std::move(other.m_shownUser))
    , m_address(std::move(other.m_address))
    , m_lockedFor(other.m_lockedFor)
    , m_told(other.m_told)
    , m_fromARightfulAddress(other.m_fromARightfulAddress)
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
    endCheck();
}

void LoginBrake::Try::endCheck()
{
    for (auto [table, key] : {std::pair{&m_brake->m_pairs, m_pair}, std::pair{&m_brake->m_addresses, addressKey(m_address)}})
    {
        const auto found = table->find(key);
        if (found != table->end())
        {
            --found->second.checking;
            forgetIfDone(*table, key);
        }
    }
    m_brake->m_checkEnded.notify_all();
}

void LoginBrake::Try::failed()
{
    if (m_told)
    {
        return;
    }
    m_told = true;
    bool pairLocked = false;
    bool addressLocked = false;
    {
        const std::lock_guard<std::mutex> lock(m_brake->m_mutex);
        const SteadyTime now = m_brake->m_now();
        pairLocked = count(m_brake->m_pairs, m_pair, now);
        addressLocked = count(m_brake->m_addresses, addressKey(m_address), now);
        endCheck();
    }
    // A guesser locks its address at will: records through the quota of the request's server.
    const std::string locked = " refused for " + std::to_string(lockTime.count()) + " s after "
                               + std::to_string(maxFailures) + " failures";
    // A sum of the locks that a crowd's ceiling held names the addresses locked.
    if (pairLocked)
    {
        logClientRecord(SeverityLevel::WARNING, "LoginBrake: logins as a name from an address refused",
                        "LoginBrake: logins as " + strings::escapedForLog(strings::toUtf8(m_shownUser), 256)
                            + " from " + strings::escapedForLog(m_address, 256) + locked,
                        true);
    }
    if (addressLocked)
    {
        logClientRecord(SeverityLevel::WARNING, "LoginBrake: logins from an address refused",
                        "LoginBrake: logins from " + strings::escapedForLog(m_address, 256) + locked, true);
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
    const auto found = m_brake->m_pairs.find(m_pair);
    if (found != m_brake->m_pairs.end())
    {
        // The checks beside this one stay counted as running.
        found->second.times.clear();
        found->second.lockedUntil = SteadyTime{};
    }
    auto& rightful = m_brake->m_rightful;
    const SteadyTime now = m_brake->m_now();
    if (rightful.size() >= maxRightful && rightful.find(m_address) == rightful.end())
    {
        rightful.erase(std::min_element(rightful.begin(), rightful.end(),
                                        [](const auto& left, const auto& right) { return left.second < right.second; }));
    }
    rightful[m_address] = now;
    endCheck();
}

LoginBrake::Try LoginBrake::begin(const QString& user, const std::string& address)
{
    QByteArray key = pairKey(user, address);
    const QByteArray addressKeyed = addressKey(address);
    const auto waitEnd = std::chrono::steady_clock::now() + maxWait;
    std::unique_lock<std::mutex> lock(m_mutex);
    bool waitedOut = false;
    for (;;)
    {
        const SteadyTime now = m_now();
        const std::chrono::seconds locked = std::max(lockedFor(m_pairs, key, now), lockedFor(m_addresses, addressKeyed, now));
        if (locked > std::chrono::seconds::zero())
        {
            return Try(this, std::move(key), user, address, locked);
        }
        if (waitedOut || (!full(m_pairs, key, now) && !full(m_addresses, addressKeyed, now)))
        {
            break;
        }
        waitedOut = m_checkEnded.wait_until(lock, waitEnd) == std::cv_status::timeout;
    }
    const SteadyTime now = m_now();
    ++entry(m_pairs, key, now).checking;
    ++entry(m_addresses, addressKeyed, now).checking;
    Try attempt(this, std::move(key), user, address, std::chrono::seconds::zero());
    const auto rightful = m_rightful.find(address);
    attempt.m_fromARightfulAddress = rightful != m_rightful.end() && now - rightful->second < rightfulFor;
    return attempt;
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

bool LoginBrake::full(const Table& table, const QByteArray& key, SteadyTime now)
{
    const auto found = table.find(key);
    if (found == table.end())
    {
        return false;
    }
    const Failures& failures = found->second;
    const bool lockPassed = failures.lockedUntil != SteadyTime{} && failures.lockedUntil <= now;
    const auto recent = lockPassed ? 0
                                   : std::count_if(failures.times.begin(), failures.times.end(),
                                                   [now](SteadyTime at) { return at + window > now; });
    return recent + failures.checking >= maxFailures;
}

LoginBrake::Failures& LoginBrake::entry(Table& table, const QByteArray& key, SteadyTime now)
{
    if (table.size() >= maxKept && table.find(key) == table.end())
    {
        // The time after which a name or an address has nothing left to count; one with checks running stays.
        const auto doneAt = [](const Failures& failures) {
            if (failures.checking > 0)
            {
                return SteadyTime::max();
            }
            return failures.times.empty() ? failures.lockedUntil
                                          : std::max(failures.lockedUntil, failures.times.back() + window);
        };
        for (auto it = table.begin(); it != table.end();)
        {
            it = doneAt(it->second) <= now ? table.erase(it) : std::next(it);
        }
        if (table.size() >= maxKept)
        {
            const auto stalest = std::min_element(table.begin(), table.end(), [&doneAt](const auto& left, const auto& right) {
                return doneAt(left.second) < doneAt(right.second);
            });
            if (stalest->second.checking == 0)
            {
                table.erase(stalest);
            }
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
    return failures;
}

bool LoginBrake::count(Table& table, const QByteArray& key, SteadyTime now)
{
    Failures& failures = entry(table, key, now);
    if (failures.lockedUntil > now)
    {
        // Locked already, by a check that ended before this one.
        return false;
    }
    failures.times.push_back(now);
    if (static_cast<int>(failures.times.size()) < maxFailures)
    {
        return false;
    }
    failures.lockedUntil = now + lockTime;
    return true;
}

void LoginBrake::forgetIfDone(Table& table, const QByteArray& key)
{
    const auto found = table.find(key);
    if (found != table.end() && found->second.checking <= 0 && found->second.times.empty()
        && found->second.lockedUntil == SteadyTime{})
    {
        table.erase(found);
    }
}

} // namespace http
