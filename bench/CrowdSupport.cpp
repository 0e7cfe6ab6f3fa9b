/*
 * Plays many loopback clients against a server in the same process and reads the log file back to
 * see what they left in it. The exchanges build on each other: a socket bound to a chosen address,
 * a full send, then answers taken one at a time from a buffer that the caller keeps per
 * connection. The crowd, the real events and the once-a-second sampling run side by side, sharing
 * a stop flag and atomic counters. Since the log outlives a single run, each run counts from the
 * line where it started, and the log must already be open when records is called.
 */
#include "CrowdSupport.h"

#include "BenchSupport.h"
#include "HttpBenchSupport.h"

#include "log/BurstControl.h"
#include "qttypes/Exceptions.h"

#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

namespace bench_crowd {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

int bindAndConnect(int socket, const std::string& address, int port)
{
    // Many sockets of one address: its port is chosen with the server's, not from the address's own ports.
    const int on = 1;
    ::setsockopt(socket, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
    // sin_port stays 0, so the bind fixes the address alone. With the option above, the kernel
    // picks the port at the connect, where it has to be unique only together with the server's
    // address and port.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
    {
        return -1;
    }
    return ::connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof(server));
}

// The caller owns the returned descriptor and closes it; on a failed connect it is closed here.
// The options are set before the connect because some of them act on the connect itself.
int connectFrom(const std::string& address, int port, const SocketOptions& options)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (options.nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0)
    {
        return -1;
    }
    // On Linux the send time-out also bounds a blocking connect, so a server that accepts nothing
    // holds the caller for timeoutSeconds at most in that step.
    if (!options.nonBlocking && options.timeoutSeconds > 0)
    {
        const timeval timeout{options.timeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    }
    // Set before the connect, since TCP settles the window scaling in the handshake; a size set
    // later could not change that.
    if (options.receiveBytes > 0)
    {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBytes, sizeof(options.receiveBytes));
    }
    // EINPROGRESS counts as success only for a non-blocking socket. A blocking connect that runs
    // into its send time-out reports the same errno, and there it is a failure.
    if (bindAndConnect(fd, address, port) != 0 && !(options.nonBlocking && errno == EINPROGRESS))
    {
        ::close(fd);
        return -1;
    }
    return fd;
}

// send may take only a part of the bytes, so the loop goes on from where it stopped. False means
// an error or a time-out, perhaps with some bytes already gone; an empty string gives true without
// a send.
bool sendAll(int fd, const std::string& bytes)
{
    for (std::size_t at = 0; at < bytes.size();)
    {
        // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error; without it
        // SIGPIPE would by default end the whole benchmark.
        const ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent <= 0)
        {
            return false;
        }
        at += static_cast<std::size_t>(sent);
    }
    return true;
}

// Looks in `pending` before it reads from the socket, so pipelined answers that arrived in one
// piece are handed out call by call. Keep one `pending` per connection and pass it again each
// time. A receive time-out gives none as well, just as an ended connection does.
std::optional<int> readAnswer(int fd, std::string& pending)
{
    for (;;)
    {
        const std::size_t headEnd = pending.find("\r\n\r\n");
        if (headEnd != std::string::npos)
        {
            std::size_t length = 0;
            std::string head = pending.substr(0, headEnd);
            // Header names are case-insensitive, so a lower-case copy of the head is searched;
            // `pending` itself stays as received.
            std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
            const std::size_t field = head.find("content-length:");
            if (field != std::string::npos)
            {
                // The field name with its colon is 15 characters; stoul skips the blank after it
                // and stops at the line's end. Without the field the length stays 0 and the answer
                // ends with its head.
                length = std::stoul(head.substr(field + 15));
            }
            // The 4 is the blank line's "\r\n\r\n". With headEnd 50 and a length of 2, 56 bytes
            // must be there; with fewer, the loop receives more and looks again.
            if (pending.size() >= headEnd + 4 + length)
            {
                // "HTTP/1.1 " takes 9 characters, so the status starts at index 9, and atoi stops
                // at the blank behind it.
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

// The authorization is the whole header value, so the same request carries a password ("Basic
// ...") or a token ("Bearer ..."). The body is empty, with its length stated, which lets another
// request follow directly on a kept connection.
std::string loginRequest(const std::string& authorization, bool close)
{
    return "POST /api/v1/login HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + authorization
           + "\r\nContent-Length: 0\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

// A refused connect, a failed send and a time-out all come back as 0; the caller cannot tell them
// apart.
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

std::string crowdAddress(int i)
{
    return "127.0." + std::to_string(10 + i / 250) + "." + std::to_string(1 + i % 250);
}

namespace {

QString writeUsers(const QTemporaryDir& folder, const QString& name, const std::string& lines)
{
    const QString path = folder.filePath(name + QStringLiteral("-passwd.conf"));
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // path goes to the reader of the file.
    std::ofstream(path.toStdString()) << lines;
    return path;
}

} // namespace

// The members are built in the order of their declaration, and that order matters: the file is
// written before `users` gets its path, and `storage` points to `users` and `groups`, which
// therefore outlive it. Port 0 lets the system choose a free port, so callers ask each server for
// its port. The name prefixes the files, which lets several services use one folder.
Service::Service(const QTemporaryDir& folder, const QString& name, const std::string& userLines)
    : userFile(writeUsers(folder, name, userLines))
    , users(userFile)
    , groups({{QStringLiteral("OPERATOR"), {QStringLiteral("operator"), QStringLiteral("admin")}}})
    , storage(&users, &groups, folder.filePath(name + QStringLiteral("-auth.json")))
    , server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, &storage, &storage)
    , push(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0})
{
    server.addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("bench/ping"),
                                    http::Permissions{{QStringLiteral("OPERATOR")}}},
                    http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("ok"), true}}; }));
    // The crowd calls this route without an Authorization header; the refusal has to come from the
    // handler, not from the login check.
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
    // Listening starts after the routes are in place, so no client can meet a server without them.
    server.listen();
    push.listen();
}

