#pragma once

// A client connection over a raw socket from a loopback address of its choice, for tests of the HTTP server's
// reading: it sends bytes exactly as given and reads answers by their Content-Length.

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <thread>

namespace rawhttp {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Answer
{
    int status = 0;
    std::string head;
    std::string body;
    // What the client had sent when the first byte of the answer came.
    std::size_t sentBefore = 0;
};

// One client connection from a loopback address of its choice, sending bytes as they are.
class RawClient
{
public:
    // A receive buffer of receiveBytes when not 0, so that a client that does not read holds little.
    explicit RawClient(int port, const char* from = "127.0.0.1", int receiveBytes = 0)
        : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (receiveBytes > 0)
        {
            ::setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &receiveBytes, sizeof(receiveBytes));
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        m_connected = ::bind(m_socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0
                      && ::connect(m_socket, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == 0;
    }

    ~RawClient()
    {
        close();
    }

    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const
    {
        return m_connected;
    }

    // All the bytes, or false when the server takes none for 10 s or ends the connection.
    bool send(const std::string& bytes)
    {
        for (std::size_t at = 0; at < bytes.size();)
        {
            pollfd writable{m_socket, POLLOUT, 0};
            if (::poll(&writable, 1, 10000) != 1 || (writable.revents & POLLOUT) == 0)
            {
                return false;
            }
            const ssize_t sent = ::send(m_socket, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno != EAGAIN && errno != EINTR)
            {
                return false;
            }
            at += sent > 0 ? static_cast<std::size_t>(sent) : 0;
            m_sent += sent > 0 ? static_cast<std::size_t>(sent) : 0;
        }
        return true;
    }

    // Sends the piece again and again on a thread of its own, up to the given bytes, until told to stop or the
    // server ends the connection.
    void keepSending(std::string piece, std::size_t maxBytes)
    {
        m_sentWhenReadable = notReadable;
        m_sender = std::thread([this, piece = std::move(piece), maxBytes] {
            std::size_t at = 0;
            std::size_t total = 0;
            bool watchingReads = true;
            while (!m_stop.load() && total < maxBytes)
            {
                // Reads are watched until the first bytes come: unread, they would wake every poll at once.
                pollfd writable{m_socket, static_cast<short>(watchingReads ? POLLOUT | POLLIN : POLLOUT), 0};
                if (::poll(&writable, 1, 50) < 0 || (writable.revents & (POLLERR | POLLHUP)) != 0)
                {
                    return;
                }
                // Seen here, between two sends, the answer's arrival does not depend on when the reading thread
                // is scheduled: a server that drops what it reads after its answer would otherwise seem to have
                // taken all the reader's delay sent.
                if ((writable.revents & POLLIN) != 0)
                {
                    m_sentWhenReadable = m_sent.load();
                    watchingReads = false;
                }
                if ((writable.revents & POLLOUT) == 0)
                {
                    continue;
                }
                const ssize_t sent =
                    ::send(m_socket, piece.data() + at, piece.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent < 0)
                {
                    if (errno == EAGAIN || errno == EINTR)
                    {
                        continue;
                    }
                    return;
                }
                at = (at + static_cast<std::size_t>(sent)) % piece.size();
                total += static_cast<std::size_t>(sent);
                m_sent += static_cast<std::size_t>(sent);
            }
        });
    }

    // Ends the connection from this side (a sender still running stops first).
    void close()
    {
        stopSending();
        if (m_socket >= 0)
        {
            ::close(m_socket);
            m_socket = -1;
        }
    }

    // Ends sending from this side (a FIN) and goes on reading.
    void endSending()
    {
        ::shutdown(m_socket, SHUT_WR);
    }

    void stopSending()
    {
        m_stop = true;
        if (m_sender.joinable())
        {
            m_sender.join();
        }
    }

    // The next whole answer (its head, and its body by Content-Length), if it comes within the time.
    std::optional<Answer> answer(std::chrono::milliseconds timeout = 20s)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;)
        {
            const std::size_t headEnd = m_received.find("\r\n\r\n");
            if (headEnd != std::string::npos)
            {
                Answer answer;
                answer.head = m_received.substr(0, headEnd + 2);
                answer.status = std::atoi(answer.head.substr(answer.head.find(' ') + 1, 3).c_str());
                std::size_t length = 0;
                const std::size_t lengthAt = answer.head.find("Content-Length: ");
                if (lengthAt != std::string::npos)
                {
                    length = std::stoul(answer.head.substr(lengthAt + 16));
                }
                if (m_received.size() >= headEnd + 4 + length)
                {
                    answer.body = m_received.substr(headEnd + 4, length);
                    answer.sentBefore = m_sentWhenAnswered;
                    m_received.erase(0, headEnd + 4 + length);
                    m_sentWhenAnswered = m_sent;
                    return answer;
                }
            }
            if (m_closed || !receiveUntil(deadline))
            {
                return std::nullopt;
            }
        }
    }

