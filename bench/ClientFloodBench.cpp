// What a crowd of loopback addresses can do to the logins and to the log of the service's HTTP server.
//
// First the brake: 250 addresses (127.0.10.1 and up) guess the password of "operator" for 40 s, one guess per
// address every 100 ms on a kept connection, while the rightful operator logs in with the right password from
// 127.0.0.1 every 2 s, during the guessing and for 30 s after it; every login of the operator must be answered 200
// within 2 s. The baseline: the same logins before the crowd. The user file is the service's kind (apr1 hashes of
// a generated password), so that each check costs what it costs in the service.
//
// Then the records: the same addresses cause every refusal kind at once for 90 s, each round of an address (every
// 200 ms) a request without a token (401), one for a path nothing serves (404), one its handler refuses (400), a
// wrong password and a wrong refresh token (406, then 429 once the address is held), a body above the bound (413,
// which ends the connection), bodies in transfer codings not supported (501), a request line and a header line
// too long (414, 431), an unknown version (400), every tenth round one connection above the address's bound (33 at once), and a
// push client that comes and goes and one that breaks the protocol; meanwhile the real events: every 15 s the
// service's own failure (a handler that answers 500, as a database outage does) and every 20 s a wrong password of
// "admin" from one of three addresses that admin logged in from before, then the right one (the crowd guesses
// "operator"). The log is the service's kind (a file taking INFO and
// up); the lines of the clients' records a second on average over the run, and in the busiest second, must stay
// at most 20, every real event in the log. The baseline: the same crowd with the HTTP server's ceiling off (the
// quota's rules per kind and address alone), for 20 s.
//
// usage: client_flood_bench [--guessers <n>] [--brake-seconds <n>] [--after-seconds <n>] [--records-seconds <n>]
//        [--plain-seconds <n>] [--skip-brake 1] [--skip-records 1]
//        (250 addresses, 40 s of guessing and 30 s after, 90 s of refusals, 20 s without the ceiling)

#include "BenchSupport.h"
#include "CrowdSupport.h"
#include "HttpBenchSupport.h"

#include "httpconnector/OpenFileLimit.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace bench_crowd;

void brake(const QTemporaryDir& folder, int guessers, int brakeSeconds, int afterSeconds)
{
    const bench_support::RunUser rightful = bench_support::makeRunUser("operator");
    Service service(folder, QStringLiteral("brake"), rightful.line);
    const int port = service.server.port();
    std::printf("brake: %d addresses guess the password of \"operator\" for %d s, one guess each every 100 ms;\n"
                "the operator logs in with the right password from 127.0.0.1 every 2 s, during and %d s after\n",
                guessers, brakeSeconds, afterSeconds);
    std::vector<Login> quiet;
    for (int i = 0; i < 10; ++i)
    {
        quiet.push_back(timedLogin(port, "127.0.0.1", "operator", rightful.password));
    }
    Guessers crowd(port, guessers, "operator");
    std::map<int, long> statuses;
    bool stopped = false;
    std::vector<Login> during;
    std::vector<Login> after;
    const Clock::time_point begun = Clock::now();
    for (int i = 0; i * 2 < brakeSeconds + afterSeconds; ++i)
    {
        std::this_thread::sleep_until(begun + std::chrono::seconds(2 * i + 1));
        const bool guessing = i * 2 < brakeSeconds;
        if (!guessing && !stopped)
        {
            statuses = crowd.stop();
            stopped = true;
        }
        (guessing ? during : after).push_back(timedLogin(port, "127.0.0.1", "operator", rightful.password));
    }
    if (!stopped)
    {
        statuses = crowd.stop();
    }
    printLogins("the operator without the crowd:", quiet, 2);
    printLogins("the operator while guessed:", during, 2);
    printLogins("the operator after:", after, 2);
    long guesses = 0;
    for (const auto& [status, count] : statuses)
    {
        guesses += count;
        std::printf("guesses answered %d: %ld\n", status, count);
    }
    std::printf("guesses: %ld; password checks (406) per address in %d s: %.2f (at most 5 a minute)\n", guesses,
                brakeSeconds, statuses[406] / static_cast<double>(guessers));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int guessers = 250;
    int brakeSeconds = 40;
    int afterSeconds = 30;
    int recordsSeconds = 90;
    int plainSeconds = 20;
    int skipBrake = 0;
    int skipRecords = 0;
    if (!bench_support::readCounts(QCoreApplication::arguments(),
                                   {{"guessers", &guessers},
                                    {"brake-seconds", &brakeSeconds},
                                    {"after-seconds", &afterSeconds},
                                    {"records-seconds", &recordsSeconds},
                                    {"plain-seconds", &plainSeconds},
                                    {"skip-brake", &skipBrake},
                                    {"skip-records", &skipRecords}},
                                   "client_flood_bench [--guessers <n>] [--brake-seconds <n>] [--after-seconds <n>] "
                                   "[--records-seconds <n>] [--plain-seconds <n>] [--skip-brake 1] [--skip-records 1]"))
    {
        return 2;
    }
    guessers = std::min(guessers, 1000);
    return bench_support::runLogged("client_flood_bench", [&](const QTemporaryDir& folder) {
        http::raiseOpenFileLimit();
        if (skipBrake == 0)
        {
            brake(folder, guessers, brakeSeconds, afterSeconds);
        }
        if (skipRecords == 0)
        {
            bench_crowd::records(folder, guessers, recordsSeconds, plainSeconds);
        }
    });
}
