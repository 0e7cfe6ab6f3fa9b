#pragma once

// What the benchmarks of the HTTP side share: a command line of counts, a run in a temporary folder with the
// service's kind of log set-up, a login by password, and a token authority that answers at once.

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