Guessers::Guessers(int port, int addresses, const std::string& user)
{
    for (int i = 0; i < addresses; ++i)
    {
        // The port, index and user are captured by value because the threads outlive the
        // constructor's arguments. The flag, mutex and counts they reach through `this` are
        // declared before m_threads and so exist before the first thread starts.
        m_threads.emplace_back([this, port, i, user] {
            const std::string from = crowdAddress(i);
            const std::string request = loginRequest(basic(user + ":guess-" + std::to_string(i)), false);
            // Each thread counts for itself and takes the lock once, at its end, so the guessers
            // do not wait for each other while they are measured.
            std::map<int, long> mine;
            int fd = -1;
            std::string pending;
            Clock::time_point next = Clock::now();
            while (!m_stop)
            {
                if (fd < 0)
                {
                    fd = connectFrom(from, port);
                    // Bytes left from the ended connection must not be read as the start of an
                    // answer on the new one.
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
                // The next time is reckoned from the planned one, not from now. After an answer
                // that took 250 ms the following guesses go out without a pause until the plan is
                // caught up with, which keeps the average at ten a second if the server allows it.
                next += 100ms;
                std::this_thread::sleep_until(next);
            }
            if (fd >= 0)
            {
                ::close(fd);
            }
            const std::lock_guard<std::mutex> lock(m_mutex);
            for (const auto& [status, count] : mine)
            {
                m_statuses[status] += count;
            }
        });
    }
}

// Destroying a thread that is still joinable would terminate the program, so the threads are
// joined here if nobody called stop before.
Guessers::~Guessers()
{
    stop();
}

// May be called again: with no threads left it just returns the same counts. The counts are
// complete only after the joins, since each thread adds its own when it ends; a join may wait for
// an exchange under way.
std::map<int, long> Guessers::stop()
{
    m_stop = true;
    for (std::thread& thread : m_threads)
    {
        thread.join();
    }
    m_threads.clear();
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_statuses;
}

// The time spans the connect, the request and the whole answer on a fresh connection. A login
// without an answer has status 0 and the time it took to fail.
Login timedLogin(int port, const std::string& from, const std::string& user, const std::string& password)
{
    const Clock::time_point start = Clock::now();
    const int status = once(from, port, loginRequest(basic(user + ":" + password), true));
    return {std::chrono::duration<double>(Clock::now() - start).count(), status};
}

double printLogins(const char* name, const std::vector<Login>& logins, double within)
{
    std::vector<double> ms;
    int good = 0;
    for (const Login& login : logins)
    {
        ms.push_back(login.seconds * 1000);
        // Both must hold: with `within` at 2, a 200 after 2.3 s does not count as good.
        good += login.status == 200 && login.seconds <= within ? 1 : 0;
    }
    const double median = bench_support::median(ms);
    std::printf("%-34s %d of %zu answered 200 within %.0f s; median %.1f ms, worst %.1f ms\n", name, good,
                logins.size(), within, median, ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()));
    return median;
}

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

// Lines are numbered from 0, so a count taken earlier with logLines serves as `from`: after 120
// lines, the search starts at index 120, the first new one.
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

namespace {

// The answer's accept value is not checked, so one fixed key does for every connection.
const char* const frameHandshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

} // namespace

