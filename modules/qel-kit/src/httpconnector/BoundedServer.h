#pragma once

#include "httpconnector/Httplib.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace http {

// What one client may make the HTTP server hold: bytes, time and connections.
struct HttpServerLimits
{
    // Bytes of one request body, whatever its framing; more is answered 413 while it arrives.
    std::size_t maxBodyBytes = 16 * 1024 * 1024;
    // Bytes of the request line (414 beyond) and of each header line (431 beyond), the line end included.
    std::size_t maxLineBytes = 8 * 1024;
    // Bytes of the whole request head, the blank line included (431 beyond).
    std::size_t maxHeadBytes = 64 * 1024;
    // Time for a whole request head: from the connection's start for its first request, from its first byte for
    // later ones. A head begun and not complete is answered 408; a connection that sent nothing is closed.
    std::chrono::milliseconds headTimeout{5000};
    // Time a kept connection may wait for its next request.
    std::chrono::milliseconds keepAliveTimeout{5000};
    // Requests one connection carries; the last answer closes it.
    std::size_t maxRequestsPerConnection = 100;
    // Connections one client address may hold open at once; further ones are closed at once.
    std::size_t maxConnectionsPerAddress = 32;
    // Threads serving connections, each one connection at a time: twice what one address may hold, so that the
    // others are served while one address holds all it may.
    std::size_t workers = 64;
};

// cpp-httplib's server with connections served within HttpServerLimits. The library reads a request head
// byte by byte into a text without bound and holds a worker per connection for as long as the client keeps
// it open; here each connection is served by a loop of its own: the per-address bound is checked first, the
// head is read within its byte bounds and deadline before the library parses it, and the library then reads
// the request from a stream that gives it no more than the head, the body bound and the chunk framing.
class BoundedServer : public httplib::Server
{
public:
    BoundedServer();
    ~BoundedServer() override;
    BoundedServer(const BoundedServer&) = delete;
    BoundedServer& operator=(const BoundedServer&) = delete;

    // Before listening only: the workers and connections read them unguarded.
    void setLimits(const HttpServerLimits& limits);
    const HttpServerLimits& limits() const;

    // After binding: a longer queue of connections waiting to be accepted than the library's 5, so that
    // connections arriving in a burst are not dropped (which costs a client a second for its retry).
    void lengthenAcceptQueue();
    // Wakes every worker that waits for a client, so that stop() need not wait for their time-outs.
    void wakeWorkers();

    // Raises this process's soft limit of open files to its hard one: every connection is a file.
    static void raiseOpenFileLimit();

    // For a handler on a worker: the connection closes after the current answer (its body was not read).
    static void closeAfterAnswer();
    // For a handler on a worker: whether the current request tried to read past the bytes its head, the body
    // bound and the chunk framing may take.
    static bool readPastRequestBound();

private:
    struct AddressEntry
    {
        std::size_t open = 0;
        std::chrono::steady_clock::time_point warned{};
    };

    bool process_and_close_socket(socket_t sock) override;

    bool admit(const std::string& address);
    void release(const std::string& address);

    HttpServerLimits m_limits;
    int m_wake = -1;
    std::mutex m_addressesMutex;
    std::map<std::string, AddressEntry> m_addresses;
};

} // namespace http
