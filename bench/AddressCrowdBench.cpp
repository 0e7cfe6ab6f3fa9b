// Crowds of many loopback addresses (127.1.0.1 and up, one or two connections each) against the service's HTTP
// and push servers, while newcomers, each from an address of its own that no crowd uses (127.200.0.1 and up), ask
// on connections of their own; every figure beside the same without a crowd (or a plain cpp-httplib server's) and
// their ratio.
//
// Places: the HTTP server of 1,024 connections against 1,200 addresses each holding one reader of a 32 MiB file
// under /hls at 1 KB/s, then 1,000 addresses holding two; each reader opened again when ended. Meanwhile, about once
// a second, a newcomer's login and get_version must each be answered 200 within 2 s. The push server of 512
// clients against 600 addresses each holding one whole handshake that never reads, opened again a second after it
// ends, beside 4 live listeners (they read every frame and answer the pings); then a push server of 16 clients
// against the 4 listeners, 12 idle clients of 12 addresses (they read, never answer a ping, and come back a second
// after they are closed) and 3 fresh addresses holding one idle client each. Meanwhile a newcomer's handshake must
// be answered 101 within 2 s, and the listeners must all be kept.
//
// Held answers: 48 addresses, and then 500, each with the operator's token ask provider/find_tracks {"count":1},
// answered with one track of 21.7 MB, and read 4 KB of it every 8 s; one answered 503 asks again after its
// Retry-After. Meanwhile, once a second, a newcomer's login, get_version and a 100 KB body with a valid token must
// each be answered 200 within 1 s. Each crowd runs in a process of its own, its server in it, the allocator bounded
// as the service's main bounds it; the process's resident memory at its peak over its idle size is set beside a
// plain cpp-httplib server's (its own thread pool) with the same handler and crowd; answers cut while their client
// read them are counted.
//
// usage: address_crowd_bench [--seconds <n>] [--held-seconds <n>] [--only <n>]
//        (30 s of newcomers for each crowd of places, 60 s for each crowd of held answers; --only 1 runs the places
//        of the HTTP server alone, 2 the push server's, 3 the held answers)

#include "CrowdSupport.h"
#include "BenchSupport.h"
#include "HttpBenchSupport.h"

#include "archivecore/server/AnswerMemory.h"

#include "apigateway/AuthTokenStorage.h"
#include "apigateway/UserPermissionsStatic.h"
#include "httpconnector/AuthHttpServer.h"
#include "httpconnector/Httplib.h"
#include "httpconnector/OpenFileLimit.h"
#include "httpconnector/WebSocketServer.h"

#include <QByteArray>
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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The index-th address of a block of loopback addresses: 127.<block + index / 62,500>.<1..250>.<1..250>.
std::string loopback(int block, int index)
{
    return "127." + std::to_string(block + index / 62500) + "." + std::to_string(1 + index / 250 % 250) + "."
         + std::to_string(1 + index % 250);
}

constexpr int crowdBlock = 1;
constexpr int newcomerBlock = 200;
std::atomic<int> newcomers{0};

// An address no crowd and no newcomer before used.
std::string freshAddress()
{
    return loopback(newcomerBlock, newcomers++);
}

// Sends what the socket takes of the bytes from `sent` on, without waiting; true once all of them went (false with
// errno EAGAIN when the socket takes no more now).
bool sendWhatGoes(int socket, const std::string& bytes, std::size_t& sent)
{
    while (sent < bytes.size())
    {
        const ssize_t wrote = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote <= 0)
        {
            errno = wrote == 0 ? EPIPE : errno;
            return false;
        }
        sent += static_cast<std::size_t>(wrote);
    }
    return true;
}

// The status of an answer's head, and the value of one of its fields ("" when it has none).
int statusOf(const std::string& head)
{
    const std::size_t space = head.find(' ');
    return space == std::string::npos ? 0 : std::atoi(head.c_str() + space + 1);
}

std::string fieldOf(const std::string& head, const std::string& name)
{
    const std::size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
    {
        return {};
    }
    const std::size_t start = at + name.size() + 4;
    return head.substr(start, head.find("\r\n", start) - start);
}

// One request on a connection of its own from the address, its whole answer read (its head only for a handshake);
// none when it did not come within the time.
struct Reply
{
    int status = 0;
    std::string head;
    std::string body;
    double milliseconds = 0;
};

