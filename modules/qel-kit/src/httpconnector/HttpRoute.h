#pragma once

#include "httpconnector/HttpMethod.h"
#include "httpconnector/Permissions.h"

#include <QString>

namespace http {

// One route of the HTTP server: method, method path without the version prefix (e.g. "login") and the
// groups allowed to call it.
struct HttpRoute
{
    HttpMethod::Value method = HttpMethod::UNDEFINED;
    QString path;
    Permissions permissions;
};

// By path, then by method; permissions take no part, so a path and method make one route.
bool operator<(const HttpRoute& left, const HttpRoute& right);

} // namespace http
