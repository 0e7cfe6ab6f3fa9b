// Authenticated small JSON requests per second over loopback, 16 clients with keep-alive: the service's
// HTTP server (bearer token checked by the token authority, route table, JSON adaptation, answer) against a
// bare cpp-httplib handler doing the same work (token compared as text, body parsed, answer written).
// The bare server keeps the library's defaults but for TCP_NODELAY, which the service's server sets; the
// service's server runs with its own limits (64 workers, 100 requests per kept connection). The log is set up
// as the service's: a file taking INFO and up.
//
// usage: http_server_bench [--seconds <n>] [--rounds <n>] (3 s, 5 rounds); the medians are printed last.

#include "BenchSupport.h"
#include "HttpBenchSupport.h"

#include "httpconnector/AuthHttpServer.h"
#include "httpconnector/Httplib.h"

#include "json/JsonObject.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int clientCount = 16;
const char* const methodPath = "/api/v1/bench/echo";

// The work of one method: read a number from the request, answer it grown by one.
QJsonObject answerOf(const QJsonObject& request)
{
    return QJsonObject{{QStringLiteral("n"), json::fromObject<int>(request, QStringLiteral("n")) + 1},
                       {QStringLiteral("device_id"), request.value(QStringLiteral("device_id"))}};
}

struct Figures
{
    long requests = 0;
    long failures = 0;
    double seconds = 0;

    double perSecond() const
    {
        return seconds > 0 ? static_cast<double>(requests) / seconds : 0;
    }
};

// Every client sends one request after the other on its own keep-alive connection for the given time.
Figures run(int port, const std::string& token, std::chrono::milliseconds duration)
{
    std::atomic<bool> stop{false};
    std::atomic<long> requests{0};
    std::atomic<long> failures{0};
    std::vector<std::thread> clients;
    const httplib::Headers headers{{"Authorization", "Bearer " + token}};
    for (int c = 0; c < clientCount; ++c)
    {
        clients.emplace_back([&, c] {
            httplib::Client client("127.0.0.1", port);
            client.set_keep_alive(true);
            // The clients are not under test: their writes go out at once.
            client.set_tcp_nodelay(true);
            const std::string body =
                R"({"n":)" + std::to_string(c) + R"(,"device_id":"radar-)" + std::to_string(c) + R"("})";
            long done = 0;
            long failed = 0;
            while (!stop.load(std::memory_order_relaxed))
            {
                const auto result = client.Post(methodPath, headers, body, "application/json");
                // Only answers within the measured time count.
                if (stop.load(std::memory_order_relaxed))
                {
                    break;
                }
                if (result && result->status == 200 && result->body.size() > 5)
                {
                    ++done;
                }
                else
                {
                    ++failed;
                }
            }
            requests += done;
            failures += failed;
        });
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(duration);
    stop = true;
    const auto end = std::chrono::steady_clock::now();
    for (auto& client : clients)
    {
        client.join();
    }
    Figures figures;
    figures.seconds = std::chrono::duration<double>(end - start).count();
    figures.requests = requests;
    figures.failures = failures;
    return figures;
}

// The same work on a bare library handler.
class BareServer
{
public:
    explicit BareServer(std::string token)
        : m_expected("Bearer " + std::move(token))
    {
        m_server.Post(methodPath, [this](const httplib::Request& request, httplib::Response& response) {
            if (request.get_header_value("Authorization") != m_expected)
            {
                response.status = 401;
                response.set_content("Token is not valid", "text/plain");
                return;
            }
            if (request.get_header_value("Content-Type") != "application/json")
            {
                response.status = 415;
                return;
            }
            try
            {
                const QJsonObject input =
                    QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
                const QByteArray text = QJsonDocument(answerOf(input)).toJson(QJsonDocument::Compact);
                response.set_content(text.constData(), static_cast<std::size_t>(text.size()), "application/json");
            }
            catch (const std::exception&)
            {
                response.status = 400;
            }
        });
        // As the service's server does: without it every answer waits for a delayed acknowledgement.
        m_server.set_tcp_nodelay(true);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0)
        {
            throw std::runtime_error("the bare server cannot bind");
        }
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running())
        {
            std::this_thread::yield();
        }
    }

    ~BareServer()
    {
        m_server.stop();
        m_thread.join();
    }

    int port() const
    {
        return m_port;
    }

private:
    std::string m_expected;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
};

void print(const char* name, const Figures& figures)
{
    std::printf("  %-22s %10.0f requests/s (%ld in %.2f s, %ld failed)\n", name, figures.perSecond(), figures.requests,
                figures.seconds, figures.failures);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int seconds = 3;
    int rounds = 5;
    if (!bench_support::readCounts(QCoreApplication::arguments(), {{"seconds", &seconds}, {"rounds", &rounds}},
                                   "http_server_bench [--seconds <n>] [--rounds <n>]"))
    {
        return 2;
    }
    return bench_support::runLogged("http_server_bench", [&](const QTemporaryDir& folder) {
        bench_support::BenchAuthority authority(folder);
        zef::apigateway::AuthTokenStorage& storage = authority.storage;
        http::AuthHttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, &storage, &storage);
        server.addRoute(http::HttpRoute{http::HttpMethod::POST, QStringLiteral("bench/echo"),
                                        http::Permissions{{QStringLiteral("ADMIN"), QStringLiteral("OPERATOR")}}},
                        http::HttpServer::JsonHandler(answerOf));
        server.listen();
        const std::string token = bench_support::login(server.port(), "admin", "admin-pass");
        BareServer bare(token);

        const auto duration = std::chrono::milliseconds(seconds * 1000);
        std::printf("%d clients, keep-alive, POST %s with a bearer token, %d s per run, %d rounds\n",
                    clientCount, methodPath, seconds, rounds);
        // A short warm-up of both, then the rounds alternate so that both see the same machine.
        run(server.port(), token, std::chrono::milliseconds(500));
        run(bare.port(), token, std::chrono::milliseconds(500));
        std::vector<double> service;
        std::vector<double> plain;
        std::vector<double> ratios;
        for (int round = 0; round < rounds; ++round)
        {
            const Figures ours = run(server.port(), token, duration);
            const Figures theirs = run(bare.port(), token, duration);
            std::printf("round %d\n", round + 1);
            print("service server", ours);
            print("bare cpp-httplib", theirs);
            service.push_back(ours.perSecond());
            plain.push_back(theirs.perSecond());
            ratios.push_back(theirs.perSecond() > 0 ? ours.perSecond() / theirs.perSecond() : 0.0);
        }
        std::printf("median of %d rounds\n", rounds);
        std::printf("  %-22s %10.0f requests/s\n", "service server", bench_support::median(service));
        std::printf("  %-22s %10.0f requests/s\n", "bare cpp-httplib", bench_support::median(plain));
        std::printf("  %-22s %10.2f\n", "ratio service / bare", bench_support::median(ratios));
        std::fflush(stdout);
    });
}