std::optional<Reply> ask(const std::string& from, int port, const std::string& request, std::chrono::milliseconds within)
{
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + within;
    const int socket = bench_crowd::connectFrom(from, port, {false, 0, 0});
    if (socket < 0)
    {
        return std::nullopt;
    }
    const auto left = [&] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count()));
    };
    std::optional<Reply> reply;
    std::size_t sent = 0;
    while (!sendWhatGoes(socket, request, sent))
    {
        pollfd writable{socket, POLLOUT, 0};
        if (errno != EAGAIN || ::poll(&writable, 1, left()) != 1)
        {
            ::close(socket);
            return std::nullopt;
        }
    }
    std::string taken;
    char buffer[65536];
    for (;;)
    {
        const std::size_t headEnd = taken.find("\r\n\r\n");
        if (headEnd != std::string::npos)
        {
            Reply answer;
            answer.head = taken.substr(0, headEnd + 2);
            answer.status = statusOf(answer.head);
            const std::string length = fieldOf(answer.head, "Content-Length");
            const std::size_t bodyBytes = answer.status == 101 || length.empty() ? 0 : std::stoul(length);
            if (taken.size() >= headEnd + 4 + bodyBytes)
            {
                answer.body = taken.substr(headEnd + 4, bodyBytes);
                answer.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                reply = std::move(answer);
                break;
            }
        }
        pollfd readable{socket, POLLIN, 0};
        if (::poll(&readable, 1, left()) != 1)
        {
            break;
        }
        const ssize_t received = ::recv(socket, buffer, sizeof(buffer), 0);
        if (received <= 0)
        {
            break;
        }
        taken.append(buffer, static_cast<std::size_t>(received));
    }
    ::close(socket);
    return reply;
}

const std::string handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

// What newcomers got of one kind of call: the times of those answered as wanted in time, and the others.
struct Calls
{
    std::vector<double> milliseconds;
    int failed = 0;
    // Of the failed: without an answer (closed, or none in 5 s), answered another status, answered late.
    int unanswered = 0;
    int otherStatus = 0;
    int late = 0;

    void add(const std::optional<Reply>& reply, int status, std::chrono::milliseconds within)
    {
        if (reply && reply->status == status && reply->milliseconds <= static_cast<double>(within.count()))
        {
            milliseconds.push_back(reply->milliseconds);
            return;
        }
        ++failed;
        ++(!reply ? unanswered : reply->status != status ? otherStatus : late);
    }

    double median() const
    {
        return bench_support::median(milliseconds);
    }

    double max() const
    {
        return milliseconds.empty() ? 0 : *std::max_element(milliseconds.begin(), milliseconds.end());
    }
};

void printCalls(const char* name, const Calls& calls, const Calls& quiet, std::chrono::milliseconds within)
{
    const double ratio = quiet.median() > 0 ? calls.median() / quiet.median() : 0;
    std::printf("  %-22s %zu of %zu within %lld ms; median %.2f ms, max %.2f ms / quiet %.2f ms = %.2f", name,
                calls.milliseconds.size(), calls.milliseconds.size() + static_cast<std::size_t>(calls.failed),
                static_cast<long long>(within.count()), calls.median(), calls.max(), quiet.median(), ratio);
    if (calls.failed > 0)
    {
        std::printf(" (failed: %d without an answer, %d another status, %d late)", calls.unanswered, calls.otherStatus,
                    calls.late);
    }
    std::printf("\n");
}

// A newcomer's calls to the HTTP server, each from a fresh address: a login (the token kept for the next calls),
// get_version, and with a body, a POST of 100 KB with the token.
struct Newcomer
{
    Calls login;
    Calls version;
    Calls body;
};

void callAsNewcomer(int port, Newcomer& into, bool withBody, std::chrono::milliseconds within)
{
    static const std::string basic = QByteArray("admin:admin-pass").toBase64().toStdString();
    const auto login = ask(freshAddress(), port,
                           "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic " + basic
                               + "\r\nContent-Length: 0\r\n\r\n",
                           5s);
    into.login.add(login, 200, within);
    const std::string token = login && login->status == 200 ? bench_support::accessTokenOf(login->body) : "none";
    into.version.add(ask(freshAddress(), port,
                         "GET /api/v1/get_version HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
                             + "\r\n\r\n",
                         5s),
                     200, within);
    if (withBody)
    {
        const std::string json = R"({"data":")" + std::string(100000, 'd') + R"("})";
        into.body.add(ask(freshAddress(), port,
                          "POST /api/v1/bench/store HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
                              + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(json.size())
                              + "\r\n\r\n" + json,
                          5s),
                      200, within);
    }
}

// Newcomers one after the other, about one a second, for the seconds.
Newcomer newcomersFor(int port, int seconds, bool withBody, std::chrono::milliseconds within)
{
    Newcomer calls;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < seconds; ++i)
    {
        callAsNewcomer(port, calls, withBody, within);
        std::this_thread::sleep_until(start + std::chrono::seconds(i + 1));
    }
    return calls;
}

Calls handshakesFor(int port, int seconds)
{
    Calls calls;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < seconds; ++i)
    {
        calls.add(ask(freshAddress(), port, handshake, 5s), 101, 2s);
        std::this_thread::sleep_until(start + std::chrono::seconds(i + 1));
    }
    return calls;
}

