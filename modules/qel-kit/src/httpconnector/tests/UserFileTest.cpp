/*
 * Checks logins against a user file in htpasswd form: which hashes are accepted, which line of a
 * user counts, when an edit takes effect and what a refusal costs. The fixture owns a temporary
 * directory; a test puts a file there, gives its path to a storage and asks the storage for
 * verdicts or digests. A wrong login is a plain false, while a missing or malformed file is a
 * FileError, and the tests keep the two apart. Cost is checked by recording the settings that are
 * hashed, not by measuring time. The last test calls the apr1 function directly and needs no file.
 */
#include "httpconnector/HtpasswdAuthStorage.h"

#include "UserFileWriter.h"

#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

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

// gtest builds a new fixture for each test, so no test sees a file left by another.
class UserFile : public ::testing::Test
{
protected:
    // Replaces the whole file, always under the same name, so a second call in one test overwrites
    // the first text. The file is closed when `file` goes out of scope, so the text is on disk
    // before the caller uses the path.
    QString write(const QByteArray& text)
    {
        const QString path = dir.filePath(QStringLiteral("qel-archive-passwd.conf"));
        QFile file(path);
        // An EXPECT, as the ASSERT macros return without a value and so cannot stand in a function
        // that returns one.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        return path;
    }

    // Removes the directory with all files in it when the test ends, so a path from write() is
    // good only within its test.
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

// WithParamInterface adds only the parameter. TestWithParam would bring in ::testing::Test a
// second time, next to the one from UserFile.
class UserFileLogin : public UserFile, public ::testing::WithParamInterface<LoginCase>
{
};

TEST_P(UserFileLogin, ChecksPasswordAgainstHash)
{
    const auto& c = GetParam();
    // A new storage for each case, so no verdict can come from an earlier login.
    http::HtpasswdAuthStorage storage(write(userFile));
    EXPECT_EQ(storage.validate(QString::fromUtf8(c.user), QString::fromUtf8(c.password)), c.accepted);
}

// The second admin line carries the operator's hash, so "oper:ator" would let admin in if the last
// line won. The entry "last" has no line end after it and must still be read. "plainuser" is
// refused even with the very text of its line, as an unhashed password is not accepted. The names
// are compared with their case.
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
    // One error for each refused login. An ASSERT, since at() below would throw on a shorter list.
    ASSERT_EQ(errors.size(), 2u) << log.dump();
    EXPECT_NE(errors.at(0).find("line 9 "), std::string::npos) << errors.at(0);
    EXPECT_NE(errors.at(1).find("line 11 "), std::string::npos) << errors.at(1);
    // Goes through the captured lines of every level, not only the errors. For plainuser the text
    // in the file is the password itself, so it must not appear either.
    for (const auto& line : log.lines())
    {
        EXPECT_EQ(line.find("xO2etOilyqtV8o1RvvnmkeBx7QI"), std::string::npos) << line;
        EXPECT_EQ(line.find("plain-pass"), std::string::npos) << line;
    }
}

TEST_F(UserFile, ParseKeepsFirstLineOfEachUser)
{
    const auto users = http::HtpasswdAuthStorage::parse(write(userFile));
    // Eleven entries make ten users, as the second admin line is dropped. The lines in refused
    // forms are kept here; it is validate that turns them down.
    EXPECT_EQ(users.size(), 10u);
    EXPECT_EQ(users.at("admin"), "$2y$05$5tzmyCxrmb0DZYtrLrEKxujjpjv2cnKtsHlauzvtS.orUrYFh18A6");
    // In the file this line has blanks before the name and after the hash; neither is part of what
    // parse returns.
    EXPECT_EQ(users.at("sha256user"), "$5$RLZs9n3j29RphwNl$b.8adxEoVH/TzxwYoddWox5sOy6l9iX7HWgYcLTEfAB");
    EXPECT_EQ(users.at("last"), "$apr1$q8/Zk.1x$ZVCnL3jRocCpP2MxKGaBt0");
}

class UserFileBroken : public UserFile, public ::testing::WithParamInterface<const char*>
{
};

// The admin line is good and the password fits, yet the login throws: one malformed line spoils
// the whole file. A well-formed line in a refused form, such as plainuser's, fails only its own
// user.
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
    // Making a storage for an absent file does not throw; the error comes with the first check.
    http::HtpasswdAuthStorage storage(dir.filePath(QStringLiteral("absent.conf")));
    EXPECT_THROW(storage.validate(QStringLiteral("admin"), QStringLiteral("admin-pass")), exception::FileError);
}

