#pragma once

#include "httpconnector/AuthService.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace http {

// The user file: "user:hash" lines in the htpasswd form. Accepted hashes: bcrypt ($2y$, $2b$, $2a$),
// SHA-crypt ($5$, $6$) and APR1-MD5 ($apr1$). Plain text, {SHA} and DES crypt never match: they are logged
// as an ERROR with their line. Empty lines and lines starting with "#" are skipped.
//
// The file is read again when it changes: its modification time, size or inode are looked at when the
// check period has passed since the last look, so edits count within that period without a restart.
class HtpasswdAuthStorage : public AuthService
{
public:
    static constexpr std::chrono::milliseconds defaultCheckPeriod{1000};

    explicit HtpasswdAuthStorage(const QString& path, std::chrono::milliseconds checkPeriod = defaultCheckPeriod);
    ~HtpasswdAuthStorage() override;

    // User name to credential; the first line of a user counts. A file that cannot be opened or a line
    // that is not exactly "name:credential" throws exception::FileError.
    static std::map<QString, QString> parse(const QString& path);

    // Throws exception::FileError while the file cannot be read. A password holding a zero character is
    // refused before any hashing (crypt would stop at it); a user without a usable line costs one hash of
    // a dummy credential of the file's kind and cost, as a wrong password does.
    bool validate(const QString& user, const QString& password) override;

    // Lower-case hexadecimal SHA-256 of the user's credential as the file holds it now; nothing for a
    // user the file does not list. Throws exception::FileError while the file cannot be read.
    std::optional<QString> credentialDigest(const QString& user) override;
    // From the last reading, never reading the file; false while it could not be read.
    bool mayHold(const QString& user, const QString& credentialDigest) const override;

    // The APR1-MD5 hash of the password with the salt of the setting ("$apr1$salt$...").
    static QByteArray apr1Md5(const QByteArray& password, const QByteArray& setting);

    // Hears the setting of every password hash computed, on the checking thread; set before the storage
    // is used. Lets tests count the hashing work a check costs.
    void setHashObserver(std::function<void(const QByteArray& setting)> observer);

private:
    struct Users;

    // The reading of the file that is current, read again when the file changed.
    std::shared_ptr<const Users> current();

    QString m_path;
    std::chrono::milliseconds m_checkPeriod;
    std::function<void(const QByteArray&)> m_hashObserver;
    std::mutex m_mutex;
    std::shared_ptr<const Users> m_users;
    // The last reading, also for checks that must not wait for m_mutex while it reads; atomic_load/store only.
    std::shared_ptr<const Users> m_published;
    std::chrono::steady_clock::time_point m_lookedAt{};
};

} // namespace http
