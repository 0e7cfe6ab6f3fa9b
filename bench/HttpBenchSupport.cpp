/*
 * Helps benchmark programs parse count options, obtain credentials and log in over loopback HTTP.
 * Login goes from login through tryLogin to accessTokenOf, so a missing answer, a refusal and a
 * token stay distinct until login turns the first into a throw. Credentials come either from
 * makeRunUser, as a user-file line, or from the fixed rule in InstantUsers that BenchAuthority
 * builds on.
 */
#include "HttpBenchSupport.h"

#include "BenchSupport.h"

#include "httpconnector/HtpasswdAuthStorage.h"
#include "httpconnector/Httplib.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace bench_support {

bool readCounts(const QStringList& arguments, std::initializer_list<CountOption> options, const char* usage)
{
    for (int i = 1; i < arguments.size(); ++i)
    {
        const QString& argument = arguments[i];
        const auto option = std::find_if(options.begin(), options.end(), [&argument](const CountOption& candidate) {
            return argument == QLatin1String("--") + QLatin1String(candidate.name);
        });
        // The bounds test must precede the read of the value. toInt gives 0 for text that is no
        // number or overflows, so "--rounds x" is refused just like "--rounds 0". Options read
        // before the bad one keep their new values.
        if (option == options.end() || i + 1 == arguments.size() || arguments[i + 1].toInt() <= 0)
        {
            std::fprintf(stderr, "usage: %s\n", usage);
            return false;
        }
        *option->value = arguments[++i].toInt();
    }
    return true;
}

std::string accessTokenOf(const std::string& body)
{
    // Missing or mistyped keys, or a body that is not JSON, yield an empty string, not a throw.
    return QJsonDocument::fromJson(QByteArray::fromStdString(body))
        .object()
        .value(QStringLiteral("access_token"))
        .toObject()
        .value(QStringLiteral("value"))
        .toString()
        .toStdString();
}

RunUser makeRunUser(const std::string& name)
{
    static const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    const auto randomText = [](int length) {
        QByteArray text;
        for (int i = 0; i < length; ++i)
        {
            // sizeof counts the terminating null: 65 - 1 = 64, and bounded excludes its limit, so
            // indexes run from 0 to 63.
            text += alphabet[QRandomGenerator::system()->bounded(static_cast<int>(sizeof(alphabet) - 1))];
        }
        return text;
    };
    const QByteArray password = randomText(20);
    const QByteArray hash = http::HtpasswdAuthStorage::apr1Md5(password, "$apr1$" + randomText(8) + "$");
    return RunUser{password.toStdString(), name + ":" + hash.toStdString() + "\n"};
}

std::optional<std::string> tryLogin(int port, const std::string& user, const std::string& password)
{
    httplib::Client client("127.0.0.1", port);
    client.set_basic_auth(user, password);
    const auto answer = client.Post("/api/v1/login");
    // Only a transport failure lands here; an HTTP error status is still an answer and throws
    // below.
    if (!answer)
    {
        return std::nullopt;
    }
    if (answer->status != 200)
    {
        throw std::runtime_error("login answered " + std::to_string(answer->status) + ": " + answer->body);
    }
    return accessTokenOf(answer->body);
}

std::string login(int port, const std::string& user, const std::string& password)
{
    const std::optional<std::string> token = tryLogin(port, user, password);
    if (!token)
    {
        throw std::runtime_error("login failed: no answer");
    }
    return *token;
}

bool InstantUsers::validate(const QString& user, const QString& password)
{
    return password == user + QLatin1String("-pass");
}

// The storage receives pointers to users and groups, so both must stay declared before it in the
// struct.
BenchAuthority::BenchAuthority(const QTemporaryDir& folder)
    : groups({{QStringLiteral("ADMIN"), {QStringLiteral("admin")}}})
    , storage(&users, &groups, folder.filePath(QStringLiteral("auth.json")))
{
}

} // namespace bench_support
