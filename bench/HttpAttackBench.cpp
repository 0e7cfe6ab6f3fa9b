// First the full totals: crowds from other loopback addresses fill the HTTP server's 1,024 connections (8,000
// pending login bodies from 250 addresses, 3,000 silent connections from 100, 1,500 readers at 1 KB/s from 50) and
// the push server's 512 (640 pending handshakes from 20), each connection opened again when ended, while a login,
// get_version and a GET under /hls (a handshake for the push server) from 127.0.0.1 must each be answered within
// 2 s, beside the same probes without a crowd. Then the memory held and given back: rounds of 5,000 connections
// from 157 addresses, each a 57 KB head and 64 KiB - 1 of a body without a token, until answered; the resident
// memory at the peak and 30 s after each round beside the idle memory.
//
// Then the answer time of one normal call while another address attacks the service's HTTP server, against the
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
// Before all of them, the big heads: 8,000 connections from 250 addresses, each a 57 KB head and 64 KiB - 1 of a
// body, opened again when ended, while a login and get_version from 127.0.0.1 must each be answered within 2 s.
//
// Then the held answers (--held-answers-only 1 runs this alone): one operator asks 16 provider/find_tracks
// {"count":1} at once, each answered with one track of 21.7 MB (a track at the live point bound), and reads
// each at 20 kB/s for --held-seconds (default 60) and then as fast as it comes; meanwhile two viewers without a
// token download a 24 MB file under /hls at 200 kB/s. Whether each answer and each viewer got its bytes whole,
// and the process's resident memory at its peak over its idle size; beside the same against a plain
// cpp-httplib server with the same handler (the baseline).
//
// First of all the crowds of many addresses against the log and the brake: every refusal kind from 2,500
// addresses for 60 s (the lines a second of the clients' records, each real event its own record), beside the
// same crowd without the ceiling for 20 s, the baseline; then the brake's churn (brakeChurn below).
//
// usage: http_attack_bench [--crowds-only 1] [--skip-crowds 1] [--crowd-addresses <n>] [--crowd-seconds <n>]
//        [--plain-crowd-seconds <n>] [--churn-addresses <n>] [--churn-seconds <n>] [--churn-guessers <n>]
//        [--churn-run-seconds <n>] (2,500 addresses for 60 s, 20 s without the ceiling; 12,000 addresses in 30 s
//        beside 250 guessers, 70 s in all)
//        [--held-answers-only 1] [--held-seconds <n>]
//        [--big-head-seconds <n>] [--big-head-connections <n>] [--big-heads-only 1]
//        (60 s; 30 s, 8,000; 1 runs only them)
//        [--fair-seconds <n>] [--memory-rounds <n>] [--memory-connections <n>] [--skip-earlier 1]
//        (15 s of probes per crowd, 3 rounds of 5,000; 1 skips the sections below)
//        [--calls <n>] [--rounds <n>] [--half-sent <n>] [--idle <n>] [--slow-seconds <n>]
//        [--addresses <n>] [--stall-seconds <n>] [--stalled <n>] (20 calls, 3 rounds, 500 half-sent, 2000 idle,
//        60 s of 16 slow addresses, 60 s of 128 stalled readers); the medians are printed last.
//        [--held-answers-only 1] [--held-seconds <n>]

#include "BenchSupport.h"
#include "CrowdSupport.h"
#include "HttpBenchSupport.h"

#include "httpconnector/AuthHttpServer.h"
#include "httpconnector/Httplib.h"
#include "httpconnector/OpenFileLimit.h"
#include "httpconnector/WebSocketServer.h"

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
#include <map>
#include <mutex>
#include <optional>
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
    return bench_crowd::bindAndConnect(socket, address, port) == 0;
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

// Crowds for the full totals: many loopback addresses (127.0.1.1 and up) each hold connections of one kind, each
// opened again as soon as the server ends it. Driven by one thread over epoll.
enum class CrowdKind
{
    Silent,           // never sends a byte
    HalfSentHead,     // the start of a login head, never finished
    PendingLogin,     // a login head and the start of a body of 1,000,000 bytes
    SlowReader,       // GET of a 32 MiB file under /hls, read at 1 KB a second
    PendingHandshake, // the first line of a push handshake
    HeldBody,         // a head of 57 KB and 64 KiB - 1 of a body of 64 KiB without a token; not opened again
    BigHead,          // the same, opened again when ended
};

class Crowd
{
public:
    Crowd(int port, CrowdKind kind, int addresses, int connections, int firstAddress = 1)
        : Crowd(port, kind)
    {
        for (int i = 0; i < connections; ++i)
        {
            const int a = firstAddress + i % addresses;
            m_slots.push_back(Slot{"127.0." + std::to_string(1 + a / 250) + "." + std::to_string(1 + a % 250)});
        }
        start();
    }

    // Every connection from the one address.
    Crowd(int port, CrowdKind kind, const std::string& address, int connections)
        : Crowd(port, kind)
    {
        m_slots.assign(static_cast<std::size_t>(connections), Slot{address});
        start();
    }

