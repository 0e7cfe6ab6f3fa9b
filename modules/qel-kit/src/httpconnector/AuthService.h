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

    // Whether the user held this credential digest when the users were last read, looked up without reading
    // them again and without waiting for a check that does: for a check that must never wait (a request's
    // head on the connection loop). True also when they were never read yet; the full check decides later, as
    // it does for every user by default.
    virtual bool mayHold(const QString& user, const QString& credentialDigest) const
    {
        static_cast<void>(user);
        static_cast<void>(credentialDigest);
        return true;
    }
};

} // namespace http
