/*
 * Limits failed logins per pair of user and address, and per address over all users. begin()
 * refuses a locked key, holds a login back while too many checks run, or lets it through as a Try,
 * which is then told failed() or succeeded(), or is dropped. Each let-through Try counts as a
 * running check in both tables until endCheck() takes it off and wakes those waiting in begin().
 * The tables, the addresses that logged in rightly and the count of suspect checks are shared
 * under m_mutex, which the table helpers expect to be held. A Try points back to its brake, so the
 * brake has to outlive it.
 */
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
    // The hash has a fixed 32 bytes, so the address starts at the same place in each key and no
    // two pairs run together. A very long user name also takes no more room than a short one.
    return QCryptographicHash::hash(user.toUtf8(), QCryptographicHash::Sha256) + QByteArray::fromStdString(address);
}

QByteArray addressKey(const std::string& address)
{
    return QByteArray::fromStdString(address);
}

} // namespace

// The given clock times failures and locks; the waiting in begin() goes by the real steady clock.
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
    , m_suspect(other.m_suspect)
{
    // The check now belongs to the new Try. Were the source not marked, its destructor would end
    // the same check again, and a move out of begin() would lock m_mutex while begin() still holds
    // it.
    other.m_told = true;
}

LoginBrake::Try::~Try()
{
    if (m_told)
    {
        return;
    }
    // A check dropped without a result, by an exception for instance, counts neither as a failure
    // nor as a success, but its place must be given back or the key would stay full.
    const std::lock_guard<std::mutex> lock(m_brake->m_mutex);
    endCheck();
}

