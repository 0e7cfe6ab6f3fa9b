#pragma once

#include <QString>

#include <optional>

namespace http {

// Decides whether a user may log in with a password.
class AuthService
{
public:
    virtual ~AuthService() = default;
    virtual bool validate(const QString& user, const QString& password) = 0;

    // What a user's tokens are bound to: a digest of the credential the user has now, nothing when the
    // user is no longer known. A token issued against another digest is refused. The default binds
    // every user to one credential that never changes, for users that are not kept in a file.
    virtual std::optional<QString> credentialDigest(const QString& user)
    {
        static_cast<void>(user);
        return QString();
    }
};

} // namespace http
