#pragma once

#include "apigateway/UserPermissionsProvider.h"
#include "httpconnector/AuthService.h"
#include "httpconnector/AuthenticateMethod.h"
#include "httpconnector/AuthorizeMethod.h"
#include "httpconnector/Token.h"

#include <QString>

#include <gsl/gsl>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace zef::apigateway {

// The service's token authority: one token pair per user, cached in a JSON file so that issued tokens
// survive a restart. The table and the file hold the SHA-256 digest of each token, never its text;
// expiries are stored as wall-clock Unix seconds. Safe to call from every HTTP worker at once.
//
// A pair is bound to the user's credential at its login (the user file's digest of it, member
// "credential" of the user's cache entry): once the user is gone from the user file or has another
// credential, its tokens are refused and its entry dropped, also after a restart. An entry cached without
// "credential" is bound to the credential the user has when the cache is loaded.
class AuthTokenStorage : public http::AuthenticateMethod, public http::AuthorizeMethod
{
public:
    static constexpr std::chrono::seconds accessLifetime{1800};
    static constexpr std::chrono::seconds refreshLifetime{2592000};

    AuthTokenStorage(gsl::not_null<http::AuthService*> authService,
                     gsl::not_null<UserPermissionsProvider*> permissionsProvider, const QString& cachePath,
                     http::TokenClock clock = http::TokenClock::system());

    // 406 "Authentication failed" for a wrong password; a user file that cannot be read passes on.
    http::AuthTokens getTokens(const http::Credentials& credentials) override;
    // 406 without text for an unknown or expired refresh token, 401 "Token is not valid" for one whose
    // user left the user file or changed credential; the refresh token keeps its expiry.
    http::AuthTokens getTokens(const QString& refreshToken) override;
    // The empty set also for a token whose user left the user file or changed credential.
    http::Permissions validate(const QString& accessToken) const override;
    // From the table as its last change left it and the user file as last read: no lock a check or a login
    // holds, no reading of a file, no write of the cache.
    bool mayBeValid(const QString& accessToken) const override;

    // Lower-case hexadecimal SHA-256 of a token text: what the table and the file keep.
    static QString digest(const QString& token);

private:
    // One user's pair, and the digest of the credential it was issued against.
    struct Entry
    {
        http::AuthTokens tokens;
        QString credential;
    };
    using Entries = std::map<QString, Entry>;
    // The table as one change left it; changes are numbered so that an older copy never replaces a newer
    // one in the file.
    struct Copy
    {
        std::uint64_t change = 0;
        Entries entries;
    };
    // The user of a presented token and the credential its pair is bound to.
    struct Holder
    {
        QString user;
        QString credential;
    };

    // The access tokens of the table, by digest, as one change left it.
    struct Access
    {
        QString user;
        QString credential;
        http::Token token;
    };
    using Published = std::map<QString, Access>;

    void restore();
    // Under m_mutex (or before any other thread sees the storage): publishes the table's access tokens.
    void publish() const;
    // The holder of the pair whose token of this kind (access or refresh) has the digest and has not expired;
    // none otherwise. Takes m_mutex.
    std::optional<Holder> holderOf(const QString& presented, http::Token http::AuthTokens::*kind) const;
    // Whether the holder's pair is bound to the user's credential of now; a pair whose user left the user file
    // or changed credential is dropped, one that the user file cannot confirm just now is refused and kept.
    // Under no lock, as it may read the user file.
    bool stillStands(const Holder& holder) const;
    // Drops the user's entry if it is still bound to this credential, and writes the file.
    void revoke(const QString& user, const QString& credential) const;
    // Under m_mutex: counts a change and copies the table.
    Copy changed() const;
    // Outside m_mutex, so that token checks never wait for the disk; logs a failure and never throws.
    void writeCache(const Copy& copy) const;

    gsl::not_null<http::AuthService*> m_authService;
    gsl::not_null<UserPermissionsProvider*> m_permissionsProvider;
    // A check changes the table and the file when it finds a revoked pair.
    mutable Entries m_tokens;
    mutable std::uint64_t m_changes = 0;
    QString m_cachePath;
    http::TokenClock m_clock;
    mutable std::mutex m_mutex;
    // Orders the writes of the file; m_written is the change it holds.
    mutable std::mutex m_writeMutex;
    mutable std::uint64_t m_written = 0;
    // atomic_load/store only.
    mutable std::shared_ptr<const Published> m_published;
};

} // namespace zef::apigateway