// Expects m_mutex to be held, and runs once per let-through Try; m_told sees to that.
void LoginBrake::Try::endCheck()
{
    for (auto [table, key] : {std::pair{&m_brake->m_pairs, m_pair}, std::pair{&m_brake->m_addresses, addressKey(m_address)}})
    {
        const auto found = table->entries.find(key);
        if (found != table->entries.end())
        {
            --found->second.checking;
            forgetIfDone(*table, key);
        }
    }
    if (m_suspect)
    {
        --m_brake->m_suspectChecks;
        m_suspect = false;
    }
    // All are woken because they wait for different keys: waking a single one might pick a login
    // that is still held back.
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
        // The failure is counted and the check ended under one lock, so a waiter never sees the
        // check gone and its failure not yet there. The block ends before the records are written,
        // so logging does not hold up other logins.
        const std::lock_guard<std::mutex> lock(m_brake->m_mutex);
        const SteadyTime now = m_brake->m_now();
        // True only for the failure that starts a lock, so each lock gives one record however many
        // checks fail beside it.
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

// Clears the failures of the pair but not those of the address, so one good login does not wipe
// out guesses at other names from there.
void LoginBrake::Try::succeeded()
{
    if (m_told)
    {
        return;
    }
    m_told = true;
    const std::lock_guard<std::mutex> lock(m_brake->m_mutex);
    // The checks beside this one stay counted as running.
    forgive(m_brake->m_pairs, m_pair);
    auto& rightful = m_brake->m_rightful;
    const SteadyTime now = m_brake->m_now();
    // When the list is full, a new address pushes out the one whose last success is oldest; a
    // known one only gets its time renewed.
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
    bool rightful = false;
    bool suspect = false;
    // The wait gives up the mutex, so locks, rightfulness and free places are all judged anew
    // after each wake.
    for (;;)
    {
        const SteadyTime now = m_now();
        const std::chrono::seconds locked = std::max(lockedFor(m_pairs, key, now), lockedFor(m_addresses, addressKeyed, now));
        if (locked > std::chrono::seconds::zero())
        {
            return Try(this, std::move(key), user, address, locked);
        }
        const auto known = m_rightful.find(address);
        rightful = known != m_rightful.end() && now - known->second < rightfulFor;
        // A guesser's check waits behind those of addresses that never failed.
        suspect = !rightful && failedBefore(address, now);
        // Once maxWait is over, full keys and the suspect limit no longer hold the login back; the
        // lock test above still applies in that last round.
        if (waitedOut
            || (!full(m_pairs, key, now) && !full(m_addresses, addressKeyed, now)
                && (!suspect || m_suspectChecks < maxSuspectChecks)))
        {
            break;
        }
        waitedOut = m_checkEnded.wait_until(lock, waitEnd) == std::cv_status::timeout;
    }
    const SteadyTime now = m_now();
    // Recently rightful addresses may fill up to maxRightful entries beyond maxKept, so a table
    // full of others' locks does not shut them out at once.
    const std::size_t limit = maxKept + (rightful ? maxRightful : 0);
    // Both tables are asked before either gets an entry, so a refusal leaves no check counted in
    // just one of them.
    if (!room(m_pairs, key, now, limit) || !room(m_addresses, addressKeyed, now, limit))
    {
        // Every entry a lock or a check running: a lock is never forgotten for a newcomer.
        const std::chrono::seconds wait =
            std::max(untilFirstLockEnds(m_pairs, now), untilFirstLockEnds(m_addresses, now));
        lock.unlock();
        logClientRecord(SeverityLevel::WARNING, "LoginBrake: logins refused, the brake full of locks",
                        "LoginBrake: logins from " + strings::escapedForLog(address, 256) + " refused for "
                            + std::to_string(wait.count()) + " s: the brake holds "
                            + std::to_string(maxKept) + " locks");
        return Try(this, std::move(key), user, address, wait);
    }
    // From here the counts must be matched by one endCheck(), which the Try made below takes on.
    ++entry(m_pairs, key, now).checking;
    ++entry(m_addresses, addressKeyed, now).checking;
    Try attempt(this, std::move(key), user, address, std::chrono::seconds::zero());
    attempt.m_fromARightfulAddress = rightful;
    attempt.m_suspect = suspect;
    m_suspectChecks += suspect ? 1 : 0;
    return attempt;
}

// Zero means not locked. Rounding up keeps a lock with 200 ms left at 1 s, so begin() cannot
// mistake its last moment for none.
std::chrono::seconds LoginBrake::lockedFor(const Table& table, const QByteArray& key, SteadyTime now)
{
    const auto found = table.entries.find(key);
    if (found == table.entries.end() || found->second.lockedUntil <= now)
    {
        return std::chrono::seconds::zero();
    }
    // Whole seconds, rounded up, as a client's Retry-After wants them.
    return std::chrono::ceil<std::chrono::seconds>(found->second.lockedUntil - now);
}

// Running checks count as if they had failed already, so guesses sent side by side get no more
// tries than guesses in a row. Were maxFailures 5, three recent failures and two running checks
// would make the key full.
bool LoginBrake::full(const Table& table, const QByteArray& key, SteadyTime now)
{
    const auto found = table.entries.find(key);
    if (found == table.entries.end())
    {
        return false;
    }
    const Failures& failures = found->second;
    // The entry may still hold the failures of a lock that has passed, since entry() clears them
    // only at the next change; they are left out here.
    const bool lockPassed = failures.lockedUntil != SteadyTime{} && failures.lockedUntil <= now;
    const auto recent = lockPassed ? 0
                                   : std::count_if(failures.times.begin(), failures.times.end(),
                                                   [now](SteadyTime at) { return at + window > now; });
    return recent + failures.checking >= maxFailures;
}

// Looks at the address over all users. Unlike full(), it still counts recent failures from before
// a passed lock until they are cleared.
bool LoginBrake::failedBefore(const std::string& address, SteadyTime now) const
{
    const auto found = m_addresses.entries.find(addressKey(address));
    return found != m_addresses.entries.end()
           && (found->second.lockedUntil > now
               || std::any_of(found->second.times.begin(), found->second.times.end(),
                              [now](SteadyTime at) { return at + window > now; }));
}

bool LoginBrake::room(Table& table, const QByteArray& key, SteadyTime now, std::size_t limit)
{
    // A key already in the table needs no new place, however full the table is.
    if (table.entries.size() < maxKept || table.entries.count(key) != 0)
    {
        return true;
    }
    // Locks that passed first: their entries hold nothing more.
    while (!table.locks.empty())
    {
        const auto first = table.entries.find(table.locks.front());
        if (first->second.lockedUntil > now)
        {
            break;
        }
        first->second.times.clear();
        first->second.lockedUntil = SteadyTime{};
        moveTo(table, first->second, false);
        forgetIfDone(table, first->first);
    }
    // Then the least recently failed without a lock; one being checked is passed over (there are few).
    std::size_t passedOver = 0;
    // Counting those passed over stops the loop after one round when all remaining entries are
    // being checked.
    while (table.entries.size() >= maxKept && passedOver < table.unlocked.size())
    {
        const auto first = table.entries.find(table.unlocked.front());
        if (first->second.checking > 0)
        {
            // An entry with a check running must stay, since endCheck() takes its count off there.
            // Splicing within the list keeps the entry's stored place valid.
            table.unlocked.splice(table.unlocked.end(), table.unlocked, table.unlocked.begin());
            ++passedOver;
            continue;
        }
        table.unlocked.pop_front();
        table.entries.erase(first);
    }
    return table.entries.size() < limit;
}

LoginBrake::Failures& LoginBrake::entry(Table& table, const QByteArray& key, SteadyTime now)
{
    auto found = table.entries.find(key);
    if (found == table.entries.end())
    {
        found = table.entries.emplace(key, Failures{}).first;
        found->second.place = table.unlocked.insert(table.unlocked.end(), key);
        return found->second;
    }
    Failures& failures = found->second;
    if (failures.lockedUntil != SteadyTime{} && failures.lockedUntil <= now)
    {
        // A lock that has passed: the key starts afresh.
        failures.times.clear();
        failures.lockedUntil = SteadyTime{};
    }
    // Failures are appended in order of time, so the first one inside the window ends the part to
    // erase. With a window of 60 s and now at 100, failures at 30, 45 and 90 leave 45 and 90.
    failures.times.erase(failures.times.begin(),
                         std::find_if(failures.times.begin(), failures.times.end(),
                                      [now](SteadyTime at) { return at + window > now; }));
    // Each touch moves an unlocked entry to the end, which keeps the front the least recently used
    // for room() to drop. A locked one stays put, as its list is ordered by expiry.
    if (failures.lockedUntil <= now)
    {
        moveTo(table, failures, false);
    }
    return failures;
}

// Returns true only when this failure starts the lock. One that arrives during a lock is not added
// and does not lengthen it.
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
    moveTo(table, failures, true);
    return true;
}

