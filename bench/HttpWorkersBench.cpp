// Logins and get_version calls from a new address while a few addresses keep the HTTP server's workers busy with
// source/add calls against a device host that accepts and never answers, against the same calls without the adds.
//
// The server is the service's authenticating server with its default limits (64 workers, 16 requests of one
// address in them, 16 kept for addresses with none busy), its user file holding "admin" with an APR1-MD5 hash, and
// a "source/add" route that waits for the service's source manager (SourceManagerServer::addAndWait) as the
// service's does. The device host is a socket on 127.0.0.1 that accepts and never answers, so each add waits for
// its login's read time-out. 5 addresses (127.0.0.50 and up) send 16 adds at once each (80 in all, as a second
// administrator, so that the probes' logins do not end their token); every second,
// from 127.0.0.1, an admin login and an authenticated get_version on connections of their own are timed, until every
// add is answered. The same adds run once more with no worker kept (as the server was before the kept share), and
// the calls run alone first: the baseline.
//
// usage: http_workers_bench [--addresses <n>] [--adds-per-address <n>] [--quiet-calls <n>] (5, 16, 20)

#include "CrowdSupport.h"
#include "BenchSupport.h"
#include "HttpBenchSupport.h"

#include "apigateway/AuthTokenStorage.h"
#include "apigateway/UserPermissionsStatic.h"
#include "archivecore/server/SourceManagerServer.h"
#include "archivecore/sources/SourcesSettingsStorage.h"
#include "core/archive/SourceSpecVsJson.h"
#include "httpconnector/AuthHttpServer.h"
#include "httpconnector/HtpasswdAuthStorage.h"
#include "httpconnector/Httplib.h"
#include "httpconnector/OpenFileLimit.h"
#include "json/JsonConverter.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A device host that accepts every connection and never sends a byte, until it goes.
class SilentHost
{
public:
    SilentHost()
        : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0
            || ::listen(m_listener, SOMAXCONN) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        {
            throw std::runtime_error("no silent host");
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop)
            {
                pollfd incoming{m_listener, POLLIN, 0};
                if (::poll(&incoming, 1, 100) == 1)
                {
                    const int client = ::accept(m_listener, nullptr, nullptr);
                    if (client >= 0)
                    {
                        m_clients.push_back(client);
                    }
                }
            }
        });
    }

    ~SilentHost()
    {
        m_stop = true;
        m_thread.join();
        for (const int client : m_clients)
        {
            ::close(client);
        }
        ::close(m_listener);
    }

    int port() const { return m_port; }

private:
    int m_listener;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<int> m_clients;
    std::thread m_thread;
};

struct Times
{
    std::vector<double> milliseconds;
    int failures = 0; // no answer within 10 s, or an answer other than 200
    int tooMany = 0;  // answered 429

    double median() const { return bench_support::median(milliseconds); }
    double max() const { return milliseconds.empty() ? 0 : *std::max_element(milliseconds.begin(), milliseconds.end()); }
    int late() const
    {
        return failures + static_cast<int>(std::count_if(milliseconds.begin(), milliseconds.end(), [](double ms) { return ms > 1000; }));
    }
};

// One call on a connection of its own; its time when answered 200.
void timeCall(Times& into, const std::function<httplib::Result(httplib::Client&)>& send, int port)
{
    const Clock::time_point start = Clock::now();
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(10s);
    client.set_read_timeout(10s);
    const httplib::Result result = send(client);
    const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (result && result->status == 200)
    {
        into.milliseconds.push_back(took);
        return;
    }
    into.tooMany += result && result->status == 429 ? 1 : 0;
    ++into.failures;
}

struct Probes
{
    Times login;
    Times version;
};

// A login, then a get_version with its token.
void probe(Probes& probes, int port, const std::string& password, std::string& token)
{
    timeCall(probes.login, [&](httplib::Client& client) {
        client.set_basic_auth("admin", password);
        httplib::Result result = client.Post("/api/v1/login");
        if (result && result->status == 200)
        {
            token = bench_support::accessTokenOf(result->body);
        }
        return result;
    }, port);
    timeCall(probes.version, [&](httplib::Client& client) {
        return client.Get("/api/v1/get_version", httplib::Headers{{"Authorization", "Bearer " + token}});
    }, port);
}

