// The push server's memory while 64 clients ping it and never read the pongs, and after they have left: with the
// service's bounds (a total of what all clients leave unread, and the free memory given back once they leave)
// against the same server without the give-back and without either. Each configuration runs in a process of its
// own, so that none starts from what another left. Run it from a Release build.

#include "BenchRun.h"
#include "BenchSupport.h"

#include "httpconnector/WebSocketServer.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

// The total asked for is 64 × 14 MiB = 896 MiB. Change either constant only with the bounds in
// mind, or the runs stop telling the total bound from the per-client one.
constexpr int clientCount = 64;
// Each client asks for this many bytes of pongs: all together more than the total bound, each less than its own.
constexpr qint64 pingBytesPerClient = 14 * 1024 * 1024;

// One WebSocket ping as a client must send it: final frame, masked payload of 125 bytes, the most
// a control frame may carry. With 2 header bytes and 4 mask bytes it is 131 bytes long; the
// unmasked pong that answers it is 127.
QByteArray pingFrame()
{
    QByteArray frame;
    frame.append(static_cast<char>(0x89));
    frame.append(static_cast<char>(0x80 | 125));
    const char mask[4] = {0x1d, 0x2e, 0x3f, 0x4a};
    frame.append(mask, 4);
    for (int i = 0; i < 125; ++i)
    {
        // The payload goes out XORed with the mask, repeating every 4 bytes, so the server gets
        // 125 times 'p' after unmasking.
        frame.append(static_cast<char>('p' ^ mask[i % 4]));
    }
    return frame;
}

// Loops because send may take only part of the bytes. False means an error or the send timeout,
// and part of the bytes may already be out.
bool sendAll(int fd, const QByteArray& bytes)
{
    qint64 sent = 0;
    while (sent < bytes.size())
    {
        // MSG_NOSIGNAL turns a connection closed by the server into an error return; the default
        // SIGPIPE would end the whole process, server included.
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
        {
            return false;
        }
        sent += n;
    }
    return true;
}

// A client that connects, pings without reading, and resets its connection when told to leave.
void pingWithoutReading(quint16 port, std::atomic<int>& doneSending, const std::atomic<bool>& leave)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Kept small, and set before connecting, so that the unread pongs pile up in the server and
    // not in this client's kernel buffer.
    const int receiveBuffer = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
    // Bounds each blocking call to 10 s, so a stalled connection ends as a failure and the thread
    // still reaches its count below.
    const timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool open = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0
                && sendAll(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    QByteArray answer;
    // Reads the handshake answer byte by byte to stop right at the blank line. A failed read
    // clears open, which also skips the pings.
    while (open && !answer.contains("\r\n\r\n"))
    {
        char byte = 0;
        open = ::recv(fd, &byte, 1, 0) == 1;
        answer.append(byte);
    }
    // Batches of 1000 frames, 131000 bytes, save system calls. The loop below sends whole batches,
    // so it ends after 113 of them, slightly over 14 MiB.
    QByteArray batch;
    for (int i = 0; i < 1000; ++i)
    {
        batch += pingFrame();
    }
    for (qint64 sent = 0; open && sent < pingBytesPerClient; sent += batch.size())
    {
        open = sendAll(fd, batch);
    }
    // Counted on failure too, since measure waits until every client has reported.
    ++doneSending;
    while (!leave)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Linger with zero time makes close send a reset and drop what is pending, so the server loses
    // the client at once.
    const linger now{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof(now));
    ::close(fd);
}

// Resident memory in MiB at successive moments of a run. It crosses the pipe as raw bytes, so it
// must stay free of pointers, strings and containers.
struct Figures
{
    double before = 0;
    double peak = 0;
    double held = 0;
    double afterLeaving = 0;
    double afterSeconds = 0;
};