// Lifts a running lock too: another check of the pair may have set it while the successful one was
// under way.
void LoginBrake::forgive(Table& table, const QByteArray& key)
{
    const auto found = table.entries.find(key);
    if (found != table.entries.end())
    {
        found->second.times.clear();
        found->second.lockedUntil = SteadyTime{};
        moveTo(table, found->second, false);
    }
}

// An entry goes once it has no check, failure or lock. The key may be a reference to the entry's
// own, as from room(), so it must not be read after the erase.
void LoginBrake::forgetIfDone(Table& table, const QByteArray& key)
{
    const auto found = table.entries.find(key);
    if (found != table.entries.end() && found->second.checking <= 0 && found->second.times.empty()
        && found->second.lockedUntil == SteadyTime{})
    {
        (found->second.inLocks ? table.locks : table.unlocked).erase(found->second.place);
        table.entries.erase(found);
    }
}

// Splicing moves the node itself, so place stays valid. inLocks has to follow, because it tells
// later moves and erasures which list holds the node.
void LoginBrake::moveTo(Table& table, Failures& failures, bool locked)
{
    Order& to = locked ? table.locks : table.unlocked;
    to.splice(to.end(), failures.inLocks ? table.locks : table.unlocked, failures.place);
    failures.inLocks = locked;
}

// Never below one second: begin() builds a refused Try from this, and zero would make it one let
// through.
std::chrono::seconds LoginBrake::untilFirstLockEnds(const Table& table, SteadyTime now)
{
    const auto first = table.locks.empty() ? table.entries.end() : table.entries.find(table.locks.front());
    if (first == table.entries.end() || first->second.lockedUntil <= now)
    {
        return std::chrono::seconds(1);
    }
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(first->second.lockedUntil - now));
}

} // namespace http