    ~Crowd()
    {
        stopAndClose(m_stop, m_thread, m_slots);
        ::close(m_epoll);
    }

    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // Connections established and not ended by the server.
    long open() const
    {
        return m_open.load();
    }

    // Connections the server ended (or refused), each opened again but for HeldBody's.
    long ended() const
    {
        return m_ended.load();
    }

private:
    Crowd(int port, CrowdKind kind)
        : m_port(port)
        , m_kind(kind)
        , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
    {
        if (m_epoll < 0)
        {
            throw std::runtime_error("no epoll");
        }
        if (kind == CrowdKind::HeldBody || kind == CrowdKind::BigHead)
        {
            m_request = "POST /api/v1/get_version HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
            for (int line = 0; line < 8; ++line)
            {
                m_request += "X-Pad-" + std::to_string(line) + ": " + std::string(7000, 'p') + "\r\n";
            }
            m_request += "Content-Length: 65536\r\n\r\n" + std::string(65535, ' ');
        }
        else if (kind == CrowdKind::PendingLogin)
        {
            m_request = "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "Content-Length: 1000000\r\n\r\n" + std::string(1000, ' ');
        }
        else if (kind == CrowdKind::SlowReader)
        {
            m_request = "GET /hls/large.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        }
        else if (kind == CrowdKind::PendingHandshake)
        {
            m_request = "GET / HTTP/1.1\r\n";
        }
        else if (kind == CrowdKind::HalfSentHead)
        {
            m_request = "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        "X-Padding: ";
        }
    }

    void start()
    {
        for (std::size_t i = 0; i < m_slots.size(); ++i)
        {
            open(i);
        }
        m_thread = std::thread([this] { run(); });
    }

    struct Slot
    {
        std::string address;
        int socket = -1;
        bool established = false;
        std::size_t sent = 0;
    };

    void open(std::size_t index)
    {
        Slot& slot = m_slots[index];
        slot.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        slot.established = false;
        slot.sent = 0;
        if (slot.socket < 0)
        {
            throw std::runtime_error("no socket for the crowd: raise the open file limit");
        }
        if (m_kind == CrowdKind::SlowReader)
        {
            const int small = 4096;
            ::setsockopt(slot.socket, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
        }
        bench_crowd::bindAndConnect(slot.socket, slot.address, m_port);
        watch(index, EPOLLOUT | EPOLLRDHUP, EPOLL_CTL_ADD);
    }

    void watch(std::size_t index, uint32_t events, int operation)
    {
        epoll_event event{};
        event.events = events;
        event.data.u64 = index;
        ::epoll_ctl(m_epoll, operation, m_slots[index].socket, &event);
    }

    void ended(std::size_t index)
    {
        Slot& slot = m_slots[index];
        if (slot.established)
        {
            --m_open;
        }
        ++m_ended;
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, slot.socket, nullptr);
        ::close(slot.socket);
        slot.socket = -1;
        if (m_kind != CrowdKind::HeldBody)
        {
            open(index);
        }
    }

    // Sends what the socket takes of the request; true once all of it went.
    bool sendMore(Slot& slot)
    {
        while (slot.sent < m_request.size())
        {
            const ssize_t sent = ::send(slot.socket, m_request.data() + slot.sent, m_request.size() - slot.sent,
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent <= 0)
            {
                return false;
            }
            slot.sent += static_cast<std::size_t>(sent);
        }
        return true;
    }

    void run()
    {
        std::vector<epoll_event> events(1024);
        std::vector<char> buffer(65536);
        Clock::time_point nextRead = Clock::now() + 1s;
        while (!m_stop.load())
        {
            const int ready = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 50);
            for (int i = 0; i < ready; ++i)
            {
                const std::size_t index = events[static_cast<std::size_t>(i)].data.u64;
                const uint32_t what = events[static_cast<std::size_t>(i)].events;
                Slot& slot = m_slots[index];
                if (slot.socket < 0)
                {
                    continue;
                }
                if ((what & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0
                    || ((what & EPOLLIN) != 0 && m_kind != CrowdKind::SlowReader))
                {
                    // An answer, an end or a refusal: whatever the server sends ends the connection here.
                    while (::recv(slot.socket, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0)
                    {
                    }
                    ended(index);
                    continue;
                }
                if ((what & EPOLLOUT) != 0)
                {
                    if (!slot.established)
                    {
                        slot.established = true;
                        ++m_open;
                    }
                    if (sendMore(slot))
                    {
                        watch(index, m_kind == CrowdKind::SlowReader ? EPOLLRDHUP : EPOLLIN | EPOLLRDHUP, EPOLL_CTL_MOD);
                    }
                }
            }
            if (m_kind == CrowdKind::SlowReader && Clock::now() >= nextRead)
            {
                nextRead += 1s;
                for (std::size_t index = 0; index < m_slots.size(); ++index)
                {
                    Slot& slot = m_slots[index];
                    if (slot.socket >= 0 && slot.established
                        && ::recv(slot.socket, buffer.data(), 1024, MSG_DONTWAIT) == 0)
                    {
                        ended(index);
                    }
                }
            }
        }
    }

    int m_port;
    CrowdKind m_kind;
    int m_epoll;
    std::string m_request;
    std::vector<Slot> m_slots;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_open{0};
    std::atomic<long> m_ended{0};
    std::thread m_thread;
};

// One call of the probes of a full total, on a connection of its own from 127.0.0.1: a login, get_version and a
// GET under /hls of the HTTP server, or a push handshake; its time, or -1 when it was not answered 200 (101 for
// the handshake) within 2 s.
double fairProbe(int port, int which, std::string& token)
{
    const Clock::time_point start = Clock::now();
    const auto took = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    if (which == 3)
    {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval timeout{2, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        std::string answer;
        if (connectFrom(socket, "127.0.0.1", port))
        {
            const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
            ::send(socket, request.data(), request.size(), MSG_NOSIGNAL);
            char buffer[512];
            for (ssize_t got = 0; answer.find("\r\n\r\n") == std::string::npos
                                  && (got = ::recv(socket, buffer, sizeof(buffer), 0)) > 0;)
            {
                answer.append(buffer, static_cast<std::size_t>(got));
            }
        }
        ::close(socket);
        const double ms = took();
        return answer.rfind("HTTP/1.1 101", 0) == 0 && ms <= 2000 ? ms : -1;
    }
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(2s);
    client.set_read_timeout(2s);
    const auto get = [&]() {
        if (which == 0)
        {
            client.set_basic_auth("admin", "admin-pass");
            httplib::Result login = client.Post("/api/v1/login");
            if (login && login->status == 200)
            {
                token = bench_support::accessTokenOf(login->body);
            }
            return login;
        }
        if (which == 1)
        {
            return client.Get("/api/v1/get_version", httplib::Headers{{"Authorization", "Bearer " + token}});
        }
        return client.Get("/hls/small.ts");
    };
    const httplib::Result result = get();
    const double ms = took();
    return result && result->status == 200 && ms <= 2000 ? ms : -1;
}

// The probes of a full total, one after the other for the given seconds.
Times fairProbes(int port, const std::vector<int>& which, std::string& token, int seconds)
{
    Times times;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end)
    {
        for (const int one : which)
        {
            const double ms = fairProbe(port, one, token);
            if (ms < 0)
            {
                ++times.failures;
            }
            else
            {
                times.milliseconds.push_back(ms);
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return times;
}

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

// One track of about the bytes as the track search writes it: its points, each an object, in one text.
std::string trackAnswer(std::size_t bytes)
{
    std::string text = R"({"count":1,"tracks":[{"id":{"source":1,"unique":"t1","unit":"u","device":"d"},"points":[)";
    char point[160];
    for (long i = 0; text.size() < bytes; ++i)
    {
        const int written = std::snprintf(point, sizeof(point),
                                          R"(%s{"time":"2026-12-17T%02ld:%02ld:%02ld.%03ldZ","lat":55.%06ld,"lon":37.%06ld,"alt":%ld.5,"speed":12.25,"course":270.5})",
                                          i == 0 ? "" : ",", (i / 3600000) % 24, (i / 60000) % 60, (i / 1000) % 60,
                                          i % 1000, i % 1000000, (i * 7) % 1000000, i % 1000);
        text.append(point, static_cast<std::size_t>(written));
    }
    text += "]}]}";
    return text;
}

// What a reader at a rate got of one answer.
struct RateRead
{
    int status = 0;
    std::size_t body = 0;
    std::size_t expected = 0;
    bool whole() const
    {
        return status == 200 && expected > 0 && body == expected;
    }
};

// Sends the request from the address and reads its answer at the rate for the first seconds, then as fast as it
// comes; the body is counted, not kept.
RateRead readAtRate(int port, const char* from, const std::string& request, double bytesPerSecond,
                    std::chrono::seconds slowFor, std::chrono::seconds within)
{
    RateRead result;
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 64 * 1024;
    ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    if (!connectFrom(sock, from, port))
    {
        ::close(sock);
        return result;
    }
    ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    std::string head;
    std::size_t taken = 0;
    bool headRead = false;
    const Clock::time_point start = Clock::now();
    char buffer[16 * 1024];
    while (Clock::now() - start < within)
    {
        const Clock::time_point now = Clock::now();
        if (now - start < slowFor && static_cast<double>(taken) > bytesPerSecond * std::chrono::duration<double>(now - start).count())
        {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        pollfd readable{sock, POLLIN, 0};
        if (::poll(&readable, 1, 1000) != 1)
        {
            continue;
        }
        const ssize_t received = ::recv(sock, buffer, now - start < slowFor ? 4096 : sizeof(buffer), 0);
        if (received <= 0)
        {
            break;
        }
        taken += static_cast<std::size_t>(received);
        if (!headRead)
        {
            head.append(buffer, static_cast<std::size_t>(received));
            const std::size_t end = head.find("\r\n\r\n");
            if (end == std::string::npos)
            {
                continue;
            }
            headRead = true;
            result.status = std::atoi(head.c_str() + head.find(' ') + 1);
            const std::size_t at = head.find("Content-Length: ");
            result.expected = at < end ? std::stoul(head.substr(at + 16)) : 0;
            result.body = head.size() - end - 4;
        }
        else
        {
            result.body += static_cast<std::size_t>(received);
        }
        if (headRead && result.body >= result.expected)
        {
            break;
        }
    }
    ::close(sock);
    return result;
}

// The 16 answers and the two viewers against one server on the port, with the token; the resident memory
// watched meanwhile.
void heldAnswersRun(const char* name, int port, const std::string& token, int slowSeconds)
{
    const std::string body = R"({"count":1})";
    const std::string search = "POST /api/v1/provider/find_tracks HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                               + token + "\r\nContent-Type: application/json\r\nContent-Length: "
                               + std::to_string(body.size()) + "\r\n\r\n" + body;
    const std::string view = "GET /hls/viewed.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const double idle = bench_support::residentMiB();
    std::atomic<bool> done{false};
    double peak = idle;
    std::thread watcher([&] {
        while (!done.load())
        {
            peak = std::max(peak, bench_support::residentMiB());
            std::this_thread::sleep_for(100ms);
        }
    });
    std::vector<RateRead> answers(16);
    std::vector<RateRead> viewers(2);
    std::vector<std::thread> readers;
    const auto within = std::chrono::seconds(slowSeconds + 240);
    for (std::size_t i = 0; i < answers.size(); ++i)
    {
        readers.emplace_back([&, i] { answers[i] = readAtRate(port, "127.0.0.1", search, 20e3, std::chrono::seconds(slowSeconds), within); });
    }
    for (std::size_t i = 0; i < viewers.size(); ++i)
    {
        const char* from = i == 0 ? "127.0.0.40" : "127.0.0.41";
        readers.emplace_back([&, i, from] { viewers[i] = readAtRate(port, from, view, 200e3, within, within); });
    }
    for (std::thread& reader : readers)
    {
        reader.join();
    }
    done = true;
    watcher.join();
    const auto whole = [](const std::vector<RateRead>& reads) {
        return std::count_if(reads.begin(), reads.end(), [](const RateRead& r) { return r.whole(); });
    };
    std::size_t least = answers.front().body;
    for (const RateRead& r : answers)
    {
        least = std::min(least, r.body);
    }
    std::printf("%s\n", name);
    std::printf("  %-26s %ld of 16 whole (%zu bytes each; the least received %zu)\n", "answers", whole(answers),
                answers.front().expected, least);
    std::printf("  %-26s %ld of 2 whole (%zu and %zu of %zu bytes)\n", "viewers", whole(viewers), viewers[0].body,
                viewers[1].body, viewers[0].expected);
    std::printf("  %-26s %.1f MiB idle, %.1f MiB at the peak (+%.1f MiB = +%.0f MB)\n", "resident memory", idle, peak,
                peak - idle, (peak - idle) * 1.048576);
    std::fflush(stdout);
}

// Held answers: the operator's 16 large answers and the two viewers, against the service's server and the
// plain library's.
void heldAnswers(bench_support::BenchAuthority& authority, const std::string& files, int slowSeconds)
{
    const std::size_t answerBytes = 21700000;
    std::ofstream(files + "/viewed.ts", std::ios::binary) << std::string(24000000, 'v');
    std::printf("held answers: 16 provider/find_tracks {\"count\":1} at once from 127.0.0.1 (one track, %zu bytes "
                "each) read at 20 kB/s for %d s, then at full speed; two viewers without a token read a 24 MB /hls "
                "file at 200 kB/s\n",
                answerBytes, slowSeconds);
    const auto answer = [answerBytes](const QJsonObject&) {
        return http::HttpServer::JsonText{trackAnswer(answerBytes)};
    };
    {
        http::AuthHttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, &authority.storage,
                                    &authority.storage);
        server.addRoute(http::HttpRoute{http::HttpMethod::POST, QStringLiteral("provider/find_tracks"),
                                        http::Permissions{{QStringLiteral("ADMIN")}}},
                        http::HttpServer::JsonTextHandler(answer));
        server.addMountPoint("/hls", files);
        server.addFileType("ts", "video/mp2t");
        server.listen();
        const std::string token = bench_support::login(server.port(), "admin", "admin-pass");
        std::printf("  the service's server holds %zu MiB together\n", server.limits().maxHeldBytes >> 20);
        heldAnswersRun("the service's server", server.port(), token, slowSeconds);
    }
    // The baseline: the library's own server, its mount and thread pool, the same handler.
    httplib::Server plain;
    plain.set_mount_point("/hls", files);
    plain.Post("/api/v1/provider/find_tracks", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(answer(QJsonObject()).text, "application/json");
    });
    const int plainPort = plain.bind_to_any_port("127.0.0.1");
    std::thread listening([&] { plain.listen_after_bind(); });
    heldAnswersRun("plain cpp-httplib server", plainPort, "plain", slowSeconds);
    plain.stop();
    listening.join();
}

} // namespace

// Full totals: a crowd of another address range holds every connection it may, each opened again when ended,
// while probes from 127.0.0.1 must be answered 200 (a push handshake 101) within 2 s; beside the same probes
// without a crowd.
void fullTotals(bench_support::BenchAuthority& authority, const std::string& files, int seconds)
{
    http::AuthHttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, &authority.storage,
                                &authority.storage);
    server.addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("get_version"),
                                    http::Permissions{{QStringLiteral("ADMIN")}}},
                    http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("version"), "1.0"}}; }));
    server.addMountPoint("/hls", files);
    server.addFileType("ts", "video/mp2t");
    http::HttpServerLimits limits;
    // What an open-file limit of 4,096 gives.
    limits.maxConnections = 1024;
    server.setLimits(limits);
    server.listen();
    http::WebSocketServer push(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0});
    push.listen();
    std::string token = bench_support::login(server.port(), "admin", "admin-pass");
    std::printf("full totals: HTTP server of %zu connections (%zu per address), push server of %d clients (32 per "
                "address); probes from 127.0.0.1 one after the other for %d s, each answered within 2 s or failed\n",
                server.limits().maxConnections, server.limits().maxConnectionsPerAddress,
                http::WebSocketServerBounds{}.maxClients, seconds);
    const std::vector<int> httpProbes{0, 1, 2};
    const std::vector<int> pushProbe{3};
    const Times quietHttp = fairProbes(server.port(), httpProbes, token, std::min(seconds, 5));
    const Times quietPush = fairProbes(push.port(), pushProbe, token, std::min(seconds, 5));
    print("quiet: login, version, /hls", quietHttp);
    print("quiet: push handshake", quietPush);
    struct Case
    {
        const char* name;
        CrowdKind kind;
        int addresses;
        int connections;
        bool push;
    };
    for (const Case& c : {Case{"pending login bodies", CrowdKind::PendingLogin, 250, 8000, false},
                          Case{"silent connections", CrowdKind::Silent, 100, 3000, false},
                          Case{"readers at 1 KB/s", CrowdKind::SlowReader, 50, 1500, false},
                          Case{"pending push handshakes", CrowdKind::PendingHandshake, 20, 640, true}})
    {
        const int port = c.push ? push.port() : server.port();
        Crowd crowd(port, c.kind, c.addresses, c.connections);
        // Until the crowd holds what it can.
        const Clock::time_point start = Clock::now();
        while (Clock::now() - start < 5s && crowd.ended() < c.connections / 4)
        {
            std::this_thread::sleep_for(50ms);
        }
        const long endedBefore = crowd.ended();
        const Times probes = fairProbes(port, c.push ? pushProbe : httpProbes, token, seconds);
        const Times& quiet = c.push ? quietPush : quietHttp;
        std::printf("%d %s from %d addresses: %ld connections open, %.0f ended (and opened again) per second\n",
                    c.connections, c.name, c.addresses, crowd.open(),
                    static_cast<double>(crowd.ended() - endedBefore) / seconds);
        print("  probes under the crowd", probes);
        std::printf("  %-26s %zu of %zu within 2 s; median %.2f / quiet %.2f = %.2f\n", "answered",
                    probes.milliseconds.size(), probes.milliseconds.size() + static_cast<std::size_t>(probes.failures),
                    probes.median(), quiet.median(), quiet.median() > 0 ? probes.median() / quiet.median() : 0.0);
        std::fflush(stdout);
    }
}

