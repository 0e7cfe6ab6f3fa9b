#pragma once

#include "httpconnector/Token.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace http {

// Failed password logins, counted per client address and per user name from that address, never per name
// alone: a crowd guessing one name from many addresses never keeps its rightful user out, since an address
// that has not failed for the name is checked as usual (the strength of the passwords bounds what many
// addresses can guess). After maxFailures failures of an address, or of a name from one address, within
// window, its logins are refused for lockTime without a password check; then it starts afresh. Other names
// and addresses are not slowed. Safe from every HTTP worker at once.
// Only a check that found the password wrong counts. So that a burst of simultaneous logins still gets no
// more checks than the bound, an address (and a name from it) has at most as many checks running as it has
// failures left before its lock; a further login waits for one of them to end, and is then let through (a
// right password forgets the name's failures from that address) or refused (the address got locked). A right
// password is never refused for the logins beside it.
// A lock lasts its time whatever the number of addresses: when the table is full, the entries without a lock go
// first, the least recently failed first, and a table full of locks answers a new address 429 until a lock ends
// rather than forget one (an address a right password came from has room of its own). The checks of addresses
// that failed before take a bounded share of the hashing (maxSuspectChecks at once; the others wait), so that a
// crowd of guessers never delays the check of an address that never failed.
class LoginBrake
{
public:
    using Clock = std::function<SteadyTime()>;

    static constexpr int maxFailures = 5;
    static constexpr std::chrono::seconds window{60};
    static constexpr std::chrono::seconds lockTime{60};
    // Addresses and names from them kept at most; beyond, those without a lock go first, the least recently failed
    // first. Addresses a right password came from may take maxRightful more.
    static constexpr std::size_t maxKept = 10000;
    // Password checks at once of addresses that failed before and never got in.
    static constexpr int maxSuspectChecks = 2;
    // How long a login waits for the checks running before it; past it, it is checked beside them (a check
    // that long is a stuck user file, not a guesser).
    static constexpr std::chrono::seconds maxWait{10};
    // How long an address a right password came from is taken for a user's, and how many are kept at most (the
    // oldest go first).
    static constexpr std::chrono::hours rightfulFor{24};
    static constexpr std::size_t maxRightful = 4096;

    // One login let through the brake. Its outcome is told by failed() or succeeded(); one told neither
    // (the password could not be checked) counts for nothing.
    class Try
    {
    public:
        Try(const Try&) = delete;
        Try& operator=(const Try&) = delete;
        Try(Try&& other) noexcept;
        Try& operator=(Try&&) = delete;
        ~Try();

        // How long logins from this address (or as this user from it) stay refused; zero when this try was let
        // through.
        std::chrono::seconds lockedFor() const { return m_lockedFor; }
        // Whether a right password came from this address before (within rightfulFor): a wrong one now is a
        // user's slip, not a guess, since a guesser has never got in.
        bool fromARightfulAddress() const { return m_fromARightfulAddress; }
        // A wrong password: counted for the address and for the name from it; the failure that locks one of
        // them logs it once, at WARNING, as a record a client causes (logClientRecord).
        void failed();
        // A right password: the name's failures from this address are forgotten, the address's stay; the
        // address is a rightful one from now.
        void succeeded();

    private:
        friend class LoginBrake;
        Try(LoginBrake* brake, QByteArray pair, QString shownUser, std::string address, std::chrono::seconds lockedFor);

        // Ends the check; under the brake's mutex.
        void endCheck();

        LoginBrake* m_brake;
        // The name from the address, as m_pairs keys it.
        QByteArray m_pair;
        QString m_shownUser;
        std::string m_address;
        std::chrono::seconds m_lockedFor;
        bool m_told = false;
        bool m_fromARightfulAddress = false;
        // Counted among the checks of addresses that failed before.
        bool m_suspect = false;
    };

    explicit LoginBrake(Clock now = &std::chrono::steady_clock::now);

    // A login as this user from this address: refused (lockedFor() above zero) while the address or the name
    // from it is locked, else let through once the checks running before it leave room for it.
    Try begin(const QString& user, const std::string& address);

private:
    // Keys by their place in the table's orders.
    using Order = std::list<QByteArray>;
    struct Failures
    {
        // The failures within the window, the oldest first.
        std::vector<SteadyTime> times;
        SteadyTime lockedUntil{};
        // Checks let through and not ended.
        int checking = 0;
        // In the order of the locks, else in that of the failures.
        bool inLocks = false;
        Order::iterator place{};
    };
    struct Table
    {
        std::map<QByteArray, Failures> entries;
        // Entries without a lock, the least recently failed (or let through) first.
        Order unlocked;
        // Entries with a lock, the one that ends first first: a lock always lasts lockTime.
        Order locks;
    };

    // Under m_mutex.
    static std::chrono::seconds lockedFor(const Table& table, const QByteArray& key, SteadyTime now);
    // Under m_mutex: whether one more check of the key could, with those running, pass the bound.
    static bool full(const Table& table, const QByteArray& key, SteadyTime now);
    // Under m_mutex: whether the address failed within the window.
    bool failedBefore(const std::string& address, SteadyTime now) const;
    // Under m_mutex: room for the key's entry, the table held to limit: locks that passed end, then entries
    // without a lock go, the least recently failed first; false when only locks and running checks are left.
    static bool room(Table& table, const QByteArray& key, SteadyTime now, std::size_t limit);
    // Under m_mutex: the key's entry, made when there is none (room() first); a lock or failures that have
    // passed are forgotten. Let through or failed: the most recent in the order of failures.
    static Failures& entry(Table& table, const QByteArray& key, SteadyTime now);
    // Under m_mutex; true when this failure locks the key.
    static bool count(Table& table, const QByteArray& key, SteadyTime now);
    // Under m_mutex: the key's failures and lock forgotten (a right password).
    static void forgive(Table& table, const QByteArray& key);
    // Under m_mutex: drops the key's entry once nothing of it is left.
    static void forgetIfDone(Table& table, const QByteArray& key);
    // Under m_mutex: the entry out of its order and into the other one's end.
    static void moveTo(Table& table, Failures& failures, bool locked);
    // Under m_mutex: how long until the table's first lock ends, at least a second.
    static std::chrono::seconds untilFirstLockEnds(const Table& table, SteadyTime now);

    Clock m_now;
    std::mutex m_mutex;
    // Told when a check ends.
    std::condition_variable m_checkEnded;
    // A name from an address by the SHA-256 of the name followed by the address, so that a long name costs no
    // more than a short one.
    Table m_pairs;
    Table m_addresses;
    // The addresses a right password came from, with the time of the last one.
    std::map<std::string, SteadyTime> m_rightful;
    // Checks running of addresses that failed before.
    int m_suspectChecks = 0;
};

} // namespace http
