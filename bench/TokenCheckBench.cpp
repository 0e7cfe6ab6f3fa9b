// Latency of access-token checks of the token authority, one due every 100 us as requests would arrive, while
// other workers log in by password, each login writing the token cache to disk, against the same checks with no
// login running. A check that waits for a login's disk write shows here as milliseconds instead of microseconds. The users are a
// fake that answers at once, so that a login costs its cache write only; the cache lies in a temporary
// folder on disk. The log is set up as the service's: a file taking INFO and up.
//
// usage: token_check_bench [--seconds <n>] [--rounds <n>] [--logins <threads>] (2 s, 5 rounds, 4 threads)

#include "BenchSupport.h"
#include "HttpBenchSupport.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

constexpr std::chrono::microseconds checkInterval{100};

struct Latencies
{
    std::vector<double> microseconds;
    long logins = 0;

    double at(double share) const
    {
        if (microseconds.empty())
        {
            return 0;
        }
        std::vector<double> sorted = microseconds;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(share * static_cast<double>(sorted.size())))];
    }
};

// Checks the token for the time, one every checkInterval, with the given number of threads logging in meanwhile.
Latencies measure(zef::apigateway::AuthTokenStorage& storage, const QString& token, int loginThreads,
                  std::chrono::milliseconds duration)
{
    std::atomic<bool> stop{false};
    std::atomic<long> logins{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < loginThreads; ++i)
    {
        workers.emplace_back([&, i] {
            const QString user = QStringLiteral("user%1").arg(i);
            const http::Credentials credentials{user, user + QStringLiteral("-pass")};
            while (!stop.load(std::memory_order_relaxed))
            {
                storage.getTokens(credentials);
                ++logins;
            }
        });
    }
    // Checks fall due at a steady pace, as requests arrive: one that waits makes those due meanwhile late too,
    // and their latency counts from when they fell due.
    Latencies latencies;
    const auto begin = std::chrono::steady_clock::now();
    auto previousEnd = begin;
    for (long k = 0;; ++k)
    {
        const auto due = begin + k * checkInterval;
        if (due >= begin + duration)
        {
            break;
        }
        if (previousEnd < due)
        {
            std::this_thread::sleep_until(due);
        }
        // Late only through the previous check, not through the sleep's own overshoot.
        const auto start = previousEnd > due ? due : std::chrono::steady_clock::now();
        if (storage.validate(token).empty())
        {
            throw std::runtime_error("the token was refused");
        }
        previousEnd = std::chrono::steady_clock::now();
        latencies.microseconds.push_back(std::chrono::duration<double, std::micro>(previousEnd - start).count());
    }
    stop = true;
    for (auto& worker : workers)
    {
        worker.join();
    }
    latencies.logins = logins;
    return latencies;
}

void print(const char* name, const Latencies& latencies, double seconds)
{
    std::printf("  %-24s median %9.2f us  p99 %9.2f us  max %10.2f us  (%zu checks, %.0f logins/s)\n", name,
                latencies.at(0.5), latencies.at(0.99), latencies.at(1.0), latencies.microseconds.size(),
                static_cast<double>(latencies.logins) / seconds);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int seconds = 2;
    int rounds = 5;
    int loginThreads = 4;
    if (!bench_support::readCounts(QCoreApplication::arguments(),
                                   {{"seconds", &seconds}, {"rounds", &rounds}, {"logins", &loginThreads}},
                                   "token_check_bench [--seconds <n>] [--rounds <n>] [--logins <threads>]"))
    {
        return 2;
    }
    return bench_support::runLogged("token_check_bench", [&](const QTemporaryDir& folder) {
        bench_support::BenchAuthority authority(folder);
        zef::apigateway::AuthTokenStorage& storage = authority.storage;
        const QString token =
            storage.getTokens(http::Credentials{QStringLiteral("admin"), QStringLiteral("admin-pass")}).accessToken.value;
        const auto duration = std::chrono::milliseconds(seconds * 1000);
        std::printf("one token check due every 100 us, %d threads logging in meanwhile, cache in %s, %d s per run, %d rounds\n",
                    loginThreads, folder.path().toStdString().c_str(), seconds, rounds);
        measure(storage, token, 0, std::chrono::milliseconds(300));
        std::vector<double> quiet;
        std::vector<double> busy;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round)
        {
            const Latencies alone = measure(storage, token, 0, duration);
            const Latencies during = measure(storage, token, loginThreads, duration);
            std::printf("round %d\n", round + 1);
            print("no login running", alone, seconds);
            print("during logins", during, seconds);
            quiet.push_back(alone.at(0.5));
            busy.push_back(during.at(0.5));
            ratios.push_back(alone.at(0.5) > 0 ? during.at(0.5) / alone.at(0.5) : 0.0);
        }
        std::printf("median of %d rounds (median check latency)\n", rounds);
        std::printf("  %-24s %9.2f us\n", "no login running", bench_support::median(quiet));
        std::printf("  %-24s %9.2f us\n", "during logins", bench_support::median(busy));
        std::printf("  %-24s %9.2f\n", "ratio during / alone", bench_support::median(ratios));
        std::fflush(stdout);
    });
}