// Connections of a crowd, driven by one thread over epoll; each is opened again when the server ends it.
enum class Kind
{
    Reader,        // GET of the 32 MiB /hls file, 1 KB read a second
    Handshake,     // a whole push handshake, nothing read; opened again a second after its end
    IdleClient,    // a whole push handshake, every frame read, no ping answered; opened again a second after its end
    SlowSearch,    // the operator's provider/find_tracks, 4 KB read every 8 s; after a 503, asked again at its
                   // Retry-After
};

class Crowd
{
public:
    // connections spread over the addresses, from the index-th of the crowd's block on.
    Crowd(int port, Kind kind, int addresses, int connections, int firstAddress = 0, std::string request = {})
        : m_port(port)
        , m_kind(kind)
        , m_epoll(::epoll_create1(EPOLL_CLOEXEC))
        , m_request(std::move(request))
    {
        if (m_epoll < 0)
        {
            throw std::runtime_error("no epoll");
        }
        if (kind == Kind::Reader)
        {
            m_request = "GET /hls/large.ts HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        }
        else if (kind == Kind::Handshake || kind == Kind::IdleClient)
        {
            m_request = handshake;
        }
        std::mt19937 random(7);
        for (int i = 0; i < connections; ++i)
        {
            Slot slot;
            slot.address = loopback(crowdBlock, firstAddress + i % addresses);
            // The readings of the crowd spread over their period.
            slot.nextRead = Clock::now() + std::chrono::milliseconds(random() % (kind == Kind::SlowSearch ? 8000 : 1000));
            m_slots.push_back(slot);
        }
        for (std::size_t i = 0; i < m_slots.size(); ++i)
        {
            open(i);
        }
        m_thread = std::thread([this] { run(); });
    }

    ~Crowd()
    {
        m_stop = true;
        m_thread.join();
        for (const Slot& slot : m_slots)
        {
            if (slot.socket >= 0)
            {
                ::close(slot.socket);
            }
        }
        ::close(m_epoll);
    }

    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // What became of the crowd's connections so far; of SlowSearch: answers begun (200), being read now, answered
    // 503 (with a Retry-After), cut before their end while read, and ended without an answer.
    struct Counts
    {
        std::atomic<long> open{0};
        std::atomic<long> ended{0};
        std::atomic<long> begun{0};
        std::atomic<long> reading{0};
        std::atomic<long> refused{0};
        std::atomic<long> refusedWithRetry{0};
        std::atomic<long> cut{0};
        std::atomic<long> unanswered{0};
    };

    const Counts& counts() const
    {
        return m_counts;
    }

private:
    struct Slot
    {
        std::string address;
        int socket = -1;
        bool established = false;
        std::size_t sent = 0;
        Clock::time_point nextRead{};
        // Closed, waiting to be opened again.
        Clock::time_point reopenAt{};
        // Of an answer being read.
        std::string head;
        bool headRead = false;
        int status = 0;
        std::size_t expected = 0;
        std::size_t body = 0;
    };

    void open(std::size_t index)
    {
        Slot& slot = m_slots[index];
        slot.socket = bench_crowd::connectFrom(slot.address, m_port, {true, 0, m_kind == Kind::IdleClient ? 0 : 4096});
        slot.established = false;
        slot.sent = 0;
        slot.head.clear();
        slot.headRead = false;
        slot.status = 0;
        slot.expected = 0;
        slot.body = 0;
        if (slot.socket < 0)
        {
            slot.reopenAt = Clock::now() + 1s;
            return;
        }
        watch(index, EPOLLOUT | EPOLLRDHUP, EPOLL_CTL_ADD);
    }

    void watch(std::size_t index, uint32_t events, int operation)
    {
        epoll_event event{};
        event.events = events;
        event.data.u64 = index;
        ::epoll_ctl(m_epoll, operation, m_slots[index].socket, &event);
    }

    // The connection ended; opened again at once, or after the pause.
    void ended(std::size_t index, std::chrono::milliseconds pause)
    {
        Slot& slot = m_slots[index];
        if (slot.established)
        {
            --m_counts.open;
        }
        if (slot.headRead && slot.status == 200)
        {
            --m_counts.reading;
        }
        ++m_counts.ended;
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, slot.socket, nullptr);
        ::close(slot.socket);
        slot.socket = -1;
        if (pause == 0ms)
        {
            open(index);
        }
        else
        {
            slot.reopenAt = Clock::now() + pause;
        }
    }

