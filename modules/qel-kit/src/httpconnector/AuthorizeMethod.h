#pragma once

#include "httpconnector/Permissions.h"

#include <QString>

namespace http {

// The check of every protected request: the groups the access token grants, empty when it is unknown.
class AuthorizeMethod
{
public:
    virtual ~AuthorizeMethod() = default;
    virtual Permissions validate(const QString& accessToken) const = 0;
};

} // namespace http
