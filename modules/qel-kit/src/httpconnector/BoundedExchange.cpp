#include "httpconnector/BoundedExchange.h"

#include "httpconnector/HttpUtils.h"

#include <algorithm>
#include <string>
#include <vector>

namespace http {

namespace bounded_exchange {

// Bytes of one block of a body whose size is not announced.
constexpr std::size_t blockBytes = 256 * 1024;

// A body gathered in blocks of a fixed size and joined once at its end: a body that grows as it comes never has
// one copy in the making beside the other (as a doubling string would, to half as much again as it holds), and one
// dropped at the bound never held more than the bound.
class Body
{
public:
    void reserve(std::size_t bytes)
    {
        m_blocks.emplace_back();
        m_blocks.back().reserve(bytes);
        m_announced = true;
    }

    std::size_t size() const { return m_size; }

    void append(const char* data, std::size_t length)
    {
        m_size += length;
        while (length > 0) {
            if (m_blocks.empty() || (!m_announced && m_blocks.back().size() >= blockBytes)) {
                m_blocks.emplace_back();
                // The first block grows as a string does, so that a small answer takes little.
                if (m_blocks.size() > 1) {
                    m_blocks.back().reserve(blockBytes);
                }
            }
            std::string& block = m_blocks.back();
            const std::size_t taken = m_announced ? length : std::min(length, blockBytes - block.size());
            block.append(data, taken);
            data += taken;
            length -= taken;
        }
    }

    std::string take()
    {
        if (m_blocks.size() == 1) {
            return std::move(m_blocks.front());
        }
        std::string whole;
        whole.reserve(m_size);
        for (std::string& block : m_blocks) {
            whole += block;
            std::string().swap(block);
        }
        return whole;
    }

private:
    std::vector<std::string> m_blocks;
    std::size_t m_size = 0;
    bool m_announced = false;
};

} // namespace bounded_exchange

httplib::Result sendBounded(httplib::Client& client, httplib::Request request, std::size_t maxBytes, bool& tooLarge)
{
    tooLarge = false;
    bounded_exchange::Body body;
    request.response_handler = [&body, &tooLarge, maxBytes](const httplib::Response& response) {
        if (!response.has_header("Content-Length")) {
            return true;
        }
        const auto length = decimalNumber(response.get_header_value("Content-Length"));
        if (length && *length > maxBytes) {
            tooLarge = true;
            return false;
        }
        if (length) {
            // One allocation of the announced size.
            body.reserve(static_cast<std::size_t>(*length));
        }
        return true;
    };
    request.content_receiver = [&body, &tooLarge, maxBytes](const char* data, std::size_t length, std::uint64_t,
                                                            std::uint64_t) {
        if (length > maxBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, length);
        return true;
    };
    httplib::Result result = client.send(request);
    if (result) {
        result->body = body.take();
    }
    return result;
}

} // namespace http
