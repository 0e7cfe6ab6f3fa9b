// The answer time of one normal call while another address attacks the service's HTTP server, against the
// same call without the attack. The normal call opens a connection from 127.0.0.1 and sends an authenticated
// GET; the attack holds 500 half-sent requests and 2,000 idle connections from 127.0.0.2 and opens each again
// as soon as the server closes it. The server is the service's authenticating server with its default
// limits; the log is set up as the service's (a file taking INFO and up).
//
// Then the slow senders: 16 addresses (127.0.0.10 and up) each hold as many connections as the server lets
// one address hold, half of them sending a request head and half a login body of 1,000,000 bytes, one byte
// every 2 s, each opened again when the server ends it. Every second, from 127.0.0.1, an authenticated
// get_version and an admin login on connections of their own must be answered within 1 s; their times are
// set beside the same calls without the attack, and the process's resident memory is watched.
//
// Then the readers that never read: 128 connections from 4 addresses (127.0.0.30 and up) ask for a 32 MiB
// file under /hls and never read the answer, each opened again every 21 s; meanwhile the probes run every
// second as above and a viewer reads a 12 MB segment at 300 KB/s. The same runs against a plain cpp-httplib
// server serving the folder with the library's own mount (its thread pool, a login and a get_version handler),
// the baseline, and the process's resident memory is watched for each.
//
// usage: http_attack_bench [--calls <n>] [--rounds <n>] [--half-sent <n>] [--idle <n>] [--slow-seconds <n>]
//        [--addresses <n>] [--stall-seconds <n>] [--stalled <n>] (20 calls, 3 rounds, 500 half-sent, 2000 idle,
//        60 s of 16 slow addresses, 60 s of 128 stalled readers); the medians are printed last.

#include "BenchSupport.h"
#include "HttpBenchSupport.h"

#include "httpconnector/AuthHttpServer.h"
#include "httpconnector/Httplib.h"
#include "httpconnector/OpenFileLimit.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const char* const methodPath = "/api/v1/bench/ping";

// Binds the socket to the address and connects it to the server's port on 127.0.0.1; false when either fails.
bool connectFrom(int socket, const char* address, int port)
{
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    return ::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0
        && ::connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0;
}

// Ends the thread that drives the connections, then closes those still open.
template <typename Slot>
void stopAndClose(std::atomic<bool>& stop, std::thread& thread, const std::vector<Slot>& connections)
{
    stop = true;
    thread.join();
    for (const Slot& slot : connections)
    {
        if (slot.socket >= 0)
        {
            ::close(slot.socket);
        }
    }
}

// Connections from 127.0.0.2 that never finish a request: some have sent the start of a head, the others
// nothing. Each is opened again as soon as the server ends it.
class Attack
{
public:
    Attack(int port, int halfSent, int idle)
        : m_port(port)
        , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    {
        if (m_epoll < 0)
        {
            throw std::runtime_error("no epoll");
        }
        m_slots.resize(static_cast<std::size_t>(halfSent + idle));
        for (std::size_t i = 0; i < m_slots.size(); ++i)
        {
            m_slots[i].halfSent = i < static_cast<std::size_t>(halfSent);
            open(i);
        }
        m_thread = std::thread([this] { run(); });
    }

    ~Attack()
    {
        stopAndClose(m_stop, m_thread, m_slots);
        ::close(m_epoll);
    }

    Attack(const Attack&) = delete;
    Attack& operator=(const Attack&) = delete;

    // Connections established and not ended by the server.
    long open() const
    {
        return m_open.load();
    }

    // Connections the server ended (or refused), each opened again.
    long reopened() const
    {
        return m_reopened.load();
    }

private:
    struct Slot
    {
        int socket = -1;
        bool halfSent = false;
        bool established = false;
    };

    void open(std::size_t index)
    {
        Slot& slot = m_slots[index];
        slot.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        slot.established = false;
        if (slot.socket < 0)
        {
            throw std::runtime_error("no socket for the attack: raise the open file limit");
        }
        const int on = 1;
        // The port is chosen at connect, with the destination known: thousands of connections need no more.
        ::setsockopt(slot.socket, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(m_port));
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        ::bind(slot.socket, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        ::connect(slot.socket, reinterpret_cast<sockaddr*>(&server), sizeof(server));
        epoll_event event{};
        event.events = EPOLLOUT | EPOLLIN | EPOLLRDHUP;
        event.data.u64 = index;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, slot.socket, &event);
    }

