#pragma once

#include "httpconnector/HttpMethod.h"
#include "httpconnector/HttpRoute.h"

#include <QString>

namespace zef::apigateway {

// The HTTP method and permission groups of each API method path.
class ApiDescription
{
public:
    virtual ~ApiDescription() = default;
    // The route of the path with its described method; exception::InvalidValue for a path without one.
    virtual http::HttpRoute route(const QString& path) const = 0;
    // The route of the path for exactly this method; exception::InvalidValue otherwise.
    virtual http::HttpRoute route(const QString& path, http::HttpMethod::Value method) const = 0;
};

} // namespace zef::apigateway