    // Takes what came of a search's answer: its head, then its body.
    void take(Slot& slot, const char* bytes, std::size_t size)
    {
        if (slot.headRead)
        {
            slot.body += size;
            return;
        }
        slot.head.append(bytes, size);
        const std::size_t end = slot.head.find("\r\n\r\n");
        if (end == std::string::npos)
        {
            return;
        }
        slot.headRead = true;
        slot.status = statusOf(slot.head);
        const std::string length = fieldOf(slot.head, "Content-Length");
        slot.expected = length.empty() ? 0 : std::stoul(length);
        slot.body = slot.head.size() - end - 4;
        slot.head.resize(end + 2);
        if (slot.status == 200)
        {
            ++m_counts.begun;
            ++m_counts.reading;
        }
    }

    // A search's connection, on its turn to read or at its end: an answer whole or refused asks again, one cut
    // counts.
    void readSearch(std::size_t index, bool end)
    {
        Slot& slot = m_slots[index];
        char buffer[65536];
        // What is left in the socket at the end is read whole; on a turn, 4 KB.
        for (ssize_t received = 0; (received = ::recv(slot.socket, buffer, end ? sizeof(buffer) : 4096, MSG_DONTWAIT)) > 0;)
        {
            take(slot, buffer, static_cast<std::size_t>(received));
            if (!end)
            {
                break;
            }
        }
        if (slot.headRead && slot.status != 200)
        {
            ++m_counts.refused;
            const std::string retry = fieldOf(slot.head, "Retry-After");
            m_counts.refusedWithRetry += slot.status == 503 && !retry.empty() ? 1 : 0;
            ended(index, std::chrono::seconds(retry.empty() ? 1 : std::clamp(std::atoi(retry.c_str()), 1, 60)));
            return;
        }
        if (slot.headRead && slot.body >= slot.expected)
        {
            ended(index, 0ms);
            return;
        }
        if (end)
        {
            ++(slot.headRead ? m_counts.cut : m_counts.unanswered);
            ended(index, 1s);
        }
    }

    void run()
    {
        std::vector<epoll_event> events(1024);
        std::vector<char> buffer(65536);
        const std::chrono::milliseconds pause = m_kind == Kind::Handshake || m_kind == Kind::IdleClient ? 1000ms : 0ms;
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
                if ((what & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0)
                {
                    if (m_kind == Kind::SlowSearch && slot.established)
                    {
                        readSearch(index, true);
                    }
                    else
                    {
                        ended(index, slot.established ? pause : 1000ms);
                    }
                    continue;
                }
                if ((what & EPOLLIN) != 0)
                {
                    // An idle client reads every frame, pings among them, and answers none.
                    while (::recv(slot.socket, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0)
                    {
                    }
                }
                if ((what & EPOLLOUT) != 0)
                {
                    if (!slot.established)
                    {
                        slot.established = true;
                        ++m_counts.open;
                    }
                    if (sendWhatGoes(slot.socket, m_request, slot.sent))
                    {
                        watch(index, m_kind == Kind::IdleClient ? EPOLLIN | EPOLLRDHUP : EPOLLRDHUP, EPOLL_CTL_MOD);
                    }
                }
            }
            const Clock::time_point now = Clock::now();
            for (std::size_t index = 0; index < m_slots.size(); ++index)
            {
                Slot& slot = m_slots[index];
                if (slot.socket < 0)
                {
                    if (now >= slot.reopenAt)
                    {
                        open(index);
                    }
                    continue;
                }
                if (!slot.established || now < slot.nextRead)
                {
                    continue;
                }
                if (m_kind == Kind::Reader)
                {
                    slot.nextRead = now + 1s;
                    if (::recv(slot.socket, buffer.data(), 1024, MSG_DONTWAIT) == 0)
                    {
                        ended(index, 0ms);
                    }
                }
                else if (m_kind == Kind::SlowSearch)
                {
                    slot.nextRead = now + 8s;
                    readSearch(index, false);
                }
            }
        }
    }

    int m_port;
    Kind m_kind;
    int m_epoll;
    std::string m_request;
    std::vector<Slot> m_slots;
    std::atomic<bool> m_stop{false};
    Counts m_counts;
    std::thread m_thread;
};

// Push clients that listen: each from an address of its own, it reads every frame and answers every ping with
// its pong; one the server ends is not opened again.
class Listeners
{
public:
    Listeners(int port, int count)
    {
        for (int i = 0; i < count; ++i)
        {
            Listener listener;
            listener.socket = bench_crowd::connectFrom("127.0.0." + std::to_string(50 + i), port, {false, 0, 0});
            if (listener.socket < 0 || ::send(listener.socket, handshake.data(), handshake.size(), MSG_NOSIGNAL) <= 0)
            {
                throw std::runtime_error("a listener could not connect");
            }
            m_listeners.push_back(std::move(listener));
        }
        m_thread = std::thread([this] { run(); });
    }

    ~Listeners()
    {
        m_stop = true;
        m_thread.join();
        for (const Listener& listener : m_listeners)
        {
            if (listener.socket >= 0)
            {
                ::close(listener.socket);
            }
        }
    }