    void ended(std::size_t index)
    {
        Slot& slot = m_slots[index];
        if (slot.established)
        {
            --m_open;
        }
        ::close(slot.socket);
        ++m_reopened;
        open(index);
    }

    void run()
    {
        const std::string head = "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                 "X-Padding: ";
        std::vector<epoll_event> events(1024);
        char buffer[4096];
        while (!m_stop.load())
        {
            const int ready = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 100);
            for (int i = 0; i < ready; ++i)
            {
                const std::size_t index = events[static_cast<std::size_t>(i)].data.u64;
                const uint32_t what = events[static_cast<std::size_t>(i)].events;
                Slot& slot = m_slots[index];
                if ((what & (EPOLLERR | EPOLLHUP | EPOLLRDHUP | EPOLLIN)) != 0)
                {
                    // An answer, an end or a refusal: whatever the server sends ends the connection here.
                    while (::recv(slot.socket, buffer, sizeof(buffer), 0) > 0)
                    {
                    }
                    ended(index);
                    continue;
                }
                if ((what & EPOLLOUT) != 0 && !slot.established)
                {
                    slot.established = true;
                    ++m_open;
                    if (slot.halfSent)
                    {
                        ::send(slot.socket, head.data(), head.size(), MSG_NOSIGNAL);
                    }
                    epoll_event event{};
                    event.events = EPOLLIN | EPOLLRDHUP;
                    event.data.u64 = index;
                    ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, slot.socket, &event);
                }
            }
        }
    }

    int m_port;
    int m_epoll;
    std::vector<Slot> m_slots;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_open{0};
    std::atomic<long> m_reopened{0};
    std::thread m_thread;
};

struct Times
{
    std::vector<double> milliseconds;
    int failures = 0;

    double median() const
    {
        return bench_support::median(milliseconds);
    }

    double max() const
    {
        return milliseconds.empty() ? 0 : *std::max_element(milliseconds.begin(), milliseconds.end());
    }
};

// Each call on a connection of its own, one after the other.
Times call(int port, const std::string& token, int calls)
{
    const httplib::Headers headers{{"Authorization", "Bearer " + token}};
    Times times;
    for (int i = 0; i < calls; ++i)
    {
        const Clock::time_point start = Clock::now();
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(10s);
        client.set_read_timeout(10s);
        const auto result = client.Get(methodPath, headers);
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (result && result->status == 200)
        {
            times.milliseconds.push_back(took);
        }
        else
        {
            ++times.failures;
        }
    }
    return times;
}

void print(const char* name, const Times& times);

// Connections from many addresses that send a request head or a body one byte every 2 s, each opened
// again at the next tick when the server ends it.
class SlowAttack
{
public:
    SlowAttack(int port, int addresses, int perAddress)
        : m_port(port)
    {
        for (int a = 0; a < addresses; ++a)
        {
            for (int c = 0; c < perAddress; ++c)
            {
                Slot slot;
                slot.address = "127.0.0." + std::to_string(10 + a);
                slot.body = c % 2 == 1;
                m_slots.push_back(slot);
            }
        }
        m_thread = std::thread([this] { run(); });
    }

    ~SlowAttack()
    {
        stopAndClose(m_stop, m_thread, m_slots);
    }

    SlowAttack(const SlowAttack&) = delete;
    SlowAttack& operator=(const SlowAttack&) = delete;

    long open() const
    {
        return m_open.load();
    }

    // Connections the server ended, of those sending a head and of those sending a body.
    long endedHeads() const
    {
        return m_endedHeads.load();
    }

    long endedBodies() const
    {
        return m_endedBodies.load();
    }

private:
    struct Slot
    {
        std::string address;
        bool body = false;
        int socket = -1;
        std::size_t sent = 0;
        Clock::time_point next{};
    };

