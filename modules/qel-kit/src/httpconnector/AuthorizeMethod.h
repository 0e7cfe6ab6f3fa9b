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
    // For a request's head on the connection loop: whether the token may be valid, from what is held in memory,
    // without waiting on a lock a check holds for long nor on a file. The full check (validate) runs later on a
    // worker. The default is validate's, for methods that never wait.
    virtual bool mayBeValid(const QString& accessToken) const { return !validate(accessToken).empty(); }
};

} // namespace http
