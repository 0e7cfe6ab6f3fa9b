// A device client's HTTP client against a device that misbehaves, two figures, each configuration in a process of
// its own so that none starts from the memory another left:
// - the time a command takes to reach a device that never answers the 19 reads a radar and a camera client send
//   when their link comes up, against the same command to the same device with no read waiting;
// - the peak resident size beyond the process's size before while the 19 reads are answered with 50 MB each
//   (announced by Content-Length, and coming chunked without one), against a plain cpp-httplib client reading one
//   such answer whole; then a normal answer, which must be taken.
// Run it from a Release build.

#include "BenchRun.h"
#include "BenchSupport.h"

#include "httpconnector/Call.h"
#include "httpconnector/HttpClient.h"
#include "httpconnector/Httplib.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int readsAtConnect = 19;
constexpr std::size_t largeAnswerBytes = 50 * 1000 * 1000;
constexpr int rounds = 15;

// A device on 127.0.0.1: reads under "hang/" are never answered (until the round ends), reads under "large/" get
// 50 MB, "normal" a small object, and "command" is answered at once with the time it arrived.
class Device
{
public:
    Device()
    {
        m_server.Get("/api/v1/hang/(.*)", [this](const httplib::Request&, httplib::Response& response) {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_hanging;
            m_changed.notify_all();
            m_changed.wait(lock, [this]() { return m_released || m_stopping; });
            response.set_content("{}", "application/json");
        });
        m_server.Get("/api/v1/large/announced/(.*)", [](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(largeAnswerBytes, "application/json",
                                          [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                              return sink.write(spaces().data(), std::min(length, spaces().size()));
                                          });
        });
        m_server.Get("/api/v1/large/chunked/(.*)", [](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("application/json", [](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= largeAnswerBytes) {
                    sink.done();
                    return true;
                }
                return sink.write(spaces().data(), std::min(largeAnswerBytes - offset, spaces().size()));
            });
        });
        m_server.Get("/api/v1/normal", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"model": "SK_620"})", "application/json");
        });
        m_server.Post("/api/v1/command", [this](const httplib::Request&, httplib::Response& response) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_commandAt = Clock::now();
                ++m_commands;
            }
            m_changed.notify_all();
            response.set_content("{}", "application/json");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this]() { m_server.listen_after_bind(); });
        while (!m_server.is_running()) {
            std::this_thread::yield();
        }
    }

    ~Device()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_server.stop();
        m_thread.join();
    }

    int port() const { return m_port; }

    int hanging()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hanging;
    }

    // From now on reads under "hang/" are not answered.
    void arm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = false;
        m_hanging = 0;
    }

    // Those that hang are answered, and so are the following ones.
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_changed.notify_all();
    }

    int commands()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }

    Clock::time_point commandAt()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commandAt;
    }

private:
    static const std::string& spaces()
    {
        static const std::string chunk(64 * 1024, ' ');
        return chunk;
    }

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_hanging = 0;
    bool m_released = true;
    bool m_stopping = false;
    int m_commands = 0;
    Clock::time_point m_commandAt;
};

bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Milliseconds from the command's run to its arrival at the device, with `hanging` reads sent before it; -1 when
// it did not arrive within 20 s.
double commandMs(Device& device, int hanging)
{
    device.arm();
    http::HttpClient client({QStringLiteral("127.0.0.1"), device.port()}, 2, nullptr);
    client.setReadTimeout(std::chrono::seconds(60));
    for (int i = 0; i < hanging; ++i) {
        client.httpGet(QStringLiteral("hang/read-%1").arg(i), {})->run();
    }
    if (hanging > 0 && !waitFor([&device]() { return device.hanging() >= 2; }, 20000)) {
        device.release();
        return -1;
    }
    const int before = device.commands();
    const Clock::time_point start = Clock::now();
    client.httpPost(QStringLiteral("command"), {{"power_on", true}})->run();
    const bool arrived = waitFor([&device, before]() { return device.commands() > before; }, 20000);
    const double ms = std::chrono::duration<double, std::milli>(device.commandAt() - start).count();
    // What still waits is answered at once, so that the client's end does not wait for it.
    device.release();
    return arrived ? ms : -1;
}

