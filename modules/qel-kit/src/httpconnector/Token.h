#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>

namespace http {

using SteadyTime = std::chrono::steady_clock::time_point;

// The clocks a token's expiry is read against. Expiries live on the steady clock; their stored
// form is wall-clock Unix seconds, since a steady reading means nothing after a restart.
struct TokenClock
{
    std::function<SteadyTime()> steadyNow;
    // Read finer than a second: two whole-second readings of the two clocks would put one expiry a second
    // apart in two answers.
    std::function<std::chrono::system_clock::time_point()> wallNow;

    static TokenClock system();
};

// Whole Unix seconds of a steady expiry, and back; a fraction of a second is lost.
qint64 toUnixSeconds(SteadyTime expiry, const TokenClock& clock);
SteadyTime fromUnixSeconds(qint64 seconds, const TokenClock& clock);

// A bearer token; valid while the steady clock reads less than the expiry.
struct Token
{
    QString value;
    SteadyTime expiry{};

    // 160 bits from the operating system's random source, as 40 lower-case hexadecimal characters.
    static Token generate(std::chrono::seconds lifetime);
    static Token generate(std::chrono::seconds lifetime, SteadyTime now);
};

bool testToken(const Token& token);
bool testToken(const Token& token, SteadyTime now);
void resetToken(Token& token);

bool operator==(const Token& left, const Token& right);
bool operator!=(const Token& left, const Token& right);

} // namespace http
