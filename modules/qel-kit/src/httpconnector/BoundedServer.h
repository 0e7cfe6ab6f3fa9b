#pragma once

#include "httpconnector/Httplib.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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
    // Time for a whole request body, from the end of its head; one not complete is answered 408.
    std::chrono::milliseconds bodyTimeout{30000};
    // Time a worker may take to write one answer whole; a client that reads slower is cut off.
    std::chrono::milliseconds answerTimeout{20000};
    // Time a kept connection may wait for its next request.
    std::chrono::milliseconds keepAliveTimeout{5000};
    // Requests one connection carries; the last answer closes it.
    std::size_t maxRequestsPerConnection = 100;
    // Connections one client address may hold open at once; further ones are closed at once.
    std::size_t maxConnectionsPerAddress = 32;
    // Threads running the handlers of complete requests, one request at a time.
    std::size_t workers = 64;
    // Bytes of request bodies past their first 64 KiB that all connections together may hold while they are
    // read and served (what 64 workers could hold before, each reading a body); a body that would pass it is
    // answered 503 and its connection closed. Smaller bodies are never refused for it.
    std::size_t maxBufferedBodyBytes = 1024 * 1024 * 1024;
};

// cpp-httplib's server with connections served within HttpServerLimits. The library would read a request
// from its socket on a worker, byte by byte and without bound, so that a client sending slowly holds that
// worker. Here one thread reads every connection's requests: it checks the per-address bound, reads a head
// and its body within their byte bounds and deadlines, refuses framing that another reader of the same bytes
// could take differently, and hands only complete requests to the workers. A worker gives the library the
// request's bytes from memory and writes the answer within its deadline; the connection then goes back to the
// reading thread.
class BoundedServer : public httplib::Server
{
public:
    // Whether a request's body is read (else the connection closes after its answer).
    using BodyReadCheck = std::function<bool(const std::string& method, const std::string& target)>;

    BoundedServer();
    ~BoundedServer() override;
    BoundedServer(const BoundedServer&) = delete;
    BoundedServer& operator=(const BoundedServer&) = delete;

    // Before listening only: the threads read them unguarded.
    void setLimits(const HttpServerLimits& limits);
    const HttpServerLimits& limits() const;
    // Before listening only; without one every body is read.
    void setBodyReadCheck(BodyReadCheck check);

    // After binding: a longer queue of connections waiting to be accepted than the library's 5, so that
    // connections arriving in a burst are not dropped (which costs a client a second for its retry).
    void lengthenAcceptQueue();
    // Starts the reading thread and the workers; before the library listens.
    void startServing();
    // After the library stopped: closes the connections waiting for bytes, lets the workers finish the
    // requests they hold, and joins every thread. Later calls do nothing.
    void stopServing();

    // Raises this process's soft limit of open files to its hard one: every connection is a file.
    static void raiseOpenFileLimit();

    // For a handler on a worker: the connection closes after the current answer (its body was not read).
    static void closeAfterAnswer();
    // For a handler on a worker: whether the current request tried to read past its own bytes.
    static bool readPastRequestBound();
    // For a handler on a worker: the current request's header fields as the client sent them (the library
    // percent-decodes values); null off a worker.
    static const httplib::Headers* headersAsSent();

    struct Connection;

private:
    struct AddressEntry
    {
        std::size_t open = 0;
        std::chrono::steady_clock::time_point warned{};
    };

    bool process_and_close_socket(socket_t sock) override;

    bool admit(const std::string& address);
    void release(const std::string& address);

    void readLoop();
    void work();
    void serve(const std::shared_ptr<Connection>& connection);
    void giveBack(const std::shared_ptr<Connection>& connection);
    void wakeReader();

    // The reading thread's side.
    void watch(const std::shared_ptr<Connection>& connection);
    void readFrom(const std::shared_ptr<Connection>& connection);
    void advance(const std::shared_ptr<Connection>& connection);
    void refuse(const std::shared_ptr<Connection>& connection, int status, const char* reason);
    void linger(const std::shared_ptr<Connection>& connection);
    void close(const std::shared_ptr<Connection>& connection);
    void handOver(const std::shared_ptr<Connection>& connection);
    void checkDeadlines();
    // The bytes a body being read holds past its first 64 KiB, against maxBufferedBodyBytes; false when they
    // would pass it.
    bool holdBody(Connection& connection);
    void releaseBody(Connection& connection);

    HttpServerLimits m_limits;
    BodyReadCheck m_bodyRead;
    int m_wake = -1;
    int m_epoll = -1;
    std::mutex m_addressesMutex;
    std::map<std::string, AddressEntry> m_addresses;

    // Handed to the reading thread: new connections and those whose answer is written.
    std::mutex m_handMutex;
    std::vector<std::shared_ptr<Connection>> m_handed;
    bool m_readerStopped = false;
    bool m_serving = false;
    std::thread m_reader;
    // The reading thread's own.
    std::map<int, std::shared_ptr<Connection>> m_connections;
    std::chrono::steady_clock::time_point m_nextDeadline{};
    std::size_t m_bufferedBodyBytes = 0;
    std::vector<char> m_scratch;

    std::mutex m_jobsMutex;
    std::condition_variable m_jobsCondition;
    std::deque<std::shared_ptr<Connection>> m_jobs;
    bool m_workersStopped = false;
    std::vector<std::thread> m_workers;
};

} // namespace http