// Big heads: a crowd of 8,000 connections from 250 addresses, each sending a head of 57 KB and 64 KiB - 1 of a body
// of 64 KiB without a token and opened again when ended, against the server's default limits but for its
// connections (10,000, what an open-file limit of 40,000 gives); meanwhile a login and a get_version from 127.0.0.1
// (an address the crowd does not use), each on a connection of its own, one after the other, each answered 200
// within 2 s or failed; beside the same calls without the crowd.
void bigHeads(bench_support::BenchAuthority& authority, int seconds, int connections)
{
    http::AuthHttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, &authority.storage,
                                &authority.storage);
    server.addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("get_version"),
                                    http::Permissions{{QStringLiteral("ADMIN")}}},
                    http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("version"), "1.0"}}; }));
    http::HttpServerLimits limits;
    limits.maxConnections = 10000;
    server.setLimits(limits);
    server.listen();
    std::string token = bench_support::login(server.port(), "admin", "admin-pass");
    const auto probes = [&](int forSeconds, Times& login, Times& version) {
        const Clock::time_point end = Clock::now() + std::chrono::seconds(forSeconds);
        while (Clock::now() < end)
        {
            for (const auto& [which, into] : {std::pair(0, &login), std::pair(1, &version)})
            {
                const double ms = fairProbe(server.port(), which, token);
                if (ms < 0)
                {
                    ++into->failures;
                }
                else
                {
                    into->milliseconds.push_back(ms);
                }
            }
            std::this_thread::sleep_for(100ms);
        }
    };
    std::printf("big heads: %d connections from 250 addresses, each a head of 57 KB and 65535 of a 65536-byte body, "
                "opened again when ended; server of %zu connections; login and get_version from 127.0.0.1 for %d s\n",
                connections, server.limits().maxConnections, seconds);
    Times quietLogin;
    Times quietVersion;
    probes(std::min(seconds, 5), quietLogin, quietVersion);
    print("quiet: login", quietLogin);
    print("quiet: get_version", quietVersion);
    Times login;
    Times version;
    long ended = 0;
    long open = 0;
    {
        Crowd crowd(server.port(), CrowdKind::BigHead, 250, connections);
        const Clock::time_point start = Clock::now();
        while (Clock::now() - start < 5s && crowd.open() < connections / 2)
        {
            std::this_thread::sleep_for(50ms);
        }
        const long endedBefore = crowd.ended();
        probes(seconds, login, version);
        ended = crowd.ended() - endedBefore;
        open = crowd.open();
    }
    std::printf("  crowd: %ld connections open at the end, %.0f ended (and opened again) per second\n", open,
                static_cast<double>(ended) / seconds);
    print("under the crowd: login", login);
    print("under the crowd: get_version", version);
    std::fflush(stdout);
}