    // Sends the head, then the endless piece again and again up to the bytes (nothing more when it is empty),
    // and waits for the answer; the sending stops then.
    std::optional<Answer> floodedAnswer(const std::string& head, std::string endless, std::size_t maxBytes)
    {
        if (!send(head))
        {
            return std::nullopt;
        }
        if (!endless.empty())
        {
            keepSending(std::move(endless), maxBytes);
        }
        auto answered = answer();
        stopSending();
        return answered;
    }

    // Whether the server ends the connection within the time; what it sends before stays for answer().
    bool closedWithin(std::chrono::milliseconds timeout)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (!m_closed && receiveUntil(deadline))
        {
        }
        return m_closed;
    }

    // Whether bytes of an answer arrived within the time, without reading them.
    bool readableWithin(std::chrono::milliseconds timeout)
    {
        pollfd readable{m_socket, POLLIN, 0};
        return !m_received.empty() || ::poll(&readable, 1, static_cast<int>(timeout.count())) == 1;
    }

    // The next answer read as a viewer on a slow link reads: at most the bytes at a time, with the pause
    // between, until it is whole or the time is up.
    std::optional<Answer> answerReadSlowly(std::size_t bytes, std::chrono::milliseconds pause,
                                           std::chrono::milliseconds timeout)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        std::string taken;
        std::size_t headEnd = std::string::npos;
        std::size_t length = 0;
        std::string buffer(bytes, '\0');
        for (;;)
        {
            if (headEnd == std::string::npos && (headEnd = taken.find("\r\n\r\n")) != std::string::npos)
            {
                const std::size_t lengthAt = taken.find("Content-Length: ");
                length = lengthAt != std::string::npos && lengthAt < headEnd ? std::stoul(taken.substr(lengthAt + 16)) : 0;
            }
            if (headEnd != std::string::npos && taken.size() >= headEnd + 4 + length)
            {
                Answer answer;
                answer.head = taken.substr(0, headEnd + 2);
                answer.status = std::atoi(answer.head.substr(answer.head.find(' ') + 1, 3).c_str());
                answer.body = taken.substr(headEnd + 4, length);
                return answer;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd readable{m_socket, POLLIN, 0};
            if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) != 1)
            {
                return std::nullopt;
            }
            const ssize_t received = ::recv(m_socket, buffer.data(), buffer.size(), 0);
            if (received <= 0)
            {
                return std::nullopt;
            }
            taken.append(buffer.data(), static_cast<std::size_t>(received));
            std::this_thread::sleep_for(pause);
        }
    }

    // Reads until at least the bytes came (kept for answer()); false when they did not within the time.
    bool receiveAtLeast(std::size_t bytes, std::chrono::milliseconds timeout)
    {
        const Clock::time_point deadline = Clock::now() + timeout;
        while (m_received.size() < bytes && !m_closed && Clock::now() < deadline)
        {
            receiveUntil(deadline);
        }
        return m_received.size() >= bytes;
    }

    // What came and was not taken as an answer yet.
    const std::string& receivedSoFar() const
    {
        return m_received;
    }

    bool received() const
    {
        return !m_received.empty();
    }

    std::size_t sent() const
    {
        return m_sent;
    }

private:
    // One read; false when nothing came in time (one look when the time is up).
    bool receiveUntil(Clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{m_socket, POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(std::max<long long>(0, left))) != 1)
        {
            return false;
        }
        char buffer[65536];
        const ssize_t received = ::recv(m_socket, buffer, sizeof(buffer), 0);
        if (received <= 0)
        {
            m_closed = received == 0 || errno != EINTR;
            return true;
        }
        if (m_received.empty())
        {
            m_sentWhenAnswered = std::min(m_sent.load(), m_sentWhenReadable.load());
        }
        m_received.append(buffer, static_cast<std::size_t>(received));
        return true;
    }

    int m_socket;
    bool m_connected = false;
    bool m_closed = false;
    std::string m_received;
    std::thread m_sender;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_sent{0};
    std::size_t m_sentWhenAnswered = 0;
    // What the sending thread had sent when it first saw bytes to read, since its start.
    static constexpr std::size_t notReadable = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> m_sentWhenReadable{notReadable};
};

// Resident memory of this process, for tests that bound what a client makes the server hold.
inline std::size_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key)
    {
        if (key == "VmRSS:")
        {
            std::size_t kibibytes = 0;
            status >> kibibytes;
            return kibibytes * 1024;
        }
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// Open descriptors of this process, for tests that the server lets go of the connections it ends.
inline std::size_t openFiles()
{
    std::size_t count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd"))
    {
        while (::readdir(folder) != nullptr)
        {
            ++count;
        }
        ::closedir(folder);
    }
    return count;
}

} // namespace rawhttp
