#pragma once

// What the benchmarks of the HTTP side share: a command line of counts, a run in a temporary folder with the
// service's kind of log set-up, a login by password, a user made for the run, and a token authority that answers at once.

#include "BenchRun.h"

#include "apigateway/AuthTokenStorage.h"
#include "apigateway/UserPermissionsStatic.h"
#include "httpconnector/AuthService.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

namespace bench_support {

// "--<name> <n>" on the command line, n a positive whole number.
struct CountOption
{
    const char* name;
    int* value;
};

// Reads the arguments after the program's name into the options; at anything else prints "usage: <usage>" and
// answers false.
bool readCounts(const QStringList& arguments, std::initializer_list<CountOption> options, const char* usage);

// The access token of a login answer's body.
std::string accessTokenOf(const std::string& body);

// Logs in by password at the HTTP server on 127.0.0.1 and answers the access token; none when no answer came
// (the server does not listen yet), a throw when the login was refused.
std::optional<std::string> tryLogin(int port, const std::string& user, const std::string& password);

// tryLogin, and a throw when no answer came.
std::string login(int port, const std::string& user, const std::string& password);

// A user with a password made for this run, as the service's user file ("qel-archive-passwd.conf") holds it.
struct RunUser
{
    std::string password;
    // "<name>:<apr1 hash of the password>\n", the file's line of the user.
    std::string line;
};

// A random password of 20 characters, hashed with a random salt.
RunUser makeRunUser(const std::string& name);

// Users that answer at once: a user's password is its name and "-pass".
class InstantUsers : public http::AuthService
{
public:
    bool validate(const QString& user, const QString& password) override;
};

// The token authority of the benchmarks: instant users, "admin" alone in the group "ADMIN", the token cache in
// the folder ("auth.json").
struct BenchAuthority
{
    explicit BenchAuthority(const QTemporaryDir& folder);

    InstantUsers users;
    zef::apigateway::UserPermissionsStatic groups;
    zef::apigateway::AuthTokenStorage storage;
};

} // namespace bench_support
