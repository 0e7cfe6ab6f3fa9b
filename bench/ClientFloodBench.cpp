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
// which ends the connection), every tenth round one connection above the address's bound (33 at once), and a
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
#include "HttpBenchSupport.h"

#include "apigateway/AuthTokenStorage.h"
#include "apigateway/UserPermissionsStatic.h"
#include "httpconnector/AuthHttpServer.h"
#include "httpconnector/HtpasswdAuthStorage.h"
#include "httpconnector/OpenFileLimit.h"
#include "httpconnector/WebSocketServer.h"
#include "log/BurstControl.h"
#include "qttypes/Exceptions.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A socket from the address to the port on 127.0.0.1 with 5 s time-outs; -1 when it cannot connect.
int connectFrom(const std::string& address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
    {
        return -1;
    }
    const timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0
        || ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0)
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    for (std::size_t at = 0; at < bytes.size();)
    {
        const ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent <= 0)
        {
            return false;
        }
        at += static_cast<std::size_t>(sent);
    }
    return true;
}

// Reads one answer (its head and a body of its Content-Length) from the connection; its status, none when the
// connection ended first. What follows it stays in `pending`.
std::optional<int> readAnswer(int fd, std::string& pending)
{
    for (;;)
    {
        const std::size_t headEnd = pending.find("\r\n\r\n");
        if (headEnd != std::string::npos)
        {
            std::size_t length = 0;
            std::string head = pending.substr(0, headEnd);
            std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
            const std::size_t field = head.find("content-length:");
            if (field != std::string::npos)
            {
                length = std::stoul(head.substr(field + 15));
            }
            if (pending.size() >= headEnd + 4 + length)
            {
                const int status = pending.size() > 12 ? std::atoi(pending.c_str() + 9) : 0;
                pending.erase(0, headEnd + 4 + length);
                return status;
            }
        }
        char buffer[16384];
        const ssize_t received = ::recv(fd, buffer, sizeof(buffer), 0);
        if (received <= 0)
        {
            return std::nullopt;
        }
        pending.append(buffer, static_cast<std::size_t>(received));
    }
}

std::string basic(const std::string& credentials)
{
    return "Basic " + QByteArray::fromStdString(credentials).toBase64().toStdString();
}

std::string loginRequest(const std::string& authorization, bool close)
{
    return "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization
           + "\r\nContent-Length: 0\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

// One exchange on a connection of its own: the status, 0 when none came.
int once(const std::string& from, int port, const std::string& request)
{
    const int fd = connectFrom(from, port);
    if (fd < 0)
    {
        return 0;
    }
    std::string pending;
    const std::optional<int> status = sendAll(fd, request) ? readAnswer(fd, pending) : std::nullopt;
    ::close(fd);
    return status.value_or(0);
}

// The service's authenticating server over a user file of generated passwords, with the routes the crowd and the
// real events use, and the push server beside it.
struct Service
{
    Service(const QTemporaryDir& folder, const QString& name, const std::string& userLines)
        : userFile(writeUsers(folder, name, userLines))
        , users(userFile)
        , storage(&users, &groups, folder.filePath(name + QStringLiteral("-auth.json")))
        , server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, &storage, &storage)
        , push(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0})
    {
        server.addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("bench/ping"),
                                        http::Permissions{{QStringLiteral("OPERATOR")}}},
                        http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("ok"), true}}; }));
        server.addRoute(http::HttpRoute{http::HttpMethod::POST, QStringLiteral("bench/refuse"),
                                        http::Permissions{{http::Permissions::UNAUTHORIZED}}},
                        http::HttpServer::JsonHandler([](const QJsonObject&) -> QJsonObject {
                            BOOST_THROW_EXCEPTION(exception::http::Exception()
                                                  << exception::http::ResponseStatus(http::HttpCode::BadRequest)
                                                  << exception::http::ResponseMessage("Invalid min_timestamp"));
                        }));
        server.addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("bench/fail"),
                                        http::Permissions{{http::Permissions::UNAUTHORIZED}}},
                        http::HttpServer::NoInputHandler([]() -> QJsonObject {
                            BOOST_THROW_EXCEPTION(exception::http::Exception()
                                                  << exception::http::ResponseStatus(http::HttpCode::InternalServerError)
                                                  << exception::http::ResponseMessage("The database is away"));
                        }));
        server.listen();
        push.listen();
    }

    static QString writeUsers(const QTemporaryDir& folder, const QString& name, const std::string& lines)
    {
        const QString path = folder.filePath(name + QStringLiteral("-passwd.conf"));
        std::ofstream(path.toStdString()) << lines;
        return path;
    }

    QString userFile;
    http::HtpasswdAuthStorage users;
    zef::apigateway::UserPermissionsStatic groups{
        {{QStringLiteral("OPERATOR"), {QStringLiteral("operator"), QStringLiteral("admin")}}}};
    zef::apigateway::AuthTokenStorage storage;
    http::AuthHttpServer server;
    http::WebSocketServer push;
};

