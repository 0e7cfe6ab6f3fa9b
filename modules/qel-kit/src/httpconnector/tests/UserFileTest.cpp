#include "httpconnector/HtpasswdAuthStorage.h"

#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace userfiletest {

using appkit::logger::SeverityLevel;

// Made with htpasswd (-B, -m, -2, -5, -s, -d, -p); the $2b$ and $2a$ lines carry a $2y$ hash under the
// other prefixes, which bcrypt treats alike for ASCII passwords.
const char* const userFile = "# users of the archive\n"
                             "admin:$2y$05$5tzmyCxrmb0DZYtrLrEKxujjpjv2cnKtsHlauzvtS.orUrYFh18A6\n"
                             "\n"
                             "operator:$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE.\n"
                             "  sha256user:$5$RLZs9n3j29RphwNl$b.8adxEoVH/TzxwYoddWox5sOy6l9iX7HWgYcLTEfAB  \n"
                             "sha512user:$6$HFK8v/i/ExvoDbCa$YF29ApssRQI6wNObcxKu.kB5eQ9f0mUlKnBmJTODaY4."
                             "jIoydFTwANh5gqsybWRrj/YliYYQDMhkAIv/u.0It.\n"
                             "bcryptb:$2b$05$5tzmyCxrmb0DZYtrLrEKxujjpjv2cnKtsHlauzvtS.orUrYFh18A6\n"
                             "bcrypta:$2a$05$5tzmyCxrmb0DZYtrLrEKxujjpjv2cnKtsHlauzvtS.orUrYFh18A6\n"
                             "shauser:{SHA}xO2etOilyqtV8o1RvvnmkeBx7QI=\n"
                             "desuser:3Gwqvnl7bC7rs\n"
                             "plainuser:plain-pass\n"
                             "admin:$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE.\n"
                             "last:$apr1$q8/Zk.1x$ZVCnL3jRocCpP2MxKGaBt0";