void refusalRound(const std::string& from, int httpPort, int pushPort, int round)
{
    const std::string host = "Host: 127.0.0.1\r\n";
    // Six requests sent in one go on one connection. The one announcing the huge body comes last
    // because its refusal ends the connection; placed earlier, it would cut off those behind it.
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
            // One read for each of the six requests, ending early when the connection does. The
            // answers are taken before the close, because closing a socket with unread data resets
            // the connection.
            for (int i = 0; i < 6 && readAnswer(fd, pending); ++i)
            {
            }
        }
        ::close(fd);
    }
    // Each of these ends its connection.
    static const std::string closing[] = {
        "POST /api/v1/bench/refuse HTTP/1.1\r\n" + host
            + "Content-Type: application/json\r\nTransfer-Encoding: gzip\r\n\r\n",
        "GET /api/v1/bench/ping HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip, chunked\r\n\r\n",
        "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
        "GET /api/v1/bench/ping HTTP/1.1\r\n" + host + "X-Long: " + std::string(9000, 'h') + "\r\n\r\n",
        "GET /api/v1/bench/ping HTTP/2.0\r\n" + host + "\r\n",
    };
    for (const std::string& request : closing)
    {
        once(from, httpPort, request);
    }
    if (round % 10 == 0)
    {
        // All 33 are held open together, as the bound is on simultaneous connections. A failed
        // connect leaves -1 in the list, which the closing loop skips.
        std::vector<int> held;
        for (int i = 0; i < 33; ++i)
        {
            held.push_back(connectFrom(from, httpPort));
        }
        // The last ones are closed by the server at once.
        char byte = 0;
        // The receive waits up to 200 ms for the server to close the last connection, so the
        // server has time to take the connections before they are all closed here.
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
        // The handshake's answer is read in both passes; only the second goes on to send the
        // faulty frame.
        if (sendAll(push, frameHandshake) && readAnswer(push, pending) && fault)
        {
            // A final binary frame with one byte of payload and the mask bit clear, which the
            // WebSocket protocol forbids to clients. The receive after it gives the server time to
            // react before the close.
            sendAll(push, std::string("\x82\x01x", 3));
            char buffer[256];
            ::recv(push, buffer, sizeof(buffer), 0);
        }
        ::close(push);
    }
}

RecordsRun refusals(Service& service, const std::string& logPath, int addresses, int seconds,
                    const std::string& password)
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
    const int threads = std::min(addresses, 250);
    for (int t = 0; t < threads; ++t)
    {
        crowd.emplace_back([&, t] {
            Clock::time_point next = Clock::now();
            for (int round = 0; !stop; ++round)
            {
                // Above 250 addresses each thread serves several in turn: with 1000, thread 7
                // takes 7, 257, 507 and 757.
                for (int i = t; i < addresses && !stop; i += threads)
                {
                    // Adding the index spreads the tenth rounds: address 0 opens its 33
                    // connections in rounds 0, 10 and 20, address 7 in rounds 3, 13 and 23,
                    // instead of the whole crowd at once.
                    refusalRound(crowdAddress(i), port, pushPort, round + i);
                }
                next += 200ms;
                std::this_thread::sleep_until(next);
            }
        });
    }
    std::atomic<long> events{0};
    std::atomic<long> slips{0};
    // A thread of its own, so that the real events keep to their seconds however slow the crowd's
    // rounds become. Each tick is a second counted from the start.
    std::thread real([&] {
        const Clock::time_point begun = Clock::now();
        for (int tick = 0; !stop; ++tick)
        {
            if (tick % 15 == 0)
            {
                once("127.0.0.1", port, "GET /api/v1/bench/fail HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
                ++events;
            }
            // The slips fall on ticks 10, 30, 50 and 70, and (tick / 20) % 3 gives 0, 1, 2 and 0:
            // the addresses ending in .2, .3, .4 and .2 again.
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
        // The difference takes in every line written in that second, the real events' too.
        run.busiest = std::max(run.busiest, now - last);
        last = now;
    }
    // The threads hold references to locals of this function, so all are joined before it goes on.
    // Only then are the counters final and the log read for the last time.
    stop = true;
    for (std::thread& thread : crowd)
    {
        thread.join();
    }
    real.join();
    // Taken after the joins, so the time also covers the rounds that were still finishing and
    // whose lines are counted.
    run.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    last = logLines(logPath);
    run.events = events;
    run.slips = slips;
    run.eventsLogged = linesContaining(logPath, "Request failed: GET /api/v1/bench/fail 500", startLines);
    // Each slip its own record, with its address.
    run.slipsLogged = linesContaining(logPath, "Authentication as admin by password failed from 127.0.0.", startLines);
    // The real events' own lines: the failure, and per slip its failed check, its refusal (the crowd's own read
    // alike) and the right login's line; the slips' "Authentication request" lines are counted with the crowd's.
    const long realLines = run.eventsLogged + run.slipsLogged * 2
                           + linesContaining(logPath, "Authenticated as admin by password", startLines);
    // For example, 6 failures, 4 slips and 4 right logins in the log make 6 + 4 * 2 + 4 = 18 lines
    // to leave out.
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
    // Shows the heading before the long run even when the output goes to a pipe or a file, where
    // stdout is buffered in blocks.
    std::fflush(stdout);
    RecordsRun plain;
    {
        // Each run has a service of its own in its own block, so the first is gone before the
        // second starts and no held address or token carries over in it. The quota is looked up by
        // port, which is known only once the service listens.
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
    // Both sides are lines a second, so runs of different lengths compare; 0.100 means that the
    // ceiling lets through a tenth of the baseline's lines.
    std::printf("ratio (ceiling / baseline lines a second): %.3f\n",
                (ceiling.lines / ceiling.seconds) / (plain.lines / plain.seconds));
    std::fflush(stdout);
}

} // namespace bench_crowd