    Listeners(const Listeners&) = delete;
    Listeners& operator=(const Listeners&) = delete;

    // Listeners whose handshake was answered 101 and which the server did not end; pings answered, messages read.
    struct Counts
    {
        std::atomic<int> kept{0};
        std::atomic<long> pongs{0};
        std::atomic<long> messages{0};
    };

    const Counts& counts() const
    {
        return m_counts;
    }

private:
    struct Listener
    {
        int socket = -1;
        bool upgraded = false;
        std::string input;
    };

    // Frames from the server are not masked; a pong from the client is.
    void answerPing(const Listener& listener, const std::string& payload)
    {
        std::string pong{static_cast<char>(0x8A), static_cast<char>(0x80 | payload.size())};
        const char mask[4] = {0x11, 0x22, 0x33, 0x44};
        pong.append(mask, 4);
        for (std::size_t i = 0; i < payload.size(); ++i)
        {
            pong += static_cast<char>(payload[i] ^ mask[i % 4]);
        }
        ::send(listener.socket, pong.data(), pong.size(), MSG_NOSIGNAL);
        ++m_counts.pongs;
    }

    // Takes the whole frames of the input; false when the server closed the connection.
    bool takeFrames(Listener& listener)
    {
        std::string& in = listener.input;
        if (!listener.upgraded)
        {
            const std::size_t end = in.find("\r\n\r\n");
            if (end == std::string::npos)
            {
                return true;
            }
            if (statusOf(in) != 101)
            {
                return false;
            }
            listener.upgraded = true;
            ++m_counts.kept;
            in.erase(0, end + 4);
        }
        for (;;)
        {
            if (in.size() < 2)
            {
                return true;
            }
            const int opcode = static_cast<unsigned char>(in[0]) & 0x0F;
            std::size_t length = static_cast<unsigned char>(in[1]) & 0x7F;
            std::size_t at = 2;
            if (length >= 126)
            {
                const std::size_t bytes = length == 126 ? 2 : 8;
                if (in.size() < 2 + bytes)
                {
                    return true;
                }
                length = 0;
                for (std::size_t i = 0; i < bytes; ++i)
                {
                    length = length << 8 | static_cast<unsigned char>(in[2 + i]);
                }
                at += bytes;
            }
            if (in.size() < at + length)
            {
                return true;
            }
            const std::string payload = in.substr(at, length);
            in.erase(0, at + length);
            if (opcode == 0x8)
            {
                return false;
            }
            if (opcode == 0x9)
            {
                answerPing(listener, payload);
            }
            else if (opcode != 0xA)
            {
                ++m_counts.messages;
            }
        }
    }

    void run()
    {
        char buffer[65536];
        while (!m_stop.load())
        {
            std::vector<pollfd> polled;
            for (const Listener& listener : m_listeners)
            {
                polled.push_back(pollfd{listener.socket, POLLIN, 0});
            }
            if (::poll(polled.data(), polled.size(), 50) <= 0)
            {
                continue;
            }
            for (std::size_t i = 0; i < m_listeners.size(); ++i)
            {
                Listener& listener = m_listeners[i];
                if (listener.socket < 0 || (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                {
                    continue;
                }
                const ssize_t received = ::recv(listener.socket, buffer, sizeof(buffer), MSG_DONTWAIT);
                if (received > 0)
                {
                    listener.input.append(buffer, static_cast<std::size_t>(received));
                }
                if (received == 0 || (received < 0 && errno != EAGAIN) || !takeFrames(listener))
                {
                    m_counts.kept -= listener.upgraded ? 1 : 0;
                    ::close(listener.socket);
                    listener.socket = -1;
                }
            }
        }
    }

    std::vector<Listener> m_listeners;
    std::atomic<bool> m_stop{false};
    Counts m_counts;
    std::thread m_thread;
};

// Until the crowd holds about what it may, 20 s at most.
void settle(const Crowd& crowd, long holds)
{
    const Clock::time_point start = Clock::now();
    while (Clock::now() - start < 20s && crowd.counts().open.load() < holds)
    {
        std::this_thread::sleep_for(100ms);
    }
}

// The admin and an operator of the ADMIN group log in by their name and "-pass"; each has tokens of its own.
struct Authority
{
    explicit Authority(const QTemporaryDir& folder)
        : groups({{QStringLiteral("ADMIN"), {QStringLiteral("admin"), QStringLiteral("operator")}}})
        , storage(&users, &groups, folder.filePath(QStringLiteral("auth.json")))
    {
    }

    bench_support::InstantUsers users;
    zef::apigateway::UserPermissionsStatic groups;
    zef::apigateway::AuthTokenStorage storage;
};

const http::Permissions adminOnly{{QStringLiteral("ADMIN")}};

// The service's server with the routes the crowds and newcomers call and the files under /hls.
std::unique_ptr<http::AuthHttpServer> serviceServer(Authority& authority, const std::string& files,
                                                    const http::HttpServer::JsonTextHandler& search)
{
    auto server = std::make_unique<http::AuthHttpServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0},
                                                         &authority.storage, &authority.storage);
    server->addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("get_version"), adminOnly},
                     http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("version"), "1.0"}}; }));
    server->addRoute(http::HttpRoute{http::HttpMethod::POST, QStringLiteral("bench/store"), adminOnly},
                     http::HttpServer::JsonHandler([](const QJsonObject& input) {
                         return QJsonObject{{QStringLiteral("stored"), input.value(QStringLiteral("data")).toString().size()}};
                     }));
    server->addRoute(http::HttpRoute{http::HttpMethod::POST, QStringLiteral("provider/find_tracks"), adminOnly}, search);
    server->addMountPoint("/hls", files);
    server->addFileType("ts", "video/mp2t");
    http::HttpServerLimits limits;
    // What an open-file limit of 4,096 gives.
    limits.maxConnections = 1024;
    server->setLimits(limits);
    server->listen();
    return server;
}