class UserFile : public ::testing::Test
{
protected:
    QString write(const QByteArray& text)
    {
        const QString path = dir.filePath(QStringLiteral("qel-archive-passwd.conf"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    }

    QTemporaryDir dir;
};

struct LoginCase
{
    const char* user;
    const char* password;
    bool accepted;
};

std::ostream& operator<<(std::ostream& os, const LoginCase& c)
{
    return os << c.user << " / " << c.password;
}

class UserFileLogin : public UserFile, public ::testing::WithParamInterface<LoginCase>
{
};

TEST_P(UserFileLogin, ChecksPasswordAgainstHash)
{
    const auto& c = GetParam();
    http::HtpasswdAuthStorage storage(write(userFile));
    EXPECT_EQ(storage.validate(QString::fromUtf8(c.user), QString::fromUtf8(c.password)), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Hashes, UserFileLogin,
    ::testing::Values(LoginCase{"admin", "admin-pass", true}, LoginCase{"admin", "admin-pasS", false},
                      LoginCase{"Admin", "admin-pass", false},
                      // Only the first line of a user counts.
                      LoginCase{"admin", "oper:ator", false}, LoginCase{"operator", "oper:ator", true},
                      LoginCase{"operator", "oper:ato", false}, LoginCase{"sha256user", "sha256-pass", true},
                      LoginCase{"sha256user", "sha512-pass", false}, LoginCase{"sha512user", "sha512-pass", true},
                      LoginCase{"sha512user", "", false}, LoginCase{"bcryptb", "admin-pass", true},
                      LoginCase{"bcrypta", "admin-pass", true}, LoginCase{"last", "p", true},
                      LoginCase{"shauser", "sha-pass", false}, LoginCase{"desuser", "despass", false},
                      LoginCase{"plainuser", "plain-pass", false}, LoginCase{"nobody", "admin-pass", false},
                      LoginCase{"", "", false}));

TEST_F(UserFile, RefusedFormsAreLoggedWithTheirLineButNotTheHash)
{
    http::HtpasswdAuthStorage storage(write(userFile));
    testsupport::LogCapture log;
    EXPECT_FALSE(storage.validate(QStringLiteral("shauser"), QStringLiteral("sha-pass")));
    EXPECT_FALSE(storage.validate(QStringLiteral("plainuser"), QStringLiteral("plain-pass")));
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 2u) << log.dump();
    EXPECT_NE(errors.at(0).find("line 9 "), std::string::npos) << errors.at(0);
    EXPECT_NE(errors.at(1).find("line 11 "), std::string::npos) << errors.at(1);
    for (const auto& line : log.lines())
    {
        EXPECT_EQ(line.find("xO2etOilyqtV8o1RvvnmkeBx7QI"), std::string::npos) << line;
        EXPECT_EQ(line.find("plain-pass"), std::string::npos) << line;
    }
}

TEST_F(UserFile, ParseKeepsFirstLineOfEachUser)
{
    const auto users = http::HtpasswdAuthStorage::parse(write(userFile));
    EXPECT_EQ(users.size(), 10u);
    EXPECT_EQ(users.at("admin"), "$2y$05$5tzmyCxrmb0DZYtrLrEKxujjpjv2cnKtsHlauzvtS.orUrYFh18A6");
    EXPECT_EQ(users.at("sha256user"), "$5$RLZs9n3j29RphwNl$b.8adxEoVH/TzxwYoddWox5sOy6l9iX7HWgYcLTEfAB");
    EXPECT_EQ(users.at("last"), "$apr1$q8/Zk.1x$ZVCnL3jRocCpP2MxKGaBt0");
}

class UserFileBroken : public UserFile, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(UserFileBroken, MalformedLineFailsEveryLogin)
{
    http::HtpasswdAuthStorage storage(write(GetParam()));
    EXPECT_THROW(storage.validate(QStringLiteral("admin"), QStringLiteral("admin-pass")), exception::FileError);
    EXPECT_THROW(http::HtpasswdAuthStorage::parse(write(GetParam())), exception::FileError);
}

INSTANTIATE_TEST_SUITE_P(Lines, UserFileBroken,
                         ::testing::Values("admin:$2y$05$5tzmyCxrmb0DZYtrLrEKxujjpjv2cnKtsHlauzvtS.orUrYFh18A6\n"
                                           "operator:$apr1$x:y\n",
                                           "admin:$2y$05$5tzmyCxrmb0DZYtrLrEKxujjpjv2cnKtsHlauzvtS.orUrYFh18A6\n"
                                           "operator\n"));

TEST_F(UserFile, MissingFileFailsWithFileError)
{
    http::HtpasswdAuthStorage storage(dir.filePath(QStringLiteral("absent.conf")));
    EXPECT_THROW(storage.validate(QStringLiteral("admin"), QStringLiteral("admin-pass")), exception::FileError);
}

TEST_F(UserFile, EditsCountAtTheNextCheck)
{
    const QString path = write("admin:$apr1$q8/Zk.1x$ZVCnL3jRocCpP2MxKGaBt0\n");
    http::HtpasswdAuthStorage storage(path);
    EXPECT_TRUE(storage.validate(QStringLiteral("admin"), QStringLiteral("p")));
    write("admin:$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE.\n");
    EXPECT_FALSE(storage.validate(QStringLiteral("admin"), QStringLiteral("p")));
    EXPECT_TRUE(storage.validate(QStringLiteral("admin"), QStringLiteral("oper:ator")));
}

TEST(Apr1Md5, MatchesOpenSslAndHtpasswd)
{
    EXPECT_EQ(http::HtpasswdAuthStorage::apr1Md5("secret", "$apr1$abcdefgh$"), "$apr1$abcdefgh$h9FWgUz3n9YxylKLlR5SQ/");
    EXPECT_EQ(http::HtpasswdAuthStorage::apr1Md5("oper:ator", "$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE."),
              "$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE.");
    EXPECT_TRUE(http::HtpasswdAuthStorage::apr1Md5("x", "$1$abc$").isEmpty());
}

} // namespace userfiletest
