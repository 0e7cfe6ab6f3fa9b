#pragma once

#include "httpconnector/HttpConnection.h"
#include "httpconnector/Httplib.h"

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace http {

// A complete request as the library's stream: it reads the request from memory, rewritten in one canonical
// form and takes the answer into memory, never writing to the client: the
// connection loop writes it. A handler may add pieces that follow the answer's head (an answer's body moved
// here instead of copied, the slices of a served file).
class MemoryStream final : public httplib::Stream
{
public:
    explicit MemoryStream(HttpConnection& connection);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override;

    bool readPast() const;
    // The request carries a valid token.
    void vouch();
    const httplib::Headers& headers() const;

    // Pieces sent after what the library writes.
    void sendAfter(AnswerPieces pieces);
    // The whole answer, in order; the stream is empty after.
    void takeAnswer(std::deque<AnswerPiece>& into);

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
    HttpConnection& m_connection;
    std::string m_written;
    AnswerPieces m_after;
    std::string m_head;
    // The fields as sent, with the framing the library gets.
    httplib::Headers m_headers;
    std::string m_decoded;
    std::string_view m_body;
    std::size_t m_read = 0;
    bool m_readPast = false;
};

} // namespace http