// One track of about the bytes, its points each an object, as the track search writes them.
std::string oneTrack(std::size_t bytes)
{
    std::string text = R"({"count":1,"tracks":[{"id":{"source":1,"unique":"t1","unit":"u","device":"d"},"points":[)";
    char point[192];
    for (long i = 0; text.size() < bytes; ++i)
    {
        const int written = std::snprintf(point, sizeof(point),
                                          R"(%s{"time":"2026-12-17T%02ld:%02ld:%02ld.%03ldZ","lat":59.%06ld,"lon":30.%06ld,"alt":%ld.25,"speed":8.5,"course":90.5})",
                                          i == 0 ? "" : ",", i / 3600000 % 24, i / 60000 % 60, i / 1000 % 60, i % 1000,
                                          i * 3 % 1000000, i * 11 % 1000000, i % 500);
        text.append(point, static_cast<std::size_t>(written));
    }
    return text + "]}]}";
}

void places(Authority& authority, const std::string& files, int seconds)
{
    const auto search = [](const QJsonObject&) { return http::HttpServer::JsonText{"{}"}; };
    const auto server = serviceServer(authority, files, search);
    const int port = server->port();
    std::printf("places of the HTTP server: %zu connections (%zu per address); newcomers each from a fresh address, "
                "one login and one get_version a second for %d s\n",
                server->limits().maxConnections, server->limits().maxConnectionsPerAddress, seconds);
    const Newcomer quiet = newcomersFor(port, std::min(seconds, 10), false, 2s);
    for (const auto& [addresses, each] : {std::pair(1200, 1), std::pair(1000, 2)})
    {
        const Crowd crowd(port, Kind::Reader, addresses, addresses * each);
        settle(crowd, static_cast<long>(server->limits().maxConnections) - 8);
        const long endedBefore = crowd.counts().ended.load();
        const Newcomer calls = newcomersFor(port, seconds, false, 2s);
        std::printf("%d addresses x %d reader%s of a 32 MiB /hls file at 1 KB/s: %ld open, %.1f ended a second\n",
                    addresses, each, each > 1 ? "s" : "", crowd.counts().open.load(),
                    static_cast<double>(crowd.counts().ended.load() - endedBefore) / seconds);
        printCalls("newcomer login", calls.login, quiet.login, 2s);
        printCalls("newcomer get_version", calls.version, quiet.version, 2s);
        std::fflush(stdout);
    }
}