struct Login
{
    double seconds = 0;
    int status = 0;
};

Login timedLogin(int port, const std::string& from, const std::string& password)
{
    const Clock::time_point start = Clock::now();
    const int status = once(from, port, loginRequest(basic("operator:" + password), true));
    return {std::chrono::duration<double>(Clock::now() - start).count(), status};
}

void printLogins(const char* name, const std::vector<Login>& logins)
{
    std::vector<double> ms;
    int good = 0;
    for (const Login& login : logins)
    {
        ms.push_back(login.seconds * 1000);
        good += login.status == 200 && login.seconds <= 2.0 ? 1 : 0;
    }
    std::printf("%-34s %d of %zu answered 200 within 2 s; median %.1f ms, worst %.1f ms\n", name, good, logins.size(),
                bench_support::median(ms), ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
}

std::string guesserAddress(int i)
{
    return "127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250);
}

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
        quiet.push_back(timedLogin(port, "127.0.0.1", rightful.password));
    }
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::map<int, long> statuses;
    std::vector<std::thread> crowd;
    for (int i = 0; i < guessers; ++i)
    {
        crowd.emplace_back([&, i] {
            const std::string from = guesserAddress(i);
            const std::string request = loginRequest(basic("operator:guess-" + std::to_string(i)), false);
            std::map<int, long> mine;
            int fd = -1;
            std::string pending;
            Clock::time_point next = Clock::now();
            while (!stop)
            {
                if (fd < 0)
                {
                    fd = connectFrom(from, port);
                    pending.clear();
                }
                const std::optional<int> status =
                    fd >= 0 && sendAll(fd, request) ? readAnswer(fd, pending) : std::nullopt;
                ++mine[status.value_or(0)];
                if (!status && fd >= 0)
                {
                    ::close(fd);
                    fd = -1;
                }
                next += 100ms;
                std::this_thread::sleep_until(next);
            }
            if (fd >= 0)
            {
                ::close(fd);
            }
            const std::lock_guard<std::mutex> lock(mutex);
            for (const auto& [status, count] : mine)
            {
                statuses[status] += count;
            }
        });
    }
    std::vector<Login> during;
    std::vector<Login> after;
    const Clock::time_point begun = Clock::now();
    for (int i = 0; i * 2 < brakeSeconds + afterSeconds; ++i)
    {
        std::this_thread::sleep_until(begun + std::chrono::seconds(2 * i + 1));
        const bool guessing = i * 2 < brakeSeconds;
        if (!guessing && !stop)
        {
            stop = true;
            for (std::thread& thread : crowd)
            {
                thread.join();
            }
        }
        (guessing ? during : after).push_back(timedLogin(port, "127.0.0.1", rightful.password));
    }
    if (!stop)
    {
        stop = true;
        for (std::thread& thread : crowd)
        {
            thread.join();
        }
    }
    printLogins("the operator without the crowd:", quiet);
    printLogins("the operator while guessed:", during);
    printLogins("the operator after:", after);
    long guesses = 0;
    for (const auto& [status, count] : statuses)
    {
        guesses += count;
        std::printf("guesses answered %d: %ld\n", status, count);
    }
    std::printf("guesses: %ld; password checks (406) per address in %d s: %.2f (at most 5 a minute)\n", guesses,
                brakeSeconds, statuses[406] / static_cast<double>(guessers));
}