long long statusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    std::string name;
    while (status >> name) {
        if (name == std::string(key) + ":") {
            long long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

struct Memory
{
    double beyondMiB = 0;
    int failedReadErrors = 0;
    bool normalTaken = false;
};

// The peak beyond the size before, while the 19 reads are answered with 50 MB each, then a normal read.
Memory boundedClient(Device& device, bool chunked)
{
    Memory memory;
    http::HttpClient client({QStringLiteral("127.0.0.1"), device.port()}, 2, nullptr);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long before = statusKiB("VmRSS");
    int done = 0;
    for (int i = 0; i < readsAtConnect; ++i) {
        client.httpGet(QStringLiteral("large/%1/read-%2").arg(chunked ? "chunked" : "announced").arg(i), {})
            ->onError([&memory](int code, const QString&) { memory.failedReadErrors += code == 4 ? 1 : 0; })
            ->onComplete([&done]() { ++done; })
            ->run();
    }
    waitFor([&done]() { return done == readsAtConnect; }, 120000);
    memory.beyondMiB = static_cast<double>(statusKiB("VmHWM") - before) / 1024;
    bool normal = false;
    client.httpGet(QStringLiteral("normal"), {})
        ->onSuccess(std::function<void(const QJsonObject&)>(
            [&normal](const QJsonObject& answer) { normal = answer.value("model").toString() == "SK_620"; }))
        ->run();
    waitFor([&normal]() { return normal; }, 10000);
    memory.normalTaken = normal;
    return memory;
}

// The same answer read whole by a plain client of the library.
Memory plainClient(Device& device, bool chunked)
{
    Memory memory;
    std::ofstream("/proc/self/clear_refs") << "5";
    const long long before = statusKiB("VmRSS");
    {
        httplib::Client client("127.0.0.1", device.port());
        const auto result = client.Get(std::string("/api/v1/large/") + (chunked ? "chunked" : "announced") + "/plain");
        memory.normalTaken = result && result->body.size() == largeAnswerBytes;
        memory.beyondMiB = static_cast<double>(statusKiB("VmHWM") - before) / 1024;
    }
    return memory;
}

// Runs the measure in a child process and reads its figures back.
template <class Figures>
bool apart(int argc, char** argv, const std::function<Figures()>& measure, Figures& figures)
{
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0) {
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        QCoreApplication application(argc, argv);
        Figures measured{};
        const int code
            = bench_support::runLogged("device_answer_bench", [&](const QTemporaryDir&) { measured = measure(); });
        const ssize_t written = ::write(ends[1], &measured, sizeof(measured));
        ::_exit(code == 0 && written == sizeof(measured) ? 0 : 1);
    }
    ::close(ends[1]);
    const bool read = child > 0 && ::read(ends[0], &figures, sizeof(figures)) == sizeof(figures);
    ::close(ends[0]);
    int status = 0;
    if (child > 0) {
        ::waitpid(child, &status, 0);
    }
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Latency
{
    double hangingMs = 0;
    double idleMs = 0;
};

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Latency latency;
    const bool timed = apart<Latency>(argc, argv, [] {
        Device device;
        std::vector<double> hanging;
        std::vector<double> idle;
        for (int round = 0; round < rounds; ++round) {
            hanging.push_back(commandMs(device, readsAtConnect));
            idle.push_back(commandMs(device, 0));
        }
        const bool lost = std::any_of(hanging.begin(), hanging.end(), [](double ms) { return ms < 0; });
        return Latency{lost ? -1 : bench_support::median(hanging), bench_support::median(idle)};
    }, latency);
    if (!timed) {
        std::fprintf(stderr, "device_answer_bench: the latency run failed\n");
        return 1;
    }
    std::printf("command to a device that never answers %d reads: median %.2f ms of %d rounds (-1: not within 20 s); "
                "with no read waiting %.2f ms; ratio %.2f (goal: under 1000 ms)\n",
                readsAtConnect, latency.hangingMs, rounds, latency.idleMs,
                latency.idleMs > 0 ? latency.hangingMs / latency.idleMs : 0.0);

    for (const bool chunked : {false, true}) {
        Memory bounded;
        Memory plain;
        const bool measured
            = apart<Memory>(argc, argv, [chunked] {
                  Device device;
                  return boundedClient(device, chunked);
              }, bounded)
            && apart<Memory>(argc, argv, [chunked] {
                   Device device;
                   return plainClient(device, chunked);
               }, plain);
        if (!measured) {
            std::fprintf(stderr, "device_answer_bench: the memory run failed\n");
            return 1;
        }
        std::printf("%d answers of 50 MB (%s): peak %.1f MiB beyond the size before, %d of %d failed as read errors, "
                    "a normal answer after them %s; a plain client reading one whole: %.1f MiB (%s); ratio %.2f "
                    "(goal: within 64 MB)\n",
                    readsAtConnect, chunked ? "chunked" : "announced", bounded.beyondMiB, bounded.failedReadErrors,
                    readsAtConnect, bounded.normalTaken ? "taken" : "NOT taken", plain.beyondMiB,
                    plain.normalTaken ? "read whole" : "not read", plain.beyondMiB > 0 ? bounded.beyondMiB / plain.beyondMiB : 0.0);
    }
    return 0;
}
