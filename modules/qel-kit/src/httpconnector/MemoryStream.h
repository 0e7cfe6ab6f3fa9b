#pragma once

#include "httpconnector/HttpConnection.h"
#include "httpconnector/Httplib.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace http {

// A complete request as the library's stream: it reads the request's bytes from memory (the head without
// the fields the server handles itself) and writes the answer to the socket within one deadline.
class MemoryStream final : public httplib::Stream
{
public:
    MemoryStream(HttpConnection& connection, std::chrono::milliseconds answerTimeout);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override;

    bool readPast() const;
    // The answer could not be written whole: the client reads too slowly, or is gone.
    bool failed() const;
    const httplib::Headers& headers() const;

    bool closeAfterAnswer = false;

    // The stream a worker serves, for the library's handlers that run on it; null off a worker.
    static MemoryStream* current();

    // Makes a stream the current one of its worker for its lifetime.
    class Serving
    {
    public:
        explicit Serving(MemoryStream& stream);
        ~Serving();
        Serving(const Serving&) = delete;
        Serving& operator=(const Serving&) = delete;
    };

private:
    // Until the socket takes bytes, or the answer's deadline passes; the server's stop does not cut an
    // answer short.
    bool wait() const;

    HttpConnection& m_connection;
    std::chrono::steady_clock::time_point m_deadline;
    std::string m_head;
    std::string_view m_body;
    std::size_t m_read = 0;
    bool m_readPast = false;
    mutable bool m_failed = false;
};

} // namespace http
