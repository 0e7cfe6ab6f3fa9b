#include "httpconnector/BoundedExchange.h"

#include "httpconnector/HttpUtils.h"

#include <algorithm>
#include <string>

namespace http {

httplib::Result sendBounded(httplib::Client& client, httplib::Request request, std::size_t maxBytes, bool& tooLarge)
{
    tooLarge = false;
    std::string body;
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
            // One allocation of the announced size rather than a growth that may reach twice the bound.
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
        result->body = std::move(body);
    }
    return result;
}

} // namespace http