// One raw connection from an address of its own, sending a request and waiting for the whole answer's head.
bool sendFrom(const std::string& address, int port, const std::string& request, std::string& answer)
{
    const int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool sent = bench_crowd::bindAndConnect(sock, address, port) == 0
                && ::send(sock, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    char bytes[4096];
    // The add answers within its own time-out; a minute is beyond any.
    const Clock::time_point deadline = Clock::now() + 60s;
    while (sent && answer.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline)
    {
        pollfd readable{sock, POLLIN, 0};
        if (::poll(&readable, 1, 1000) == 1)
        {
            const ssize_t received = ::recv(sock, bytes, sizeof(bytes), 0);
            if (received <= 0)
            {
                break;
            }
            answer.append(bytes, static_cast<std::size_t>(received));
        }
    }
    ::close(sock);
    return answer.rfind("HTTP/1.1 200", 0) == 0;
}

struct Run
{
    Probes probes;
    int adds = 0;
    int addsAnswered = 0;
    double seconds = 0;
};

// The adds from their addresses, all at once, with the probes every second until every add is answered.
Run attack(int port, const std::string& password, const std::string& token, int addresses, int addsPerAddress)
{
    Run run;
    run.adds = addresses * addsPerAddress;
    std::atomic<int> answered{0};
    std::atomic<int> ended{0};
    const std::string body = R"({"name":"mast","host":"127.0.0.1","credentials":{"device":{"login":"operator","password":"pw"}}})";
    const std::string request = "POST /api/v1/source/add HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
                                + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
                                + "\r\nConnection: close\r\n\r\n" + body;
    std::vector<std::thread> adders;
    const Clock::time_point start = Clock::now();
    for (int a = 0; a < addresses; ++a)
    {
        for (int i = 0; i < addsPerAddress; ++i)
        {
            adders.emplace_back([&, a] {
                std::string answer;
                answered += sendFrom("127.0.0." + std::to_string(50 + a), port, request, answer) ? 1 : 0;
                ++ended;
            });
        }
    }
    std::string probeToken;
    for (int second = 1; ended < run.adds; ++second)
    {
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        probe(run.probes, port, password, probeToken);
    }
    for (std::thread& adder : adders)
    {
        adder.join();
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.addsAnswered = answered;
    return run;
}

void print(const char* name, const Times& times)
{
    std::printf("  %-28s median %8.2f ms, max %8.2f ms, %zu answered 200, %d late (> 1 s or none), %d answered 429\n",
                name, times.median(), times.max(), times.milliseconds.size(), times.late(), times.tooMany);
}

// The service's server for one run: its limits but the workers kept, the source manager behind "source/add".
struct Service
{
    Service(const QTemporaryDir& folder, const QString& name, http::AuthService& users,
            zef::apigateway::UserPermissionsStatic& groups, int devicePort, std::size_t kept)
        : storage(&users, &groups, folder.filePath(name + QStringLiteral("-auth.json")))
        , sources(folder.filePath(name + QStringLiteral("-sources.json")))
        , server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, &storage, &storage)
    {
        qel::archive::server::SourceEntrySettings entry;
        entry.serviceHttpPort = devicePort;
        entry.serviceBroadcastPort = devicePort;
        entry.videoServerHttpPort = devicePort;
        entry.rtspPort = 554;
        manager = std::make_unique<qel::archive::server::SourceManagerServer>(&sources, entry);
        const http::Permissions admin{{QStringLiteral("ADMIN")}};
        server.addRoute(http::HttpRoute{http::HttpMethod::POST, QStringLiteral("source/add"), admin},
                        http::HttpServer::JsonHandler([this](const QJsonObject& request) {
                            const auto spec = FromJsonConverter<qel::archive::core::SourceSpec>::get(QJsonValue(request));
                            const auto result = manager->addAndWait(spec.name, spec.host, spec.credentials);
                            return result.source != nullptr ? QJsonObject{{QStringLiteral("id"), result.source->id()}}
                                                            : QJsonObject{{QStringLiteral("error"), result.error}};
                        }));
        server.addRoute(http::HttpRoute{http::HttpMethod::GET, QStringLiteral("get_version"), admin},
                        http::HttpServer::NoInputHandler([] { return QJsonObject{{QStringLiteral("version"), "1.0"}}; }));
        http::HttpServerLimits limits = server.limits();
        limits.keptWorkers = kept;
        server.setLimits(limits);
        server.listen();
    }

    ~Service()
    {
        server.stop();
    }

    zef::apigateway::AuthTokenStorage storage;
    qel::archive::source::SourcesSettingsStorage sources;
    std::unique_ptr<qel::archive::server::SourceManagerServer> manager;
    http::AuthHttpServer server;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int addresses = 5;
    int addsPerAddress = 16;
    int quietCalls = 20;
    if (!bench_support::readCounts(QCoreApplication::arguments(),
                                   {{"addresses", &addresses}, {"adds-per-address", &addsPerAddress}, {"quiet-calls", &quietCalls}},
                                   "http_workers_bench [--addresses <n>] [--adds-per-address <n>] [--quiet-calls <n>]"))
    {
        return 2;
    }
    return bench_support::runLogged("http_workers_bench", [&](const QTemporaryDir& folder) {
        http::raiseOpenFileLimit();
        // The adds go with a token of their own user: each probe's login replaces the admin's pair.
        const bench_support::RunUser admin = bench_support::makeRunUser("admin");
        const bench_support::RunUser adder = bench_support::makeRunUser("adder");
        const QString userFile = folder.filePath(QStringLiteral("passwd.conf"));
        std::ofstream(userFile.toStdString()) << admin.line << adder.line;
        http::HtpasswdAuthStorage users(userFile);
        zef::apigateway::UserPermissionsStatic groups{
            {{QStringLiteral("ADMIN"), {QStringLiteral("admin"), QStringLiteral("adder")}}}};
        SilentHost device;
        const std::size_t defaultKept = http::HttpServerLimits{}.keptWorkers;
        std::printf("%d addresses send %d source/add calls at once each against a host that never answers;\n"
                    "an admin login and a get_version from 127.0.0.1 every second until every add is answered\n",
                    addresses, addsPerAddress);
        std::printf("server: %zu workers, %zu of one address\n", http::HttpServerLimits{}.workers,
                    http::HttpServerLimits{}.maxBusyPerAddress);
        Probes quiet;
        Run kept;
        Run none;
        {
            Service service(folder, QStringLiteral("kept"), users, groups, device.port(), defaultKept);
            std::string token = bench_support::login(service.server.port(), "admin", admin.password);
            for (int i = 0; i < quietCalls; ++i)
            {
                probe(quiet, service.server.port(), admin.password, token);
            }
            kept = attack(service.server.port(), admin.password,
                          bench_support::login(service.server.port(), "adder", adder.password), addresses, addsPerAddress);
        }
        {
            Service service(folder, QStringLiteral("none"), users, groups, device.port(), 0);
            none = attack(service.server.port(), admin.password,
                          bench_support::login(service.server.port(), "adder", adder.password), addresses, addsPerAddress);
        }
        std::printf("without adds (baseline)\n");
        print("login", quiet.login);
        print("get_version", quiet.version);
        for (const auto& [name, run] : {std::pair("16 workers kept (default)", &kept), std::pair("no worker kept", &none)})
        {
            std::printf("with %d adds, %s: %d adds answered 200 in %.1f s\n", run->adds, name, run->addsAnswered,
                        run->seconds);
            print("login", run->probes.login);
            print("get_version", run->probes.version);
        }
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("login max: %.2f ms under the adds, %.2f ms without, ratio %.2f; late %d, 429 %d\n",
                    kept.probes.login.max(), quiet.login.max(), ratio(kept.probes.login.max(), quiet.login.max()),
                    kept.probes.login.late(), kept.probes.login.tooMany);
        std::printf("get_version max: %.2f ms under the adds, %.2f ms without, ratio %.2f; late %d, 429 %d\n",
                    kept.probes.version.max(), quiet.version.max(),
                    ratio(kept.probes.version.max(), quiet.version.max()), kept.probes.version.late(),
                    kept.probes.version.tooMany);
    });
}