// The push server against a crowd of the kind, beside the 4 listeners; with fresh, as many addresses of their own
// holding an idle client each once the crowd holds its places.
void pushCrowd(const char* name, int maxClients, Kind kind, int addresses, int fresh, int seconds)
{
    http::WebSocketServerBounds bounds;
    bounds.maxClients = maxClients;
    http::WebSocketServer push(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, bounds);
    push.listen();
    const int port = push.port();
    const Calls quiet = handshakesFor(port, std::min(seconds, 10));
    std::atomic<bool> done{false};
    std::thread broadcaster([&] {
        while (!done.load())
        {
            push.broadcast(QJsonObject{{QStringLiteral("event"), QStringLiteral("bench")}});
            std::this_thread::sleep_for(1s);
        }
    });
    const Listeners listeners(port, 4);
    bench_support::waitFor([&] { return listeners.counts().kept.load() == 4; }, 5000);
    const int listenersBefore = listeners.counts().kept.load();
    int least = listenersBefore;
    {
        const Crowd crowd(port, kind, addresses, addresses);
        settle(crowd, maxClients - 4);
        std::optional<Crowd> freshOnes;
        if (fresh > 0)
        {
            freshOnes.emplace(port, Kind::IdleClient, fresh, fresh, addresses);
        }
        Calls calls;
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < seconds; ++i)
        {
            calls.add(ask(freshAddress(), port, handshake, 5s), 101, 2s);
            least = std::min(least, listeners.counts().kept.load());
            std::this_thread::sleep_until(start + std::chrono::seconds(i + 1));
        }
        std::printf("push server of %d clients, %d addresses x 1 %s%s: %ld open, %ld ended%s\n", maxClients, addresses,
                    name, fresh > 0 ? (", " + std::to_string(fresh) + " fresh addresses with an idle client").c_str() : "",
                    crowd.counts().open.load(), crowd.counts().ended.load(),
                    freshOnes ? (" (fresh: " + std::to_string(freshOnes->counts().open.load()) + " open)").c_str() : "");
        printCalls("newcomer handshake", calls, quiet, 2s);
    }
    done = true;
    broadcaster.join();
    std::printf("  %-22s %d of %d kept throughout (least %d), %ld pings answered, %ld messages read\n", "live listeners",
                listeners.counts().kept.load(), listenersBefore, least, listeners.counts().pongs.load(), listeners.counts().messages.load());
    std::fflush(stdout);
}

// The resident memory's peak, watched every 50 ms while it lives, and when it came.
class MemoryWatch
{
public:
    MemoryWatch()
        : m_start(Clock::now())
        , m_idle(bench_support::residentMiB())
        , m_peak(m_idle)
        , m_thread([this] {
            while (!m_stop.load())
            {
                const double now = bench_support::residentMiB();
                if (now > m_peak.load())
                {
                    m_peak = now;
                    m_peakAt = std::chrono::duration<double>(Clock::now() - m_start).count();
                }
                std::this_thread::sleep_for(50ms);
            }
        })
    {
    }

    ~MemoryWatch()
    {
        m_stop = true;
        m_thread.join();
    }

    MemoryWatch(const MemoryWatch&) = delete;
    MemoryWatch& operator=(const MemoryWatch&) = delete;

    // Above the idle size, in MB: at the peak, and now.
    double peakAboveIdle() const
    {
        return (m_peak.load() - m_idle) * 1.048576;
    }

    double nowAboveIdle() const
    {
        return (bench_support::residentMiB() - m_idle) * 1.048576;
    }

