/*
 * Checks the JSON form of the build version and the get_version call that serves it. The JSON
 * tests convert in both directions without a server. The API test runs a gateway with a real HTTP
 * server inside the test process, posts to it over the loopback address and compares the answer
 * with the same conversion the JSON tests use.
 */
#include "qel-archive/Version.h"
#include "qel-archive/VersionApiServer.h"

#include "apigateway/ApiDescriptionJsonFile.h"
#include "apigateway/ApiGateway.h"
#include "apigateway/AuthTokenStorage.h"
#include "apigateway/UserPermissionsStatic.h"
#include "httpconnector/AuthHttpServer.h"
#include "httpconnector/Httplib.h"
#include "qttypes/Exceptions.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace qel::application::tests {
namespace version_api_test {

using core::Version;

// QJsonObject keeps its keys sorted, so equal objects give equal text. A value that is not an
// object prints as "{}".
std::string compact(const QJsonValue& value)
{
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact).toStdString();
}

TEST(VersionJson, ThisBuildIsZeroTwelveTwoOfJuneTheSixteenth)
{
    const Version version = core::buildVersion();
    EXPECT_FALSE(version.revision.empty());
    // The expected keys stand in alphabetical order, as Qt writes them. The revision is taken from
    // the version itself, since it differs between builds; the other values must be updated here
    // with a new version.
    EXPECT_EQ(compact(ToJsonConverter<Version>::convert(version)),
              R"({"build_date":"2023-06-16","major":0,"minor":12,"patch":2,"release_type":"","revision":")"
                  + version.revision + "\"}");
}

TEST(VersionJson, EveryMemberIsOptional)
{
    const Version empty = FromJsonConverter<Version>::get(QJsonObject());
    EXPECT_EQ(empty, Version());
    EXPECT_TRUE(empty.buildDate.isNull());

    const Version back = FromJsonConverter<Version>::get(ToJsonConverter<Version>::convert(core::buildVersion()));
    EXPECT_EQ(back, core::buildVersion());
    // An explicit null counts as a missing date, not as a wrong type.
    EXPECT_TRUE(FromJsonConverter<Version>::get(QJsonObject{{"build_date", QJsonValue()}}).buildDate.isNull());
}

// The type is checked before the content: "16.06.2023" is a string as required but not in the form
// 2023-06-16, while "0" for a number is refused as a type and not converted.
TEST(VersionJson, UnreadableValuesAreRefused)
{
    EXPECT_THROW(FromJsonConverter<Version>::get(QJsonValue(5)), exception::json::UnexpectedType);
    EXPECT_THROW(FromJsonConverter<Version>::get(QJsonObject{{"build_date", "16.06.2023"}}),
                 exception::json::UnexpectedValue);
    EXPECT_THROW(FromJsonConverter<Version>::get(QJsonObject{{"major", "0"}}), exception::json::UnexpectedType);
}

// Refuses every login, so a successful answer below cannot come from a user's rights.
class NoUsers : public http::AuthService
{
public:
    bool validate(const QString&, const QString&) override
    {
        return false;
    }
};

TEST(VersionApi, GetVersionAnswersWhateverTheRequestHolds)
{
    QTemporaryDir folder;
    const QString descriptionPath = folder.filePath("qel-archive-api.json");
    {
        // The inner block closes the file, which flushes the description to disk before the
        // gateway is given its path.
        QFile file(descriptionPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"get_version": {"method": "POST", "permissions": {"groups": ["UNAUTHORIZED"]}}})");
    }
    NoUsers users;
    zef::apigateway::UserPermissionsStatic groups{{}};
    zef::apigateway::AuthTokenStorage storage{&users, &groups, folder.filePath("qel-archive_auth.json")};
    // Port 0 lets the system choose a free one, which is known only after listen(). It must be
    // read before the server is moved into the gateway, which leaves this pointer empty.
    auto server = std::make_unique<http::AuthHttpServer>(http::ConnectionSettings{"127.0.0.1", 0}, &storage, &storage);
    server->listen();
    const int port = server->port();
    zef::apigateway::ApiGateway gateway(std::move(server),
                                        std::make_unique<zef::apigateway::ApiDescriptionJsonFile>(descriptionPath));
    const auto versionServer = server::makeVersionApiServer(gateway);
    httplib::Client client("127.0.0.1", port);

    const std::string expected = compact(ToJsonConverter<Version>::convert(core::buildVersion()));
    for (const char* body : {"{}", R"({"anything": [1, 2]})"}) {
        const auto answer = client.Post("/api/v1/get_version", body, "application/json");
        // Without a response the result holds nothing to look into, so the test has to stop here.
        ASSERT_TRUE(answer) << body;
        EXPECT_EQ(answer->status, 200) << body;
        EXPECT_EQ(answer->body, expected) << body;
    }
}

} // namespace version_api_test
} // namespace qel::application::tests
