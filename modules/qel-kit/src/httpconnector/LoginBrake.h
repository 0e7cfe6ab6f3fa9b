#pragma once

#include "httpconnector/Token.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace http {

// Failed password logins, counted per user name and per client address. After maxFailures failures of one
// of them within window, its logins are refused for lockTime without a password check; then it starts
// afresh. Other names and addresses are not slowed. Safe from every HTTP worker at once.
class LoginBrake
{
public:
    using Clock = std::function<SteadyTime()>;

    static constexpr int maxFailures = 5;
    static constexpr std::chrono::seconds window{60};
    static constexpr std::chrono::seconds lockTime{60};
    // Names and addresses kept at most; beyond, those whose failures are over go first, then the stalest.
    static constexpr std::size_t maxKept = 10000;

    explicit LoginBrake(Clock now = &std::chrono::steady_clock::now);

    // How long logins as this user or from this address stay refused; zero when they may be tried.
    std::chrono::seconds lockedFor(const QString& user, const std::string& address);
    // A wrong password; the failure that locks a name or an address is logged once, at WARNING.
    void failed(const QString& user, const std::string& address);
    // A right password: the user's failures are forgotten, the address's stay.
    void succeeded(const QString& user);

private:
    struct Failures
    {
        std::deque<SteadyTime> times;
        SteadyTime lockedUntil{};
    };
    using Table = std::map<QByteArray, Failures>;

    // Under m_mutex.
    std::chrono::seconds lockedFor(const Table& table, const QByteArray& key, SteadyTime now) const;
    // Under m_mutex; true when this failure locks the key.
    bool count(Table& table, const QByteArray& key, SteadyTime now);

    Clock m_now;
    std::mutex m_mutex;
    // Users by the SHA-256 of their name, so that a long name costs no more than a short one.
    Table m_users;
    Table m_addresses;
};

} // namespace http
