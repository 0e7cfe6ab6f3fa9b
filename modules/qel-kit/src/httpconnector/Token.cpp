#include "httpconnector/Token.h"

#include <QByteArray>
#include <QDateTime>
#include <QRandomGenerator>

namespace http {

TokenClock TokenClock::system()
{
    return {[] { return std::chrono::steady_clock::now(); },
            [] { return QDateTime::currentSecsSinceEpoch(); }};
}

qint64 toUnixSeconds(SteadyTime expiry, const TokenClock& clock)
{
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(expiry - clock.steadyNow());
    return clock.unixSecondsNow() + static_cast<qint64>(left.count());
}

SteadyTime fromUnixSeconds(qint64 seconds, const TokenClock& clock)
{
    return clock.steadyNow() + std::chrono::seconds(seconds - clock.unixSecondsNow());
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