TEST_F(UserFile, EditsCountAtTheNextCheck)
{
    userfilewriter::UserFileWriter file(dir.filePath(QStringLiteral("qel-archive-passwd.conf")));
    ASSERT_TRUE(file.write("admin:$apr1$q8/Zk.1x$ZVCnL3jRocCpP2MxKGaBt0\n"));
    // No check period: the file is looked at on every check.
    http::HtpasswdAuthStorage storage(file.path(), std::chrono::milliseconds(0));
    EXPECT_TRUE(storage.validate(QStringLiteral("admin"), QStringLiteral("p")));
    // The same user gets another hash. The old password must fail and the new one pass with no new
    // storage made.
    ASSERT_TRUE(file.write("admin:$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE.\n"));
    EXPECT_FALSE(storage.validate(QStringLiteral("admin"), QStringLiteral("p")));
    EXPECT_TRUE(storage.validate(QStringLiteral("admin"), QStringLiteral("oper:ator")));
}

TEST_F(UserFile, FileIsLookedAtOncePerCheckPeriod)
{
    userfilewriter::UserFileWriter file(dir.filePath(QStringLiteral("qel-archive-passwd.conf")));
    ASSERT_TRUE(file.write("admin:$apr1$q8/Zk.1x$ZVCnL3jRocCpP2MxKGaBt0\n"));
    http::HtpasswdAuthStorage storage(file.path(), std::chrono::hours(1));
    // This first check reads the file and starts the period of an hour, so the edit below falls
    // within it.
    EXPECT_TRUE(storage.validate(QStringLiteral("admin"), QStringLiteral("p")));
    const auto before = storage.credentialDigest(QStringLiteral("admin"));
    ASSERT_TRUE(file.write("admin:$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE.\n"));
    // The old password still passes, and the digest below is still the old one: both answer from
    // the same content, so they cannot disagree within a period.
    EXPECT_TRUE(storage.validate(QStringLiteral("admin"), QStringLiteral("p")));
    EXPECT_EQ(storage.credentialDigest(QStringLiteral("admin")), before);
}

TEST_F(UserFile, CredentialDigestFollowsTheFile)
{
    userfilewriter::UserFileWriter file(dir.filePath(QStringLiteral("qel-archive-passwd.conf")));
    ASSERT_TRUE(file.write("admin:$apr1$q8/Zk.1x$ZVCnL3jRocCpP2MxKGaBt0\noperator:$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE.\n"));
    http::HtpasswdAuthStorage storage(file.path(), std::chrono::milliseconds(0));
    const auto admin = storage.credentialDigest(QStringLiteral("admin"));
    const auto operatorDigest = storage.credentialDigest(QStringLiteral("operator"));
    // ASSERTs, as `admin` is dereferenced below.
    ASSERT_TRUE(admin);
    ASSERT_TRUE(operatorDigest);
    // A digest of the hash, not the hash.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(*admin).hasMatch()) << admin->toStdString();
    EXPECT_NE(admin, operatorDigest);
    EXPECT_FALSE(storage.credentialDigest(QStringLiteral("nobody")));
    EXPECT_FALSE(storage.credentialDigest(QStringLiteral("Admin")));

    // Only the admin line changes. The operator's digest must stay the same, so it depends on that
    // user's own hash and not on the whole file.
    ASSERT_TRUE(file.write("admin:$apr1$ZZ8/Zk.1x$ZVCnL3jRocCpP2MxKGaBt0\noperator:$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE.\n"));
    EXPECT_NE(storage.credentialDigest(QStringLiteral("admin")), admin);
    EXPECT_EQ(storage.credentialDigest(QStringLiteral("operator")), operatorDigest);

    // A user taken out of the file has no digest, just like a name that was never there.
    ASSERT_TRUE(file.write("operator:$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE.\n"));
    EXPECT_FALSE(storage.credentialDigest(QStringLiteral("admin")));
    EXPECT_EQ(storage.credentialDigest(QStringLiteral("operator")), operatorDigest);

    // A file that cannot be parsed throws instead of giving an empty digest, so a caller can tell
    // "no such user" from "cannot say". The content read before is not used in its place.
    ASSERT_TRUE(file.write("operator\n"));
    EXPECT_THROW(storage.credentialDigest(QStringLiteral("operator")), exception::FileError);
    EXPECT_THROW(storage.validate(QStringLiteral("operator"), QStringLiteral("oper:ator")), exception::FileError);
    ASSERT_TRUE(QFile::remove(file.path()));
    EXPECT_THROW(storage.credentialDigest(QStringLiteral("operator")), exception::FileError);
}

