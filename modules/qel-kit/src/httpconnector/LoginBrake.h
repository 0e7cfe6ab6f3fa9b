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
// A try counts as a failure from the moment it is let through, before its password is checked, so that a
// burst of simultaneous logins gets no more checks than the bound; a try that turns out right, or that
// could not be checked, is taken back.
class LoginBrake
{
public:
    using Clock = std::function<SteadyTime()>;

    static constexpr int maxFailures = 5;
    static constexpr std::chrono::seconds window{60};
    static constexpr std::chrono::seconds lockTime{60};
    // Names and addresses kept at most; beyond, those whose failures are over go first, then the stalest.
    static constexpr std::size_t maxKept = 10000;

    // One login let through the brake. Its outcome is told by failed() or succeeded(); one told neither
    // (the password could not be checked) is taken back when it goes.
    class Try
    {
    public:
        Try(const Try&) = delete;
        Try& operator=(const Try&) = delete;
        Try(Try&& other) noexcept;
        Try& operator=(Try&&) = delete;
        ~Try();

        // How long logins as this user or from this address stay refused; zero when this try was let through.
        std::chrono::seconds lockedFor() const { return m_lockedFor; }
        // A wrong password: the try stays counted; the one that locked a name or an address logs it once,
        // at WARNING.
        void failed();
        // A right password: the user's failures are forgotten, this try no longer counts for the address.
        void succeeded();

    private:
        friend class LoginBrake;
        Try(LoginBrake* brake, QByteArray user, QString shownUser, std::string address, std::chrono::seconds lockedFor,
            SteadyTime at, bool locksUser, bool locksAddress);

        LoginBrake* m_brake;
        QByteArray m_user;
        QString m_shownUser;
        std::string m_address;
        std::chrono::seconds m_lockedFor;
        SteadyTime m_at;
        bool m_locksUser;
        bool m_locksAddress;
        bool m_told = false;
    };

    explicit LoginBrake(Clock now = &std::chrono::steady_clock::now);

    // A login as this user from this address: refused (lockedFor() above zero) while either is locked, else
    // let through and counted as a failure until its outcome is told.
    Try begin(const QString& user, const std::string& address);

private:
    struct Failures
    {
        std::deque<SteadyTime> times;
        SteadyTime lockedUntil{};
    };
    using Table = std::map<QByteArray, Failures>;

    // Under m_mutex.
    static std::chrono::seconds lockedFor(const Table& table, const QByteArray& key, SteadyTime now);
    // Under m_mutex; true when this try locks the key.
    bool count(Table& table, const QByteArray& key, SteadyTime now);
    // Under m_mutex: the try made at `at` no longer counts, nor the lock it brought.
    static void takeBack(Table& table, const QByteArray& key, SteadyTime at, bool lockedByIt);
    // Under m_mutex: whether the lock the try made at `at` still holds.
    static bool stillLockedBy(const Table& table, const QByteArray& key, SteadyTime at);

    Clock m_now;
    std::mutex m_mutex;
    // Users by the SHA-256 of their name, so that a long name costs no more than a short one.
    Table m_users;
    Table m_addresses;
};

} // namespace http
