#pragma once

#include <QString>

namespace http {

// Decides whether a user may log in with a password.
class AuthService
{
public:
    virtual ~AuthService() = default;
    virtual bool validate(const QString& user, const QString& password) = 0;
};

} // namespace http