// Lines in the log file.
long logLines(const std::string& path)
{
    std::ifstream file(path);
    long lines = 0;
    std::string line;
    while (std::getline(file, line))
    {
        ++lines;
    }
    return lines;
}

long linesContaining(const std::string& path, const std::string& text, long from)
{
    std::ifstream file(path);
    long at = 0;
    long found = 0;
    std::string line;
    while (std::getline(file, line))
    {
        found += at++ >= from && line.find(text) != std::string::npos ? 1 : 0;
    }
    return found;
}

const char* const frameHandshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// One round of every refusal kind from the address.
void refusalRound(const std::string& from, int httpPort, int pushPort, int round)
{
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::string pipelined =
        "GET /api/v1/bench/ping HTTP/1.1\r\n" + host + "\r\n" + "GET /api/v1/nothing/here HTTP/1.1\r\n" + host + "\r\n"
        + "POST /api/v1/bench/refuse HTTP/1.1\r\n" + host + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"
        + loginRequest(basic("operator:guess-" + from), false)
        + loginRequest("Bearer " + std::string(40, 'f'), false)
        + "POST /api/v1/bench/refuse HTTP/1.1\r\n" + host
        + "Content-Type: application/json\r\nContent-Length: 999999999\r\n\r\n";
    const int fd = connectFrom(from, httpPort);
    if (fd >= 0)
    {
        std::string pending;
        if (sendAll(fd, pipelined))
        {
            for (int i = 0; i < 6 && readAnswer(fd, pending); ++i)
            {
            }
        }
        ::close(fd);
    }
    if (round % 10 == 0)
    {
        std::vector<int> held;
        for (int i = 0; i < 33; ++i)
        {
            held.push_back(connectFrom(from, httpPort));
        }
        // The last ones are closed by the server at once.
        char byte = 0;
        const timeval shortWait{0, 200000};
        ::setsockopt(held.back(), SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof(shortWait));
        ::recv(held.back(), &byte, 1, 0);
        for (const int socket : held)
        {
            if (socket >= 0)
            {
                ::close(socket);
            }
        }
    }
    // A push client that comes and goes; one that sends an unmasked frame.
    for (const bool fault : {false, true})
    {
        const int push = connectFrom(from, pushPort);
        if (push < 0)
        {
            continue;
        }
        std::string pending;
        if (sendAll(push, frameHandshake) && readAnswer(push, pending) && fault)
        {
            sendAll(push, std::string("\x82\x01x", 3));
            char buffer[256];
            ::recv(push, buffer, sizeof(buffer), 0);
        }
        ::close(push);
    }
}

struct RecordsRun
{
    double seconds = 0;
    long lines = 0;
    long busiest = 0;
    long events = 0;
    long eventsLogged = 0;
    long slips = 0;
    long slipsLogged = 0;
};