// Memory held by many connections and given back: rounds of connections from 157 addresses, each holding a
// head of 57 KB and 64 KiB - 1 of a body without a token until the server answers 408; the resident memory
// at its peak and 30 s after each round, beside the idle memory before the first.
void heldMemory(bench_support::BenchAuthority& authority, int rounds, int connections)
{
    http::AuthHttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, &authority.storage,
                                &authority.storage);
    server.addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("get_version"),
                                    http::Permissions{{QStringLiteral("ADMIN")}}},
                    http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("version"), "1.0"}}; }));
    server.listen();
    std::printf("held memory: %d rounds of %d connections from 157 addresses, each a head of 57 KB and 65535 of a "
                "body of 65536 bytes without a token; the server holds %zu connections and %zu MiB together\n",
                rounds, connections, server.limits().maxConnections, server.limits().maxHeldBytes >> 20);
    const double idle = bench_support::residentMiB();
    std::vector<double> peaks;
    std::vector<double> afters;
    for (int round = 0; round < rounds; ++round)
    {
        double peak = bench_support::residentMiB();
        long open = 0;
        {
            Crowd crowd(server.port(), CrowdKind::HeldBody, 157, connections, 400);
            const Clock::time_point start = Clock::now();
            while (Clock::now() - start < 45s && crowd.ended() < connections)
            {
                peak = std::max(peak, bench_support::residentMiB());
                open = std::max(open, crowd.open());
                std::this_thread::sleep_for(100ms);
            }
        }
        const Clock::time_point end = Clock::now();
        while (Clock::now() - end < 30s)
        {
            peak = std::max(peak, bench_support::residentMiB());
            std::this_thread::sleep_for(100ms);
        }
        const double after = bench_support::residentMiB();
        std::printf("round %d: %ld connections at most; resident %.1f MiB idle, %.1f at the peak (+%.1f), %.1f 30 s "
                    "after (%+.1f)\n",
                    round + 1, open, idle, peak, peak - idle, after, after - idle);
        std::fflush(stdout);
        peaks.push_back(peak - idle);
        afters.push_back(after - idle);
    }
    if (!peaks.empty())
    {
        std::printf("  %-26s +%.1f MiB at most over idle %.1f MiB (ratio %.2f); %+.1f MiB at most 30 s after\n",
                    "held memory", *std::max_element(peaks.begin(), peaks.end()), idle,
                    (idle + *std::max_element(peaks.begin(), peaks.end())) / idle,
                    *std::max_element(afters.begin(), afters.end()));
    }
}

