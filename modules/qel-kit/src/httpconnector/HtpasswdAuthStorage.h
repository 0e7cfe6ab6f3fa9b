#pragma once

#include "httpconnector/AuthService.h"

#include <QString>

#include <map>

namespace http {

// The user file: "user:hash" lines in the htpasswd form, read afresh on every check so edits count at
// the next login. Accepted hashes: bcrypt ($2y$, $2b$, $2a$), SHA-crypt ($5$, $6$) and APR1-MD5
// ($apr1$). Plain text, {SHA} and DES crypt never match: they are logged as an ERROR with their line.
// Empty lines and lines starting with "#" are skipped.
class HtpasswdAuthStorage : public AuthService
{
public:
    explicit HtpasswdAuthStorage(const QString& path);

    // User name to credential; the first line of a user counts. A file that cannot be opened or a line
    // that is not exactly "name:credential" throws exception::FileError.
    static std::map<QString, QString> parse(const QString& path);

    // Throws exception::FileError when the file cannot be read.
    bool validate(const QString& user, const QString& password) override;

    // The APR1-MD5 hash of the password with the salt of the setting ("$apr1$salt$...").
    static QByteArray apr1Md5(const QByteArray& password, const QByteArray& setting);

private:
    QString m_path;
};

} // namespace http