// Runs server and clients in this process and samples its resident memory, so the clients' own
// small cost is in the figures as well.
Figures measure(const http::WebSocketServerBounds& bounds)
{
    Figures figures;
    bench_support::runLogged("push_memory_bench", [&](const QTemporaryDir&) {
        http::WebSocketServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, bounds);
        server.listen();
        std::atomic<int> left{0};
        // The direct connection counts in whichever thread emits the signal, hence the atomic.
        QObject::connect(&server, &http::WebSocketServer::clientDisconnected, &server, [&left] { ++left; },
                         Qt::DirectConnection);
        // Taken once the server listens, so that its start is not counted as growth.
        figures.before = bench_support::residentMiB();
        std::atomic<int> doneSending{0};
        std::atomic<bool> leave{false};
        std::vector<std::thread> clients;
        for (int i = 0; i < clientCount; ++i)
        {
            clients.emplace_back(pingWithoutReading, server.port(), std::ref(doneSending), std::cref(leave));
        }
        figures.peak = figures.before;
        bench_support::waitFor(
            [&] {
                // The peak is sampled at each check of the condition; a spike between two checks
                // goes unseen.
                figures.peak = std::max(figures.peak, bench_support::residentMiB());
                return doneSending == clientCount;
            },
            600000);
        // Read before leave is set, while the clients still hold their sockets open.
        figures.held = bench_support::residentMiB();
        figures.peak = std::max(figures.peak, figures.held);
        leave = true;
        // The threads hold references to doneSending and leave, so they must be joined before this
        // scope ends.
        for (auto& client : clients)
        {
            client.join();
        }
        bench_support::waitFor([&] { return left == clientCount; }, 60000);
        figures.afterLeaving = bench_support::residentMiB();
        // What the allocator keeps after 3 s.
        bench_support::waitFor([] { return false; }, 3000, 100);
        figures.afterSeconds = bench_support::residentMiB();
    });
    return figures;
}

// Runs one configuration in a child process and reads its figures back.
bool measureApart(const http::WebSocketServerBounds& bounds, int argc, char** argv, Figures& figures)
{
    int ends[2] = {-1, -1};
    if (::pipe(ends) != 0)
    {
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(ends[0]);
        QCoreApplication application(argc, argv);
        const Figures measured = measure(bounds);
        // The five doubles, 40 bytes, fit a pipe write that is not split. _exit then skips the
        // exit handlers and stdio buffers copied from the parent.
        const ssize_t written = ::write(ends[1], &measured, sizeof(measured));
        ::_exit(written == sizeof(measured) ? 0 : 1);
    }
    ::close(ends[1]);
    // Blocks until the child has written. With the parent's write end closed, a child that dies
    // early gives end of file here instead of a hang.
    const bool read = child > 0 && ::read(ends[0], &figures, sizeof(figures)) == sizeof(figures);
    ::close(ends[0]);
    int status = 0;
    if (child > 0)
    {
        ::waitpid(child, &status, 0);
    }
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void print(const char* name, const Figures& figures)
{
    std::printf("%-44s before %6.0f MiB, peak %6.0f, held %6.0f, as the last left %6.0f, 3 s later %6.0f "
                "(%+.0f MiB on before)\n",
                name, figures.before, figures.peak, figures.held, figures.afterLeaving, figures.afterSeconds,
                figures.afterSeconds - figures.before);
}

} // namespace

int main(int argc, char** argv)
{
    // Line buffering holds even when the output is redirected, so no finished line sits in the
    // buffer at a fork or is lost at the child's _exit.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::printf("push_memory_bench: %d clients ask for %lld MiB of pongs each and read none, then leave\n",
                clientCount, static_cast<long long>(pingBytesPerClient >> 20));
    const http::WebSocketServerBounds service;
    // Each configuration copies the one before and loosens one more bound, so neighbouring results
    // differ by a single setting.
    http::WebSocketServerBounds noGiveBack = service;
    noGiveBack.giveBackAfterBytes = 0;
    http::WebSocketServerBounds perClientOnly = noGiveBack;
    perClientOnly.maxQueuedBytes = std::numeric_limits<qint64>::max();
    Figures withService;
    Figures withoutGiveBack;
    Figures withPerClientOnly;
    // The runs go one after another, and the first failure skips the rest.
    if (!measureApart(service, argc, argv, withService) || !measureApart(noGiveBack, argc, argv, withoutGiveBack)
        || !measureApart(perClientOnly, argc, argv, withPerClientOnly))
    {
        std::fprintf(stderr, "push_memory_bench: a run failed\n");
        return 1;
    }
    print("service bounds (total and give-back):", withService);
    print("total bound, no give-back:", withoutGiveBack);
    print("per-client bound only, no give-back:", withPerClientOnly);
    // Growth that remains 3 s after leaving. With 12 MiB kept against 300 the ratio prints as
    // 0.040; if the run without give-back kept nothing, 0 is printed instead of dividing.
    const double kept = withService.afterSeconds - withService.before;
    const double keptWithout = withoutGiveBack.afterSeconds - withoutGiveBack.before;
    std::printf("kept after leaving: %.0f MiB against %.0f MiB without the give-back (ratio %.3f); peak %.0f MiB "
                "against %.0f MiB with the per-client bound only (ratio %.2f)\n",
                kept, keptWithout, keptWithout > 0 ? kept / keptWithout : 0.0, withService.peak,
                withPerClientOnly.peak, withPerClientOnly.peak > 0 ? withService.peak / withPerClientOnly.peak : 0.0);
    return 0;
}
