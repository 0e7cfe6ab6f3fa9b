#pragma once

// One request to the archive API over a test's cpp-httplib client: the path below "/api/v1/", a bearer token
// when one is given; methods other than GET and DELETE go as POST.

#include "httpconnector/Httplib.h"

#include <string>

namespace testsupport {

inline httplib::Result apiCall(httplib::Client& client, const std::string& method, const std::string& path,
                               const std::string& token, const std::string& body = "{}")
{
    httplib::Headers headers;
    if (!token.empty())
    {
        headers.emplace("Authorization", "Bearer " + token);
    }
    const std::string url = "/api/v1/" + path;
    if (method == "GET")
    {
        return client.Get(url.c_str(), headers);
    }
    if (method == "DELETE")
    {
        return client.Delete(url.c_str(), headers, body, "application/json");
    }
    return client.Post(url.c_str(), headers, body, "application/json");
}

} // namespace testsupport
