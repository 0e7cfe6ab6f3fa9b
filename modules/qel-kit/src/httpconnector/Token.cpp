/*
 * Makes bearer tokens, tests and expires them, and carries an expiry between the steady clock and
 * Unix seconds. Both conversions go through the time left, taken on one clock and added to the
 * other's present reading. Validity is judged on the steady clock alone, so setting the wall clock
 * does not change a token already in memory.
 */
#include "httpconnector/Token.h"

#include <QByteArray>
#include <QRandomGenerator>

namespace http {

TokenClock TokenClock::system()
{
    return {[] { return std::chrono::steady_clock::now(); }, [] { return std::chrono::system_clock::now(); }};
}

qint64 toUnixSeconds(SteadyTime expiry, const TokenClock& clock)
{
    const auto left = expiry - clock.steadyNow();
    const auto wall = clock.wallNow().time_since_epoch() + std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
    // With 90.5 s left at wall time 1000.2 s, the sum 1090.7 is stored as 1090: rounding down
    // never lengthens a token's life.
    return std::chrono::floor<std::chrono::seconds>(wall).count();
}

SteadyTime fromUnixSeconds(qint64 seconds, const TokenClock& clock)
{
    const auto fromNow = std::chrono::seconds(seconds) - clock.wallNow().time_since_epoch();
    // A stored time already past gives a negative offset, so the expiry lies behind now and
    // testToken rejects it.
    return clock.steadyNow() + std::chrono::duration_cast<SteadyTime::duration>(fromNow);
}

Token Token::generate(std::chrono::seconds lifetime)
{
    return generate(lifetime, std::chrono::steady_clock::now());
}

Token Token::generate(std::chrono::seconds lifetime, SteadyTime now)
{
    quint32 words[5];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char*>(words), sizeof(words));
    return {QString::fromLatin1(bytes.toHex()), now + lifetime};
}

bool testToken(const Token& token)
{
    return testToken(token, std::chrono::steady_clock::now());
}

bool testToken(const Token& token, SteadyTime now)
{
    return now < token.expiry;
}

void resetToken(Token& token)
{
    // The test is a strict less-than, so an expiry equal to now already fails.
    token.expiry = std::chrono::steady_clock::now();
    token.value.clear();
}

bool operator==(const Token& left, const Token& right)
{
    return left.expiry == right.expiry && left.value == right.value;
}

bool operator!=(const Token& left, const Token& right)
{
    return !(left == right);
}

} // namespace http