    // Seconds from the start to the peak.
    double peakAt() const
    {
        return m_peakAt.load();
    }

private:
    Clock::time_point m_start;
    double m_idle;
    std::atomic<double> m_peak;
    std::atomic<double> m_peakAt{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

std::string searchRequest(const std::string& token)
{
    const std::string body = R"({"count":1})";
    return "POST /api/v1/provider/find_tracks HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
         + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The crowd of searches for the seconds against the port; with calls, newcomers from a fresh address once a second
// meanwhile. The peak of memory above idle, in MB.
double heldRun(int port, const std::string& token, int addresses, int seconds, Newcomer* calls)
{
    const MemoryWatch memory;
    const Crowd crowd(port, Kind::SlowSearch, addresses, addresses, 0, searchRequest(token));
    if (calls != nullptr)
    {
        *calls = newcomersFor(port, seconds, true, 1s);
    }
    else
    {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    const Crowd::Counts& counts = crowd.counts();
    std::printf("  %-22s %ld begun (%ld read now), %ld answered 503 (%ld with Retry-After), %ld cut while read, %ld "
                "ended without an answer\n",
                "answers", counts.begun.load(), counts.reading.load(), counts.refused.load(),
                counts.refusedWithRetry.load(), counts.cut.load(), counts.unanswered.load());
    std::printf("  %-22s peak %.1f s after the start, +%.0f MB at the end\n", "resident memory", memory.peakAt(),
                memory.nowAboveIdle());
    return memory.peakAboveIdle();
}

const std::size_t trackBytes = 21700000;

// One crowd of held answers in this process, against the service's server or a plain cpp-httplib server (its own
// thread pool, the same handler); the last line "peak <MB>" tells the parent the peak above idle.
void heldAnswersRun(Authority& authority, const std::string& files, int addresses, bool plain, int seconds)
{
    const auto search = [](const QJsonObject&) { return http::HttpServer::JsonText{oneTrack(trackBytes)}; };
    double peak = 0;
    if (plain)
    {
        httplib::Server server;
        server.Post("/api/v1/provider/find_tracks", [&](const httplib::Request&, httplib::Response& response) {
            response.set_content(search(QJsonObject()).text, "application/json");
        });
        const int port = server.bind_to_any_port("127.0.0.1");
        std::thread listening([&] { server.listen_after_bind(); });
        std::printf("plain cpp-httplib server, %d addresses each asking provider/find_tracks {\"count\":1} (%zu "
                    "bytes), 4 KB read every 8 s, for %d s\n",
                    addresses, trackBytes, seconds);
        peak = heldRun(port, "plain", addresses, seconds, nullptr);
        std::printf("  %-22s +%.0f MB at the peak\n", "resident memory", peak);
        server.stop();
        listening.join();
    }
    else
    {
        const auto server = serviceServer(authority, files, search);
        const int port = server->port();
        const std::string token = bench_support::login(port, "operator", "operator-pass");
        const Newcomer quiet = newcomersFor(port, std::min(seconds, 10), true, 1s);
        std::printf("the service's server (%zu MiB held at most), %d addresses each asking provider/find_tracks "
                    "{\"count\":1} with the operator's token, 4 KB read every 8 s, for %d s; newcomers each from a "
                    "fresh address once a second\n",
                    server->limits().maxHeldBytes >> 20, addresses, seconds);
        Newcomer calls;
        peak = heldRun(port, token, addresses, seconds, &calls);
        printCalls("newcomer login", calls.login, quiet.login, 1s);
        printCalls("newcomer get_version", calls.version, quiet.version, 1s);
        printCalls("newcomer 100 KB body", calls.body, quiet.body, 1s);
    }
    std::printf("peak %.1f\n", peak);
    std::fflush(stdout);
}

// Each crowd of held answers in a process of its own, so that what the allocator kept of one run does not lower
// the next one's growth: the plain server's runs first, then the service's, each beside the plain one's.
void heldAnswers(int seconds)
{
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof(self) - 1) <= 0)
    {
        throw std::runtime_error("this program's path is not known");
    }
    std::vector<double> plainPeaks;
    for (const bool plain : {true, false})
    {
        for (std::size_t run = 0; run < 2; ++run)
        {
            const int addresses = run == 0 ? 48 : 500;
            const std::string command = std::string(self) + " --held-addresses " + std::to_string(addresses)
                                      + " --held-plain " + (plain ? "1" : "2") + " --held-seconds "
                                      + std::to_string(seconds);
            FILE* child = ::popen(command.c_str(), "r");
            if (child == nullptr)
            {
                throw std::runtime_error("no process for a held-answers run");
            }
            double peak = -1;
            char line[1024];
            while (std::fgets(line, sizeof(line), child) != nullptr)
            {
                if (std::sscanf(line, "peak %lf", &peak) != 1)
                {
                    std::fputs(line, stdout);
                }
            }
            if (::pclose(child) != 0 || peak < 0)
            {
                throw std::runtime_error("a held-answers run failed");
            }
            if (plain)
            {
                plainPeaks.push_back(peak);
            }
            else
            {
                std::printf("  %-22s +%.0f MB at the peak (goal 320 MB) / plain server +%.0f MB = %.2f\n",
                            "resident memory", peak, plainPeaks[run], plainPeaks[run] > 0 ? peak / plainPeaks[run] : 0.0);
            }
            std::fflush(stdout);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int seconds = 30;
    int heldSeconds = 60;
    int only = 0;
    // Of one run of held answers in this process (heldAnswers' children): its addresses, and 1 for the plain
    // server, 2 for the service's.
    int heldAddresses = 0;
    int heldPlain = 0;
    if (!bench_support::readCounts(QCoreApplication::arguments(),
                                   {{"seconds", &seconds},
                                    {"held-seconds", &heldSeconds},
                                    {"only", &only},
                                    {"held-addresses", &heldAddresses},
                                    {"held-plain", &heldPlain}},
                                   "address_crowd_bench [--seconds <n>] [--held-seconds <n>] [--only <n>]"))
    {
        return 2;
    }
    // The allocator as the service's process has it.
    qel::archive::server::AnswerMemory::boundAllocatorArenas();
    return bench_support::runLogged("address_crowd_bench", [&](const QTemporaryDir& folder) {
        // The crowds' own sockets count against this process's limit too.
        http::raiseOpenFileLimit();
        Authority authority(folder);
        const std::string files = folder.filePath(QStringLiteral("hls")).toStdString();
        std::filesystem::create_directories(files);
        if (heldAddresses > 0)
        {
            heldAnswersRun(authority, files, heldAddresses, heldPlain == 1, heldSeconds);
            return;
        }
        std::ofstream(files + "/large.ts", std::ios::binary) << std::string(32u << 20, 'x');
        if (only == 0 || only == 1)
        {
            places(authority, files, seconds);
        }
        if (only == 0 || only == 2)
        {
            pushCrowd("whole handshake never reading", 512, Kind::Handshake, 600, 0, seconds);
            pushCrowd("idle client", 16, Kind::IdleClient, 12, 3, seconds);
        }
        if (only == 0 || only == 3)
        {
            heldAnswers(heldSeconds);
        }
    });
}