TEST_F(UserFile, EveryRefusalCostsOneHashAndAZeroCharacterNone)
{
    http::HtpasswdAuthStorage storage(write(userFile));
    std::vector<QByteArray> settings;
    // The observer gets the setting of each hash made. The vector is captured by reference and
    // must live as long as the storage is used.
    storage.setHashObserver([&settings](const QByteArray& setting) { settings.push_back(setting); });
    const QByteArray adminHash("$2y$05$5tzmyCxrmb0DZYtrLrEKxujjpjv2cnKtsHlauzvtS.orUrYFh18A6");
    const QByteArray dummy("$2y$05$qelarchivedummysaltfu.");
    EXPECT_FALSE(storage.validate(QStringLiteral("admin"), QStringLiteral("admin-pasS")));
    EXPECT_FALSE(storage.validate(QStringLiteral("nobody"), QStringLiteral("admin-pass")));
    EXPECT_FALSE(storage.validate(QStringLiteral("plainuser"), QStringLiteral("plain-pass")));
    // A wrong password is hashed with the user's own hash as the setting. An unknown user and a
    // refused form are hashed with the dummy, so all three refusals cost one hash of the same kind
    // and cost.
    EXPECT_EQ(settings, (std::vector<QByteArray>{adminHash, dummy, dummy}));

    // crypt would read the password only up to the zero, and so match it.
    settings.clear();
    EXPECT_FALSE(storage.validate(QStringLiteral("admin"), QStringLiteral("admin-pass") + QChar(0) + QStringLiteral("x")));
    EXPECT_FALSE(storage.validate(QStringLiteral("nobody"), QString(QChar(0))));
    EXPECT_TRUE(settings.empty());
    // A login that passes costs one hash too, the same as a wrong password.
    EXPECT_TRUE(storage.validate(QStringLiteral("admin"), QStringLiteral("admin-pass")));
    EXPECT_EQ(settings, std::vector<QByteArray>{adminHash});
}

struct DummyCase
{
    const char* name;
    const char* file;
    const char* dummy;
};

std::ostream& operator<<(std::ostream& os, const DummyCase& c)
{
    return os << c.name;
}

class UserFileDummy : public UserFile, public ::testing::WithParamInterface<DummyCase>
{
};

// The dummy takes the kind and cost of the first usable line, so that it costs what a wrong password does.
TEST_P(UserFileDummy, UnknownUserCostsOneHashOfTheFilesKind)
{
    http::HtpasswdAuthStorage storage(write(GetParam().file));
    std::vector<QByteArray> settings;
    storage.setHashObserver([&settings](const QByteArray& setting) { settings.push_back(setting); });
    EXPECT_FALSE(storage.validate(QStringLiteral("nobody"), QStringLiteral("admin-pass")));
    // Comparing the whole vector checks both that one hash was made and which setting it had.
    EXPECT_EQ(settings, std::vector<QByteArray>{GetParam().dummy});
}

// In Bcrypt the plainuser line is passed over and the admin line, not the later apr1 one, sets the
// dummy: $2y$ with cost 05. ShaCryptRounds keeps rounds=6000, as the rounds decide the cost. With
// no usable line the dummy falls back to apr1.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UserFileDummy,
    ::testing::Values(DummyCase{"Bcrypt",
                                "plainuser:plain-pass\n"
                                "admin:$2y$05$5tzmyCxrmb0DZYtrLrEKxujjpjv2cnKtsHlauzvtS.orUrYFh18A6\n"
                                "operator:$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE.\n",
                                "$2y$05$qelarchivedummysaltfu."},
                      DummyCase{"ShaCryptRounds",
                                "sha:$6$rounds=6000$abcdefgh$xyz\n"
                                "admin:$2y$05$5tzmyCxrmb0DZYtrLrEKxujjpjv2cnKtsHlauzvtS.orUrYFh18A6\n",
                                "$6$rounds=6000$qelarchivedummy$"},
                      DummyCase{"ShaCrypt", "sha256user:$5$RLZs9n3j29RphwNl$b.8adxEoVH/TzxwYoddWox5sOy6l9iX7HWgYcLTEfAB\n",
                                "$5$qelarchivedummy$"},
                      DummyCase{"Apr1", "operator:$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE.\n", "$apr1$qeldummy$"},
                      DummyCase{"NoUsableLine", "plainuser:plain-pass\n", "$apr1$qeldummy$"}),
    [](const ::testing::TestParamInfo<DummyCase>& info) { return std::string(info.param.name); });

// The second argument may be a bare setting or a complete hash. The result is the complete hash
// with prefix and salt, so a password fits when the result equals the stored text, as in the
// second check. A prefix other than $apr1$, here $1$, gives an empty result.
TEST(Apr1Md5, MatchesOpenSslAndHtpasswd)
{
    EXPECT_EQ(http::HtpasswdAuthStorage::apr1Md5("secret", "$apr1$abcdefgh$"), "$apr1$abcdefgh$h9FWgUz3n9YxylKLlR5SQ/");
    EXPECT_EQ(http::HtpasswdAuthStorage::apr1Md5("oper:ator", "$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE."),
              "$apr1$xaj.S2yJ$1bFj5ZhGvRIipD0RIt0qE.");
    EXPECT_TRUE(http::HtpasswdAuthStorage::apr1Md5("x", "$1$abc$").isEmpty());
}

} // namespace userfiletest