    void open(Slot& slot, Clock::time_point now)
    {
        slot.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(slot.socket, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
        if (!connectFrom(slot.socket, slot.address.c_str(), m_port))
        {
            ::close(slot.socket);
            slot.socket = -1;
            return;
        }
        slot.sent = 0;
        if (slot.body)
        {
            const std::string head = "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                     "application/json\r\nContent-Length: 1000000\r\n\r\n";
            ::send(slot.socket, head.data(), head.size(), MSG_NOSIGNAL);
        }
        slot.next = now + 2s;
        ++m_open;
    }

    void ended(Slot& slot)
    {
        ::close(slot.socket);
        slot.socket = -1;
        --m_open;
        ++(slot.body ? m_endedBodies : m_endedHeads);
    }

    void run()
    {
        const std::string head = "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";
        char buffer[4096];
        while (!m_stop.load())
        {
            const Clock::time_point now = Clock::now();
            for (Slot& slot : m_slots)
            {
                if (slot.socket < 0)
                {
                    open(slot, now);
                    continue;
                }
                pollfd readable{slot.socket, POLLIN, 0};
                if (::poll(&readable, 1, 0) == 1)
                {
                    // An answer (408) or an end: either ends the connection here.
                    while (::recv(slot.socket, buffer, sizeof(buffer), MSG_DONTWAIT) > 0)
                    {
                    }
                    ended(slot);
                    open(slot, now);
                    continue;
                }
                if (now >= slot.next)
                {
                    const char byte = slot.body ? ' ' : (slot.sent < head.size() ? head[slot.sent] : 'a');
                    if (::send(slot.socket, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                    {
                        ++slot.sent;
                    }
                    slot.next = now + 2s;
                }
            }
            std::this_thread::sleep_for(100ms);
        }
    }

    int m_port;
    std::vector<Slot> m_slots;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_open{0};
    std::atomic<long> m_endedHeads{0};
    std::atomic<long> m_endedBodies{0};
    std::thread m_thread;
};

// One authenticated get_version and one admin login, each on a connection of its own.
struct Probe
{
    double version = -1;
    double login = -1;
};

// A login takes the place of the user's earlier token pair: get_version goes with the token of the login
// before it.
Probe probe(int port, std::string& token)
{
    Probe times;
    {
        const Clock::time_point start = Clock::now();
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(5s);
        client.set_read_timeout(5s);
        client.set_basic_auth("admin", "admin-pass");
        const auto result = client.Post("/api/v1/login");
        if (result && result->status == 200)
        {
            times.login = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            token = bench_support::accessTokenOf(result->body);
        }
    }
    {
        const Clock::time_point start = Clock::now();
        httplib::Client client("127.0.0.1", port);
        client.set_connection_timeout(5s);
        client.set_read_timeout(5s);
        const auto result = client.Get("/api/v1/get_version", httplib::Headers{{"Authorization", "Bearer " + token}});
        if (result && result->status == 200)
        {
            times.version = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
    }
    return times;
}

// Probes once a second for the given seconds; a probe without an answer counts as failed.
struct ProbeRun
{
    Times version;
    Times login;
    int late = 0; // answered after 1 s, or not at all
};

ProbeRun probeEverySecond(int port, std::string token, int seconds, const std::function<void()>& watch)
{
    ProbeRun run;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < seconds; ++i)
    {
        const Probe times = probe(port, token);
        for (const auto& [took, into] : {std::pair(times.version, &run.version), std::pair(times.login, &run.login)})
        {
            if (took < 0)
            {
                ++into->failures;
            }
            else
            {
                into->milliseconds.push_back(took);
            }
            run.late += took < 0 || took > 1000 ? 1 : 0;
        }
        watch();
        std::this_thread::sleep_until(start + std::chrono::seconds(i + 1));
    }
    return run;
}

void print(const char* name, const Times& times)
{
    std::printf("  %-26s median %8.2f ms  max %8.2f ms  (%zu answered, %d failed)\n", name, times.median(), times.max(),
                times.milliseconds.size(), times.failures);
}


// Connections from a few addresses that ask for a file and never read the answer; each is opened again
// every reopen period, as a client that gives up and tries again.
class StalledReaders
{
public:
    StalledReaders(int port, int addresses, int connections, std::string request, std::chrono::seconds reopen)
        : m_port(port)
        , m_request(std::move(request))
        , m_reopen(reopen)
    {
        for (int i = 0; i < connections; ++i)
        {
            m_slots.push_back({"127.0.0." + std::to_string(30 + i % addresses), -1, {}});
        }
        m_thread = std::thread([this] { run(); });
    }

    ~StalledReaders()
    {
        stopAndClose(m_stop, m_thread, m_slots);
    }

    StalledReaders(const StalledReaders&) = delete;
    StalledReaders& operator=(const StalledReaders&) = delete;

    long opened() const
    {
        return m_opened.load();
    }

private:
    struct Slot
    {
        std::string address;
        int socket = -1;
        Clock::time_point openedAt{};
    };

    void open(Slot& slot, Clock::time_point now)
    {
        slot.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(slot.socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        if (!connectFrom(slot.socket, slot.address.c_str(), m_port))
        {
            ::close(slot.socket);
            slot.socket = -1;
            return;
        }
        ::send(slot.socket, m_request.data(), m_request.size(), MSG_NOSIGNAL);
        slot.openedAt = now;
        ++m_opened;
    }

    void run()
    {
        // Spread over the period, so that the reopenings do not all come at once.
        const auto step = m_reopen / static_cast<int>(std::max<std::size_t>(1, m_slots.size()));
        const Clock::time_point start = Clock::now();
        for (std::size_t i = 0; i < m_slots.size(); ++i)
        {
            m_slots[i].openedAt = start - m_reopen + step * static_cast<int>(i);
        }
        while (!m_stop.load())
        {
            const Clock::time_point now = Clock::now();
            for (Slot& slot : m_slots)
            {
                if (now - slot.openedAt >= m_reopen)
                {
                    if (slot.socket >= 0)
                    {
                        ::close(slot.socket);
                        slot.socket = -1;
                    }
                    open(slot, now);
                }
            }
            std::this_thread::sleep_for(50ms);
        }
    }

    int m_port;
    std::string m_request;
    std::chrono::seconds m_reopen;
    std::vector<Slot> m_slots;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_opened{0};
    std::thread m_thread;
};

// Reads one answer at a steady rate, as a player on a slow link; the body bytes it got and whether they
// were the whole answer.
struct ViewerResult
{
    std::size_t body = 0;
    std::size_t expected = 0;
};

ViewerResult viewAtRate(int port, const std::string& path, double bytesPerSecond, std::chrono::seconds within)
{
    ViewerResult result;
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 64 * 1024;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0)
    {
        ::close(sock);
        return result;
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    std::string taken;
    std::size_t headEnd = std::string::npos;
    const Clock::time_point start = Clock::now();
    char buffer[16 * 1024];
    while (Clock::now() - start < within)
    {
        // Never ahead of the rate.
        const double allowed = bytesPerSecond * std::chrono::duration<double>(Clock::now() - start).count();
        if (static_cast<double>(taken.size()) > allowed)
        {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        pollfd readable{sock, POLLIN, 0};
        if (::poll(&readable, 1, 1000) != 1)
        {
            continue;
        }
        const ssize_t received = ::recv(sock, buffer, sizeof(buffer), 0);
        if (received <= 0)
        {
            break;
        }
        taken.append(buffer, static_cast<std::size_t>(received));
        if (headEnd == std::string::npos && (headEnd = taken.find("\r\n\r\n")) != std::string::npos)
        {
            const std::size_t at = taken.find("Content-Length: ");
            result.expected = at < headEnd ? std::stoul(taken.substr(at + 16)) : 0;
        }
        if (headEnd != std::string::npos && taken.size() - headEnd - 4 >= result.expected)
        {
            break;
        }
    }
    ::close(sock);
    result.body = headEnd == std::string::npos ? 0 : taken.size() - headEnd - 4;
    return result;
}

// The stalled readers and the viewer against one server, with the probes every second.
void stallRun(const char* name, int port, const std::string& token, int seconds, int stalled)
{
    const double before = bench_support::residentMiB();
    double most = before;
    ViewerResult viewed;
    ProbeRun run;
    long opened = 0;
    {
        StalledReaders readers(port, 4, stalled, "GET /hls/large.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 21s);
        std::thread viewer([&] { viewed = viewAtRate(port, "/hls/segment.ts", 300e3, std::chrono::seconds(seconds + 30)); });
        run = probeEverySecond(port, token, seconds, [&] { most = std::max(most, bench_support::residentMiB()); });
        viewer.join();
        opened = readers.opened();
    }
    std::printf("%s\n", name);
    print("get_version", run.version);
    print("login", run.login);
    std::printf("  %-26s %d of %d calls late (over 1 s) or unanswered; %ld stalled connections opened\n", "stalled",
                run.late, 2 * seconds, opened);
    std::printf("  %-26s %zu of %zu bytes at 300 KB/s%s\n", "viewer", viewed.body, viewed.expected,
                viewed.expected > 0 && viewed.body == viewed.expected ? " (whole)" : " (cut)");
    std::printf("  %-26s %.1f MiB before, %.1f MiB at most (+%.1f MiB)\n", "resident memory", before, most,
                most - before);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int calls = 20;
    int rounds = 3;
    int halfSent = 500;
    int idle = 2000;
    int slowSeconds = 60;
    int addresses = 16;
    int stallSeconds = 60;
    int stalled = 128;
    if (!bench_support::readCounts(QCoreApplication::arguments(),
                                   {{"calls", &calls},
                                    {"rounds", &rounds},
                                    {"half-sent", &halfSent},
                                    {"idle", &idle},
                                    {"slow-seconds", &slowSeconds},
                                    {"addresses", &addresses},
                                    {"stall-seconds", &stallSeconds},
                                    {"stalled", &stalled}},
                                   "http_attack_bench [--calls <n>] [--rounds <n>] [--half-sent <n>] [--idle <n>] "
                                   "[--slow-seconds <n>] [--addresses <n>] [--stall-seconds <n>] [--stalled <n>]"))
    {
        return 2;
    }
    return bench_support::runLogged("http_attack_bench", [&](const QTemporaryDir& folder) {
        // The attack's own sockets count against this process's limit too.
        http::raiseOpenFileLimit();
        bench_support::BenchAuthority authority(folder);
        zef::apigateway::AuthTokenStorage& storage = authority.storage;
        http::AuthHttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, &storage, &storage);
        server.addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("bench/ping"),
                                        http::Permissions{{QStringLiteral("ADMIN")}}},
                        http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("pong"), true}}; }));
        server.addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("get_version"),
                                        http::Permissions{{QStringLiteral("ADMIN")}}},
                        http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("version"), "1.0"}}; }));
        // The served files: one never read by the stalled readers, one segment for the viewer.
        const std::string files = folder.filePath(QStringLiteral("hls")).toStdString();
        std::filesystem::create_directories(files);
        for (const auto& [file, size] : {std::pair("large.ts", 32u << 20), std::pair("segment.ts", 12000000u)})
        {
            std::ofstream(files + "/" + file, std::ios::binary) << std::string(size, 'x');
        }
        server.addMountPoint("/hls", files);
        server.addFileType("ts", "video/mp2t");
        server.listen();
        const std::string token = bench_support::login(server.port(), "admin", "admin-pass");
        const http::HttpServerLimits limits = server.limits();
        std::printf("GET %s on a new connection from 127.0.0.1, %d calls per run, %d rounds\n", methodPath, calls,
                    rounds);
        std::printf("attack from 127.0.0.2: %d half-sent requests and %d idle connections, each reopened when ended\n",
                    halfSent, idle);
        std::printf("server: %zu workers, %zu connections per address, head within %lld ms, keep-alive %lld ms\n",
                    limits.workers, limits.maxConnectionsPerAddress,
                    static_cast<long long>(limits.headTimeout.count()),
                    static_cast<long long>(limits.keepAliveTimeout.count()));
        call(server.port(), token, 3);
        std::vector<double> quiet;
        std::vector<double> attacked;
        std::vector<double> worst;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round)
        {
            const Times without = call(server.port(), token, calls);
            Times with;
            long open = 0;
            double reopenedPerSecond = 0;
            {
                Attack attack(server.port(), halfSent, idle);
                // Until every attacking connection has been taken or refused at least once.
                const Clock::time_point start = Clock::now();
                while (attack.reopened() < halfSent + idle && Clock::now() - start < 10s)
                {
                    std::this_thread::sleep_for(10ms);
                }
                // How hard it presses, over a second.
                const long before = attack.reopened();
                std::this_thread::sleep_for(1s);
                reopenedPerSecond = static_cast<double>(attack.reopened() - before);
                with = call(server.port(), token, calls);
                open = attack.open();
            }
            std::printf("round %d\n", round + 1);
            print("without attack", without);
            print("under attack", with);
            std::printf("  %-26s %ld connections open, %.0f reopened per second\n", "attack", open, reopenedPerSecond);
            quiet.push_back(without.median());
            attacked.push_back(with.median());
            worst.push_back(with.max());
            ratios.push_back(without.median() > 0 ? with.median() / without.median() : 0.0);
            // The server sees the attack's connections end before the next round's quiet calls.
            std::this_thread::sleep_for(2s);
        }
        std::printf("median of %d rounds\n", rounds);
        std::printf("  %-26s %8.2f ms\n", "without attack", bench_support::median(quiet));
        std::printf("  %-26s %8.2f ms (worst call %.2f ms)\n", "under attack", bench_support::median(attacked),
                    *std::max_element(worst.begin(), worst.end()));
        std::printf("  %-26s %8.2f\n", "ratio attack / quiet", bench_support::median(ratios));
        std::fflush(stdout);

        const int perAddress = static_cast<int>(limits.maxConnectionsPerAddress);
        std::printf("slow senders: %d addresses x %d connections, one byte every 2 s (head, or a login body of "
                    "1000000 bytes); body within %lld ms, answer within %lld ms\n",
                    addresses, perAddress, static_cast<long long>(limits.bodyTimeout.count()),
                    static_cast<long long>(limits.answerTimeout.count()));
        const int quietSeconds = std::min(10, slowSeconds);
        const ProbeRun quietRun = probeEverySecond(server.port(), token, quietSeconds, [] {});
        const double before = bench_support::residentMiB();
        double most = before;
        ProbeRun slowRun;
        std::vector<double> held;
        long endedHeads = 0;
        long endedBodies = 0;
        {
            SlowAttack attack(server.port(), addresses, perAddress);
            bench_support::waitFor([&] { return attack.open() >= static_cast<long>(addresses) * perAddress; }, 10000);
            slowRun = probeEverySecond(server.port(), token, slowSeconds, [&] {
                most = std::max(most, bench_support::residentMiB());
                held.push_back(static_cast<double>(attack.open()));
            });
            endedHeads = attack.endedHeads();
            endedBodies = attack.endedBodies();
        }
        std::printf("  %-26s %.0f connections held (median of the seconds, least %.0f); the server ended %ld "
                    "heads and %ld bodies, each opened again\n",
                    "attack", bench_support::median(held), *std::min_element(held.begin(), held.end()), endedHeads,
                    endedBodies);
        print("get_version quiet", quietRun.version);
        print("get_version slow senders", slowRun.version);
        print("login quiet", quietRun.login);
        print("login slow senders", slowRun.login);
        std::printf("  %-26s %d of %d calls late (over 1 s) or unanswered\n", "slow senders", slowRun.late,
                    2 * slowSeconds);
        std::printf("  %-26s %8.2f (get_version), %8.2f (login)\n", "worst / quiet median",
                    quietRun.version.median() > 0 ? slowRun.version.max() / quietRun.version.median() : 0.0,
                    quietRun.login.median() > 0 ? slowRun.login.max() / quietRun.login.median() : 0.0);
        std::printf("  %-26s %.1f MiB before, %.1f MiB at most (+%.1f MiB)\n", "resident memory", before, most,
                    most - before);
        std::fflush(stdout);
        if (stallSeconds <= 0)
        {
            return;
        }
        std::printf("stalled readers: %d connections from 4 addresses fetch a 32 MiB file and never read, each "
                    "opened again every 21 s, for %d s; a viewer reads a 12 MB segment at 300 KB/s\n",
                    stalled, stallSeconds);
        stallRun("the service's server", server.port(), token, stallSeconds, stalled);
        // The baseline: the library's own server, its mount and thread pool, with the same two calls.
        httplib::Server plain;
        plain.set_mount_point("/hls", files);
        plain.Post("/api/v1/login", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"access_token":{"value":"plain"}})", "application/json");
        });
        plain.Get("/api/v1/get_version", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"version":"1.0"})", "application/json");
        });
        const int plainPort = plain.bind_to_any_port("127.0.0.1");
        std::thread listening([&] { plain.listen_after_bind(); });
        stallRun("plain cpp-httplib server", plainPort, "plain", stallSeconds, stalled);
        plain.stop();
        listening.join();
    });
}