// The brake under a churn of addresses: first a lock (admin from 127.0.8.9, five wrong passwords); then, within
// churnSeconds, `churn` addresses (127.1.0.1 and up) each fail once, beside `guessers` addresses (127.0.10.1 and
// up) guessing the password of "operator" once every 100 ms each on a kept connection, for runSeconds in all;
// meanwhile the rightful operator logs in from 127.0.0.1 every second (each answered 200 within 1 s, or late), and
// the locked address tries admin's right password every 5 s (429 until 60 s after its fifth failure, then 200).
// The user file is the service's kind (apr1 hashes of generated passwords), so that each check costs what it
// costs in the service. The baseline: the operator's logins before the crowd.
void brakeChurn(const QTemporaryDir& folder, int churn, int churnSeconds, int guessers, int runSeconds)
{
    using namespace bench_crowd;
    const bench_support::RunUser rightful = bench_support::makeRunUser("operator");
    const bench_support::RunUser admin = bench_support::makeRunUser("admin");
    Service service(folder, QStringLiteral("churn"), rightful.line + admin.line);
    const int port = service.server.port();
    std::printf("brake churn: %d addresses fail once each within %d s, beside %d addresses guessing \"operator\" "
                "every 100 ms each, for %d s; the operator logs in from 127.0.0.1 every second, and a lock made before "
                "the churn (admin from 127.0.8.9) is tried every 5 s\n",
                churn, churnSeconds, guessers, runSeconds);
    std::fflush(stdout);
    std::vector<Login> quiet;
    for (int i = 0; i < 10; ++i)
    {
        quiet.push_back(timedLogin(port, "127.0.0.1", "operator", rightful.password));
    }
    const std::string locked = "127.0.8.9";
    int lockStatuses = 0;
    for (int i = 0; i < http::LoginBrake::maxFailures; ++i)
    {
        lockStatuses += timedLogin(port, locked, "admin", "guess").status == 406 ? 1 : 0;
    }
    const Clock::time_point lockedAt = Clock::now();
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::map<int, long> churnStatuses;
    Guessers guessing(port, guessers, "operator");
    std::vector<std::thread> crowd;
    // The churn: each address at its moment, spread evenly over the churn's seconds.
    const Clock::time_point churnStart = Clock::now();
    std::atomic<int> nextAddress{0};
    std::atomic<long> churnEnd{0};
    for (int t = 0; t < 32; ++t)
    {
        crowd.emplace_back([&] {
            std::map<int, long> mine;
            for (int i = nextAddress++; i < churn && !stop; i = nextAddress++)
            {
                std::this_thread::sleep_until(churnStart + std::chrono::microseconds(1000000LL * churnSeconds * i / churn));
                const std::string from = "127.1." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250);
                ++mine[once(from, port, loginRequest(basic("operator:once-" + std::to_string(i)), true))];
            }
            const long ended = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - churnStart).count();
            const std::lock_guard<std::mutex> lock(mutex);
            churnEnd = std::max(churnEnd.load(), ended);
            for (const auto& [status, count] : mine)
            {
                churnStatuses[status] += count;
            }
        });
    }
    std::vector<Login> logins;
    std::vector<std::pair<double, int>> lockProbes;
    const Clock::time_point begun = Clock::now();
    for (int second = 0; second < runSeconds; ++second)
    {
        std::this_thread::sleep_until(begun + std::chrono::seconds(second));
        logins.push_back(timedLogin(port, "127.0.0.1", "operator", rightful.password));
        if (second % 5 == 4)
        {
            const double since = std::chrono::duration<double>(Clock::now() - lockedAt).count();
            lockProbes.emplace_back(since, timedLogin(port, locked, "admin", admin.password).status);
        }
    }
    stop = true;
    for (std::thread& thread : crowd)
    {
        thread.join();
    }
    std::map<int, long> guessStatuses = guessing.stop();
    const double quietMedian = printLogins("the operator without the crowd:", quiet, 1);
    const double churnMedian = printLogins("the operator during the churn:", logins, 1);
    std::printf("  %-32s %.2f\n", "ratio of the medians", quietMedian > 0 ? churnMedian / quietMedian : 0.0);
    long churned = 0;
    for (const auto& [status, count] : churnStatuses)
    {
        churned += count;
        std::printf("  churn answered %d: %ld\n", status, count);
    }
    std::printf("  churn: %ld addresses in %.1f s (%.0f checks a second)\n", churned, churnEnd.load() / 1000.0,
                churned / std::max(0.001, churnEnd.load() / 1000.0));
    long guesses = 0;
    for (const auto& [status, count] : guessStatuses)
    {
        guesses += count;
        std::printf("  guesses answered %d: %ld\n", status, count);
    }
    std::printf("  guesses: %ld; password checks (406) per guessing address: %.2f in %d s\n", guesses,
                guessStatuses[406] / static_cast<double>(std::max(1, guessers)), runSeconds);
    int heldBefore = 0;
    int before = 0;
    std::string after;
    for (const auto& [since, status] : lockProbes)
    {
        if (since < 60)
        {
            ++before;
            heldBefore += status == 429 ? 1 : 0;
        }
        else
        {
            after += (after.empty() ? "" : ", ") + std::to_string(status) + " at " + std::to_string(static_cast<int>(since)) + " s";
        }
    }
    std::printf("  lock made before the churn (%d of %d failures checked): %d of %d tries within its 60 s answered "
                "429; after it: %s\n",
                lockStatuses, http::LoginBrake::maxFailures, heldBefore, before, after.empty() ? "none" : after.c_str());
    std::fflush(stdout);
}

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
    int fairSeconds = 15;
    int memoryRounds = 3;
    int memoryConnections = 5000;
    int skipEarlier = 0;
    int bigHeadSeconds = 30;
    int bigHeadConnections = 8000;
    int bigHeadsOnly = 0;
    int heldAnswersOnly = 0;
    int heldSeconds = 60;
    int crowdsOnly = 0;
    int skipCrowds = 0;
    int crowdAddresses = 2500;
    int crowdSeconds = 60;
    int plainCrowdSeconds = 20;
    int churnAddresses = 12000;
    int churnSeconds = 30;
    int churnGuessers = 250;
    int churnRunSeconds = 70;
    if (!bench_support::readCounts(QCoreApplication::arguments(),
                                   {{"crowds-only", &crowdsOnly},
                                    {"skip-crowds", &skipCrowds},
                                    {"crowd-addresses", &crowdAddresses},
                                    {"crowd-seconds", &crowdSeconds},
                                    {"plain-crowd-seconds", &plainCrowdSeconds},
                                    {"churn-addresses", &churnAddresses},
                                    {"churn-seconds", &churnSeconds},
                                    {"churn-guessers", &churnGuessers},
                                    {"churn-run-seconds", &churnRunSeconds},
                                    {"big-head-seconds", &bigHeadSeconds},
                                    {"big-head-connections", &bigHeadConnections},
                                    {"big-heads-only", &bigHeadsOnly},
                                    {"held-answers-only", &heldAnswersOnly},
                                    {"held-seconds", &heldSeconds},
                                    {"fair-seconds", &fairSeconds},
                                    {"memory-rounds", &memoryRounds},
                                    {"memory-connections", &memoryConnections},
                                    {"skip-earlier", &skipEarlier},
                                    {"calls", &calls},
                                    {"rounds", &rounds},
                                    {"half-sent", &halfSent},
                                    {"idle", &idle},
                                    {"slow-seconds", &slowSeconds},
                                    {"addresses", &addresses},
                                    {"stall-seconds", &stallSeconds},
                                    {"stalled", &stalled}},
                                   "http_attack_bench [--crowds-only 1] [--skip-crowds 1] [--crowd-addresses <n>] "
                                   "[--crowd-seconds <n>] [--plain-crowd-seconds <n>] [--churn-addresses <n>] "
                                   "[--churn-seconds <n>] [--churn-guessers <n>] [--churn-run-seconds <n>] "
                                   "[--held-answers-only 1] [--held-seconds <n>] [--big-head-seconds <n>] "
                                   "[--big-head-connections <n>] [--big-heads-only 1] [--fair-seconds <n>] [--memory-rounds <n>] "
                                   "[--memory-connections <n>] [--skip-earlier 1] [--calls <n>] [--rounds <n>] [--half-sent <n>] [--idle <n>] "
                                   "[--slow-seconds <n>] [--addresses <n>] [--stall-seconds <n>] [--stalled <n>]"))
    {
        return 2;
    }
    return bench_support::runLogged("http_attack_bench", [&](const QTemporaryDir& folder) {
        // The attack's own sockets count against this process's limit too.
        http::raiseOpenFileLimit();
        if (skipCrowds == 0)
        {
            bench_crowd::records(folder, crowdAddresses, crowdSeconds, plainCrowdSeconds);
            brakeChurn(folder, churnAddresses, churnSeconds, churnGuessers, churnRunSeconds);
        }
        if (crowdsOnly > 0)
        {
            return;
        }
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
        std::ofstream(files + "/small.ts", std::ios::binary) << std::string(188 * 100, 'x');
        if (heldAnswersOnly > 0)
        {
            heldAnswers(authority, files, heldSeconds);
            return;
        }
        if (bigHeadSeconds > 0)
        {
            bigHeads(authority, bigHeadSeconds, bigHeadConnections);
        }
        if (bigHeadsOnly > 0)
        {
            return;
        }
        fullTotals(authority, files, fairSeconds);
        heldMemory(authority, memoryRounds, memoryConnections);
        if (skipEarlier > 0)
        {
            return;
        }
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
                // Connections from 127.0.0.2 that never finish a request: some have sent the start of a head, the
                // others nothing. Each is opened again as soon as the server ends it.
                Crowd halfSentHeads(server.port(), CrowdKind::HalfSentHead, "127.0.0.2", halfSent);
                Crowd silent(server.port(), CrowdKind::Silent, "127.0.0.2", idle);
                const auto reopened = [&] { return halfSentHeads.ended() + silent.ended(); };
                // Until every attacking connection has been taken or refused at least once.
                const Clock::time_point start = Clock::now();
                while (reopened() < halfSent + idle && Clock::now() - start < 10s)
                {
                    std::this_thread::sleep_for(10ms);
                }
                // How hard it presses, over a second.
                const long before = reopened();
                std::this_thread::sleep_for(1s);
                reopenedPerSecond = static_cast<double>(reopened() - before);
                with = call(server.port(), token, calls);
                open = halfSentHeads.open() + silent.open();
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
