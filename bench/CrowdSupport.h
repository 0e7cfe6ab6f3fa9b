#pragma once

// What the benchmarks of crowds of loopback addresses against the logins and the log share: raw exchanges from an
// address of choice, the service's authenticating server over a user file of generated passwords, and the crowd
// that causes every refusal kind at once while the real events happen.

#include "apigateway/AuthTokenStorage.h"
#include "apigateway/UserPermissionsStatic.h"
#include "httpconnector/AuthHttpServer.h"
#include "httpconnector/HtpasswdAuthStorage.h"
#include "httpconnector/WebSocketServer.h"

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench_crowd {

// Binds the socket to the loopback address (its port chosen at the connect) and connects it to the port on
// 127.0.0.1: connect's result, with its errno (EINPROGRESS for a non-blocking socket whose connect is under way).
int bindAndConnect(int socket, const std::string& address, int port);

struct SocketOptions
{
    // The connect is under way when the socket is returned.
    bool nonBlocking = false;
    // Send and receive time-outs of a blocking socket; 0 for none.
    int timeoutSeconds = 5;
    // The receive buffer's size; 0 for the system's.
    int receiveBytes = 0;
};

// A socket from the address to the port on 127.0.0.1; -1 when it cannot be made or connected.
int connectFrom(const std::string& address, int port, const SocketOptions& options = {});

bool sendAll(int fd, const std::string& bytes);

// Reads one answer (its head and a body of its Content-Length) from the connection; its status, none when the
// connection ended first. What follows it stays in `pending`.
std::optional<int> readAnswer(int fd, std::string& pending);

std::string basic(const std::string& credentials);

std::string loginRequest(const std::string& authorization, bool close);

// One exchange on a connection of its own: the status, 0 when none came.
int once(const std::string& from, int port, const std::string& request);

// The i-th address of a crowd: 127.0.10.1 and up, 250 to a third byte.
std::string crowdAddress(int i);

// The service's authenticating server over a user file of generated passwords, with the routes the crowd and the
// real events use ("bench/ping" for OPERATOR, "bench/refuse" answering 400, "bench/fail" answering 500), and the
// push server beside it. "operator" and "admin" are in the group OPERATOR.
struct Service
{
    Service(const QTemporaryDir& folder, const QString& name, const std::string& userLines);

    QString userFile;
    http::HtpasswdAuthStorage users;
    zef::apigateway::UserPermissionsStatic groups;
    zef::apigateway::AuthTokenStorage storage;
    http::AuthHttpServer server;
    http::WebSocketServer push;
};

// Addresses crowdAddress(0) and up, each guessing the user's password once every 100 ms on a kept connection
// (opened again when it ends), until stopped; the answers' statuses are counted (0: none came, as when the
// connection's last answer closed it).
class Guessers
{
public:
    Guessers(int port, int addresses, const std::string& user);
    ~Guessers();
    Guessers(const Guessers&) = delete;
    Guessers& operator=(const Guessers&) = delete;

    // Stops them all; the statuses of their guesses.
    std::map<int, long> stop();

private:
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::map<int, long> m_statuses;
    std::vector<std::thread> m_threads;
};

struct Login
{
    double seconds = 0;
    int status = 0;
};

Login timedLogin(int port, const std::string& from, const std::string& user, const std::string& password);

// "<name> N of M answered 200 within <within> s; median, worst"; the median in milliseconds.
double printLogins(const char* name, const std::vector<Login>& logins, double within);

// Lines in the log file, and those from the line `from` on that contain the text.
long logLines(const std::string& path);
long linesContaining(const std::string& path, const std::string& text, long from);

// One round of every refusal kind from the address: a request without a token (401), one for a path nothing
// serves (404), one its handler refuses (400), a wrong password and a wrong refresh token (406, then 429 once the
// address is held), a body above the bound (413), a body in a transfer coding not supported (501, on a POST and
// on a GET), a request line and a header line too long (414, 431) and an unknown version (400), every tenth round
// one connection above the address's bound (33 at once), and a push client that comes and goes and one that
// breaks the protocol.
void refusalRound(const std::string& from, int httpPort, int pushPort, int round);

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

// The crowd of the addresses (a round every 200 ms each, at most 250 threads) for the seconds; meanwhile every
// 15 s the service's own failure and every 20 s a wrong password of "admin" from one of three addresses admin
// logged in from before, then the right one. The lines of the clients' records: all lines but the real events'.
RecordsRun refusals(Service& service, const std::string& logPath, int addresses, int seconds,
                    const std::string& password);

void printRecords(const char* name, const RecordsRun& run);

// The crowd against the server with its ceiling and, the baseline, for plainSeconds without it.
void records(const QTemporaryDir& folder, int addresses, int seconds, int plainSeconds);

} // namespace bench_crowd