RecordsRun refusals(Service& service, const std::string& logPath, int addresses, int seconds, const std::string& password)
{
    const int port = service.server.port();
    const int pushPort = service.push.port();
    std::atomic<bool> stop{false};
    std::vector<std::thread> crowd;
    RecordsRun run;
    // The users' own workstations have got in before.
    for (int i = 0; i < 3; ++i)
    {
        once("127.0.0." + std::to_string(2 + i), port, loginRequest(basic("admin:" + password), true));
    }
    const long startLines = logLines(logPath);
    for (int i = 0; i < addresses; ++i)
    {
        crowd.emplace_back([&, i] {
            const std::string from = guesserAddress(i);
            Clock::time_point next = Clock::now();
            for (int round = 0; !stop; ++round)
            {
                refusalRound(from, port, pushPort, round + i);
                next += 200ms;
                std::this_thread::sleep_until(next);
            }
        });
    }
    std::atomic<long> events{0};
    std::atomic<long> slips{0};
    std::thread real([&] {
        const Clock::time_point begun = Clock::now();
        for (int tick = 0; !stop; ++tick)
        {
            if (tick % 15 == 0)
            {
                once("127.0.0.1", port, "GET /api/v1/bench/fail HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
                ++events;
            }
            if (tick % 20 == 10)
            {
                const std::string from = "127.0.0." + std::to_string(2 + (tick / 20) % 3);
                once(from, port, loginRequest(basic("admin:a-slip"), true));
                once(from, port, loginRequest(basic("admin:" + password), true));
                ++slips;
            }
            std::this_thread::sleep_until(begun + std::chrono::seconds(tick + 1));
        }
    });
    const Clock::time_point begun = Clock::now();
    long last = startLines;
    for (int second = 1; second <= seconds; ++second)
    {
        std::this_thread::sleep_until(begun + std::chrono::seconds(second));
        const long now = logLines(logPath);
        run.busiest = std::max(run.busiest, now - last);
        last = now;
    }
    stop = true;
    for (std::thread& thread : crowd)
    {
        thread.join();
    }
    real.join();
    run.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    run.events = events;
    run.slips = slips;
    run.eventsLogged = linesContaining(logPath, "Request failed: GET /api/v1/bench/fail 500", startLines);
    run.slipsLogged = linesContaining(logPath, "Authentication as admin by password failed", startLines);
    // The real events' own lines: the failure, and per slip its failed check, its refusal (the crowd's own read
    // alike) and the right login's line; the slips' "Authentication request" lines are counted with the crowd's.
    const long realLines = run.eventsLogged + run.slipsLogged * 2
                           + linesContaining(logPath, "Authenticated as admin by password", startLines);
    run.lines = last - startLines - realLines;
    return run;
}

void printRecords(const char* name, const RecordsRun& run)
{
    std::printf("%-40s %.1f lines/s of the clients' records (%ld in %.0f s), busiest second %ld; "
                "service failures logged %ld of %ld, slips %ld of %ld\n",
                name, run.lines / run.seconds, run.lines, run.seconds, run.busiest, run.eventsLogged, run.events,
                run.slipsLogged, run.slips);
}

void records(const QTemporaryDir& folder, int addresses, int seconds, int plainSeconds)
{
    const bench_support::RunUser rightful = bench_support::makeRunUser("operator");
    const bench_support::RunUser admin = bench_support::makeRunUser("admin");
    const std::string logPath = folder.filePath(QStringLiteral("bench.log")).toStdString();
    std::printf("records: %d addresses cause every refusal kind at once, a round every 200 ms each; the service "
                "fails every 15 s and a user slips every 20 s\n",
                addresses);
    RecordsRun plain;
    {
        Service service(folder, QStringLiteral("plain"), rightful.line + admin.line);
        appkit::logger::refusalQuota(service.server.port()).setCeiling(0, 0);
        plain = refusals(service, logPath, addresses, plainSeconds, admin.password);
    }
    RecordsRun ceiling;
    {
        Service service(folder, QStringLiteral("ceiling"), rightful.line + admin.line);
        ceiling = refusals(service, logPath, addresses, seconds, admin.password);
    }
    printRecords("per kind and address alone (baseline):", plain);
    printRecords("with the ceiling:", ceiling);
    std::printf("ratio (ceiling / baseline lines a second): %.3f\n",
                (ceiling.lines / ceiling.seconds) / (plain.lines / plain.seconds));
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
            records(folder, guessers, recordsSeconds, plainSeconds);
        }
    });
}
