// The resident memory that requests refused with the client's own value leave behind, against the same requests
// answered. One client on 127.0.0.1 sends 20,000 authenticated POSTs over one kept connection, each holding a JSON
// value of 64 KiB unlike all the others; the handler refuses each with 400 and a text that quotes the value (as a
// JSON reader refuses a "min_timestamp" it cannot read), so that each refusal is one record through the log's
// quota. The baseline sends the same requests to a handler that answers {} with 200. The server is the service's
// authenticating server with its default limits; the log is set up as the service's (a file taking INFO and up).
//
// usage: refusal_memory_bench [--requests <n>] [--value-kib <n>] (20,000 requests, 64 KiB values)

#include "BenchSupport.h"
#include "HttpBenchSupport.h"

#include "httpconnector/AuthHttpServer.h"
#include "httpconnector/Httplib.h"
#include "qttypes/Exceptions.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Run
{
    double before = 0;
    double after = 0;
    double seconds = 0;
    int refused = 0;
    int answered = 0;
};

// Sends the requests to the path and notes the memory before and after.
Run send(int port, const std::string& token, const char* path, int requests, int valueKib)
{
    httplib::Client client("127.0.0.1", port);
    client.set_keep_alive(true);
    const httplib::Headers headers{{"Authorization", "Bearer " + token}};
    Run run;
    run.before = bench_support::residentMiB();
    const Clock::time_point start = Clock::now();
    std::string value(static_cast<std::size_t>(valueKib) * 1024, 'v');
    for (int i = 0; i < requests; ++i)
    {
        // Unlike every other: its number at its head.
        const std::string number = std::to_string(i);
        value.replace(0, number.size(), number);
        const auto answer = client.Post(path, headers, "{\"min_timestamp\": \"" + value + "\"}", "application/json");
        if (!answer)
        {
            throw std::runtime_error(std::string("no answer from ") + path);
        }
        (answer->status == 400 ? run.refused : run.answered) += 1;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.after = bench_support::residentMiB();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int requests = 20000;
    int valueKib = 64;
    if (!bench_support::readCounts(QCoreApplication::arguments(), {{"requests", &requests}, {"value-kib", &valueKib}},
                                   "refusal_memory_bench [--requests <n>] [--value-kib <n>]"))
    {
        return 2;
    }
    return bench_support::runLogged("refusal_memory_bench", [&](const QTemporaryDir& folder) {
        bench_support::BenchAuthority authority(folder);
        http::AuthHttpServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, &authority.storage,
                                    &authority.storage);
        const http::Permissions admins{{QStringLiteral("ADMIN")}};
        server.addRoute(http::HttpRoute{http::HttpMethod::POST, QStringLiteral("bench/refuse"), admins},
                        http::HttpServer::JsonHandler([](const QJsonObject& input) -> QJsonObject {
                            BOOST_THROW_EXCEPTION(exception::http::Exception()
                                                  << exception::http::ResponseStatus(http::HttpCode::BadRequest)
                                                  << exception::http::ResponseMessage(
                                                         "min_timestamp: Unexpected value '"
                                                         + input.value(QStringLiteral("min_timestamp")).toString().toStdString()
                                                         + "'"));
                        }));
        server.addRoute(http::HttpRoute{http::HttpMethod::POST, QStringLiteral("bench/accept"), admins},
                        http::HttpServer::JsonHandler([](const QJsonObject&) { return QJsonObject(); }));
        server.listen();
        const std::string token = bench_support::login(server.port(), "admin", "admin-pass");
        std::printf("refusal_memory_bench: %d requests of one %d KiB value each, all different, from 127.0.0.1\n",
                    requests, valueKib);
        const Run refused = send(server.port(), token, "/api/v1/bench/refuse", requests, valueKib);
        const Run answered = send(server.port(), token, "/api/v1/bench/accept", requests, valueKib);
        if (refused.refused != requests || answered.answered != requests)
        {
            throw std::runtime_error("not every request was answered as meant");
        }
        const double refusedGrowth = refused.after - refused.before;
        const double answeredGrowth = answered.after - answered.before;
        std::printf("%-34s %6.1f to %6.1f MiB, %+6.1f MiB in %.1f s\n", "refused, value quoted (measured)",
                    refused.before, refused.after, refusedGrowth, refused.seconds);
        std::printf("%-34s %6.1f to %6.1f MiB, %+6.1f MiB in %.1f s\n", "answered 200 (baseline)", answered.before,
                    answered.after, answeredGrowth, answered.seconds);
        std::printf("growth refused %+.1f MiB against %+.1f MiB answered (difference %+.1f MiB, ratio %.2f)\n",
                    refusedGrowth, answeredGrowth, refusedGrowth - answeredGrowth,
                    answeredGrowth > 0 ? refusedGrowth / answeredGrowth : 0.0);
    });
}
