/*
 * Runs the token storage against a fake user list, fixed groups, a hand-driven clock and a cache
 * file in a temporary folder. A password login yields an access and a refresh token; the tests
 * follow that pair through checks, refresh, expiry, a restart from the cache file and a change of
 * the user's credential. The fixture owns all the storage depends on, so a test can change users
 * or time behind a living storage and watch the next call react. Restarts are played by building
 * another storage on the same path. Captured log records and the parsed cache file show effects
 * that the return values don't.
 */
#include "apigateway/AuthTokenStorage.h"
#include "apigateway/UserPermissionsStatic.h"

#include "json/JsonUtilities.h"
#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace authtokenstoragetest {

using appkit::logger::SeverityLevel;
using Seconds = std::chrono::seconds;

// Passwords in clear; the hashing of the real user file has tests of its own.
class FakeUsers : public http::AuthService
{
public:
    // An unknown user and a wrong password both give false; an unreadable file throws instead,
    // before any lookup, so the two kinds of failure stay apart.
    bool validate(const QString& user, const QString& password) override
    {
        if (failRead)
        {
            BOOST_THROW_EXCEPTION(exception::FileError());
        }
        const auto found = passwords.find(user);
        return found != passwords.end() && found->second == password;
    }

    // A user's credential stands for its password: a new one is a changed password.
    std::optional<QString> credentialDigest(const QString& user) override
    {
        // Throwing and returning nullopt mean different things to the storage: nullopt says the
        // user is gone and the pair is dropped, while a throw refuses the token for now but keeps
        // the pair.
        if (failRead)
        {
            BOOST_THROW_EXCEPTION(exception::FileError());
        }
        const auto found = credentials.find(user);
        return found != credentials.end() ? std::optional<QString>(found->second) : std::nullopt;
    }

    // Clears both maps, because a login looks in passwords and the check of an issued token looks
    // in credentials. Clearing just one would leave a user who is half there.
    void remove(const QString& user)
    {
        passwords.erase(user);
        credentials.erase(user);
    }

    // Both maps must hold the same users, and the fixture's groups name them too. A test that
    // changes a password has to change the credential as well, since nothing derives one from the
    // other.
    std::map<QString, QString> passwords{{QStringLiteral("admin"), QStringLiteral("admin-pass")},
                                         {QStringLiteral("operator"), QStringLiteral("operator-pass")}};
    std::map<QString, QString> credentials{{QStringLiteral("admin"), QStringLiteral("c1")},
                                           {QStringLiteral("operator"), QStringLiteral("c2")}};
    // Makes both lookups throw until it is set back, like a user file that can't be read for a
    // while.
    bool failRead = false;
};

// Both clocks move together unless a test sets them apart (as a restart does).
struct TestClock
{
    // Starts at 500 hours, so the 3 s that the restart test sets lies far before it, as a steady
    // clock may after a reboot.
    http::SteadyTime steady = http::SteadyTime(std::chrono::hours(500));
    // Base of the wall-clock times expected in the cache: an access token issued now ends at
    // 1800000000 + 1800 = 1800001800.
    qint64 unixSeconds = 1800000000;

    void advance(Seconds seconds)
    {
        steady += seconds;
        unixSeconds += seconds.count();
    }

    // The functions capture this and read the fields at each call, so a later advance() reaches
    // storages already built. The TestClock must therefore outlive them and stay at its address.
    http::TokenClock clock()
    {
        return {[this] { return steady; },
                [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(unixSeconds)); }};
    }
};

// The status and text of a refusal; nothing when the call succeeded.
struct Refusal
{
    // Stays 0 when the exception carries no status, which matches none of the codes the tests
    // expect.
    int status = 0;
    // Empty when the exception has no message attached, so a test can tell a refusal without text
    // from one with it.
    std::optional<std::string> message;
};

// A failure's record is one line without the build machine's source paths.
void expectPlainLines(const testsupport::LogCapture& log)
{
    // An empty log passes without a single check, so callers first count the warning they expect.
    for (const auto& record : log.records())
    {
        EXPECT_EQ(record.message.find('\n'), std::string::npos) << record.message;
        EXPECT_EQ(record.message.find(".cpp"), std::string::npos) << record.message;
    }
}

// Catches HTTP exceptions alone; another type, such as FileError, leaves through here and fails
// the test. As nullopt means the call succeeded, tests assert the result before they read its
// status.
template <class Call>
std::optional<Refusal> refusalOf(Call&& call)
{
    try
    {
        call();
    }
    catch (const exception::http::Exception& e)
    {
        Refusal refusal;
        if (const auto* status = boost::get_error_info<exception::http::ResponseStatus>(e))
        {
            refusal.status = static_cast<int>(*status);
        }
        if (const auto* message = boost::get_error_info<exception::http::ResponseMessage>(e))
        {
            refusal.message = *message;
        }
        return refusal;
    }
    return std::nullopt;
}

// Each test gets a fresh fixture, with its own folder, users and clock. The storages hold pointers
// to users and groups and are locals of the test body, so they are gone before these members are.
class AuthTokenStorageTest : public ::testing::Test
{
protected:
    // Called twice with one path, this gives a second storage that starts from what the first one
    // cached. Loading happens during construction, so the file, the clock and any log capture must
    // be ready beforehand.
    std::unique_ptr<zef::apigateway::AuthTokenStorage> makeStorage(const QString& path)
    {
        return std::make_unique<zef::apigateway::AuthTokenStorage>(&users, &groups, path, time.clock());
    }

    std::unique_ptr<zef::apigateway::AuthTokenStorage> makeStorage()
    {
        return makeStorage(cachePath());
    }

    QString cachePath() const
    {
        return dir.filePath(QStringLiteral("qel-archive_auth.json"));
    }

    // EXPECT rather than ASSERT, because a gtest ASSERT can't be used in a function that returns a
    // value. If the file can't be opened, the result is empty and later checks on it fail too.
    QByteArray cacheText() const
    {
        QFile file(cachePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }

    // The file is closed when the function returns, so its text is complete before a storage reads
    // it. A failed ASSERT leaves this helper, not the test that called it.
    void writeCache(const QByteArray& text) const
    {
        QFile file(cachePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    static http::Credentials login(const char* user, const char* password)
    {
        return {QString::fromUtf8(user), QString::fromUtf8(password)};
    }

    static QSet<QString> set(const char* group)
    {
        return {QString::fromUtf8(group)};
    }

    QTemporaryDir dir;
    FakeUsers users;
    zef::apigateway::UserPermissionsStatic groups{{{QStringLiteral("ADMIN"), {QStringLiteral("admin")}},
                                                   {QStringLiteral("OPERATOR"), {QStringLiteral("operator")}}}};
    TestClock time;
};

TEST_F(AuthTokenStorageTest, LoginIssuesPairThatGrantsTheUsersGroups)
{
    const auto storage = makeStorage();
    const auto tokens = storage->getTokens(login("admin", "admin-pass"));
    // 40 lowercase hex digits stand for 20 bytes.
    const QRegularExpression hex(QStringLiteral("^[0-9a-f]{40}$"));
    EXPECT_TRUE(hex.match(tokens.accessToken.value).hasMatch());
    EXPECT_TRUE(hex.match(tokens.refreshToken.value).hasMatch());
    EXPECT_NE(tokens.accessToken.value, tokens.refreshToken.value);
    // Lifetimes count from the login on the steady clock: 1800 s is half an hour for access,
    // 2592000 s is 30 days for refresh.
    EXPECT_EQ(tokens.accessToken.expiry, time.steady + Seconds(1800));
    EXPECT_EQ(tokens.refreshToken.expiry, time.steady + Seconds(2592000));
    EXPECT_EQ(storage->validate(tokens.accessToken.value).groups, set("ADMIN"));
    // A refresh token must not pass as an access token, or it would open calls for 30 days instead
    // of half an hour.
    EXPECT_TRUE(storage->validate(tokens.refreshToken.value).empty());
    EXPECT_TRUE(storage->validate(QString()).empty());

    const auto other = storage->getTokens(login("operator", "operator-pass"));
    EXPECT_EQ(storage->validate(other.accessToken.value).groups, set("OPERATOR"));
    // The operator's login must leave the admin's pair alone: pairs are replaced per user.
    EXPECT_EQ(storage->validate(tokens.accessToken.value).groups, set("ADMIN"));
}

TEST_F(AuthTokenStorageTest, SecondLoginReplacesThePair)
{
    const auto storage = makeStorage();
    const auto first = storage->getTokens(login("admin", "admin-pass"));
    const auto second = storage->getTokens(login("admin", "admin-pass"));
    EXPECT_NE(first.accessToken.value, second.accessToken.value);
    // A user has one pair at a time, so the second login ends both tokens of the first, long
    // before their expiry.
    EXPECT_TRUE(storage->validate(first.accessToken.value).empty());
    EXPECT_EQ(storage->validate(second.accessToken.value).groups, set("ADMIN"));
    const auto refused = refusalOf([&] { storage->getTokens(first.refreshToken.value); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 406);
}

TEST_F(AuthTokenStorageTest, RefreshGivesNewAccessTokenAndKeepsRefreshExpiry)
{
    const auto storage = makeStorage();
    const auto issued = storage->getTokens(login("operator", "operator-pass"));
    // 1000 s into the access token's 1800 s, so the refresh below replaces a token that is still
    // good.
    time.advance(Seconds(1000));
    testsupport::LogCapture log;
    const auto refreshed = storage->getTokens(issued.refreshToken.value);
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Authenticated by token")) << log.dump();
    EXPECT_NE(refreshed.accessToken.value, issued.accessToken.value);
    // The new access token gets a full lifetime from now, ending 2800 s after the login. The
    // refresh token comes back unchanged, so refreshing can't stretch a session beyond 30 days
    // from the password login.
    EXPECT_EQ(refreshed.accessToken.expiry, time.steady + Seconds(1800));
    EXPECT_EQ(refreshed.refreshToken, issued.refreshToken);
    // Had 800 s left, yet ends as soon as its successor is issued.
    EXPECT_TRUE(storage->validate(issued.accessToken.value).empty());
    EXPECT_EQ(storage->validate(refreshed.accessToken.value).groups, set("OPERATOR"));
}

TEST_F(AuthTokenStorageTest, RefusalsCarryStatusAndText)
{
    const auto storage = makeStorage();
    const auto issued = storage->getTokens(login("admin", "admin-pass"));
    testsupport::LogCapture log;

    // Differs from the right password just in the case of its last letter, so the comparison has
    // to be exact.
    const auto wrongPassword = refusalOf([&] { storage->getTokens(login("admin", "admin-pasS")); });
    ASSERT_TRUE(wrongPassword);
    EXPECT_EQ(wrongPassword->status, 406);
    EXPECT_EQ(wrongPassword->message, "Authentication failed");
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Authentication as admin by password failed")) << log.dump();

    const auto unknown = refusalOf([&] { storage->getTokens(QStringLiteral("0123456789abcdef")); });
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 406);
    EXPECT_FALSE(unknown->message);

    // Lands exactly on the refresh token's expiry, which already counts as expired.
    time.advance(Seconds(2592000));
    const auto expired = refusalOf([&] { storage->getTokens(issued.refreshToken.value); });
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 406);
    EXPECT_FALSE(expired->message);
    // Two records: the unknown token and the expired one. The wrong password logs a different text
    // and isn't counted here.
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Authentication by token failed"), 2) << log.dump();
    for (const auto& line : log.lines())
    {
        // "admin-pas" begins both the right password and the mistyped one, so a log line with
        // either would be caught.
        EXPECT_EQ(line.find("admin-pas"), std::string::npos) << line;
        EXPECT_EQ(line.find(issued.refreshToken.value.toStdString()), std::string::npos) << line;
    }
}

TEST_F(AuthTokenStorageTest, UnreadableUserFilePassesOn)
{
    const auto storage = makeStorage();
    users.failRead = true;
    // At a password login the read error reaches the caller as it is, not turned into a 406 that
    // would blame the password.
    EXPECT_THROW(storage->getTokens(login("admin", "admin-pass")), exception::FileError);
}

TEST_F(AuthTokenStorageTest, AccessTokenExpiresAfterItsLifetime)
{
    const auto storage = makeStorage();
    const auto issued = storage->getTokens(login("admin", "admin-pass"));
    // One second before the end the token still counts; at 1800 s exactly it doesn't, so the
    // expiry itself is outside the lifetime.
    time.advance(Seconds(1799));
    EXPECT_EQ(storage->validate(issued.accessToken.value).groups, set("ADMIN"));
    time.advance(Seconds(1));
    EXPECT_TRUE(storage->validate(issued.accessToken.value).empty());
    // The expired pair stays in the table: its refresh token still works.
    const auto refreshed = storage->getTokens(issued.refreshToken.value);
    EXPECT_EQ(storage->validate(refreshed.accessToken.value).groups, set("ADMIN"));
}

TEST_F(AuthTokenStorageTest, TokensSurviveARestart)
{
    // Declared outside the block so the tokens outlive the first storage, which is destroyed
    // before the clocks are set.
    http::AuthTokens issued;
    {
        const auto storage = makeStorage();
        issued = storage->getTokens(login("admin", "admin-pass"));
    }
    // A restart: the steady clock starts anew, the wall clock has moved on by 600 s.
    time.steady = http::SteadyTime(Seconds(3));
    // Of the access token's 1800 s, 1200 s remain. On the new steady clock it should end at 3 +
    // 1200 = 1203 s, which can be worked out only from the wall-clock time in the cache.
    time.unixSeconds += 600;
    testsupport::LogCapture log;
    const auto restarted = makeStorage();
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Restore tokens from cache")) << log.dump();
    EXPECT_EQ(restarted->validate(issued.accessToken.value).groups, set("ADMIN"));
    // Uses up exactly those 1200 s. Had the full lifetime begun again at loading, the token would
    // still pass here.
    time.advance(Seconds(1200));
    EXPECT_TRUE(restarted->validate(issued.accessToken.value).empty());
    const auto refreshed = restarted->getTokens(issued.refreshToken.value);
    // 600 s passed around the restart and 1200 s since, so 1800 s are gone from the refresh
    // token's 30 days.
    EXPECT_EQ(refreshed.refreshToken.expiry, time.steady + Seconds(2592000 - 1800));
    EXPECT_EQ(restarted->validate(refreshed.accessToken.value).groups, set("ADMIN"));
}

TEST_F(AuthTokenStorageTest, CacheHoldsDigestsOnlyAndIsPrivate)
{
    const auto storage = makeStorage();
    const auto issued = storage->getTokens(login("admin", "admin-pass"));
    const QByteArray text = cacheText();
    EXPECT_FALSE(text.contains(issued.accessToken.value.toLatin1()));
    EXPECT_FALSE(text.contains(issued.refreshToken.value.toLatin1()));
    EXPECT_FALSE(text.contains("admin-pass"));
    // Qt returns an empty object for a missing key, so an absent level fails the comparisons below
    // instead of crashing.
    const QJsonObject admin = json::fromByteArray(text).value("users").toObject().value("admin").toObject();
    const QJsonObject access = admin.value("access_token").toObject();
    // The cache keeps the digest of the token, and a check can hash the token it is shown and
    // compare.
    EXPECT_EQ(access.value("value").toString(), zef::apigateway::AuthTokenStorage::digest(issued.accessToken.value));
    EXPECT_EQ(access.value("value").toString().size(), 64);
    // Wall-clock seconds, since steady time means nothing after a restart: 1800000000 + 1800 here,
    // and + 2592000 for the refresh token below.
    EXPECT_EQ(access.value("secs_from_epoch").toDouble(), 1800001800.0);
    EXPECT_EQ(admin.value("refresh_token").toObject().value("secs_from_epoch").toDouble(), 1802592000.0);
    // Qt reports the owner's rights and the current user's rights separately, so a file that its
    // owner alone may read and write shows all four flags.
    EXPECT_EQ(QFile::permissions(cachePath()), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

// name becomes the suffix of the test's name, so it may hold letters and digits but no spaces;
// text is written to the cache file as it stands.
struct CacheCase
{
    const char* name;
    const char* text;
    bool warns;
};

// gtest prints a parameter with this operator; without it a failure would show the struct's raw
// bytes.
std::ostream& operator<<(std::ostream& os, const CacheCase& c)
{
    return os << c.name;
}

class BrokenCache : public AuthTokenStorageTest, public ::testing::WithParamInterface<CacheCase>
{
};

TEST_P(BrokenCache, StartsEmptyWithAWarning)
{
    // Must come before the storage is built, and so must the log capture, because the warning is
    // given during construction.
    writeCache(GetParam().text);
    testsupport::LogCapture log;
    const auto storage = makeStorage();
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Unable to load cached tokens: "), GetParam().warns ? 1 : 0)
        << log.dump();
    // The file and the reason, not the exception's type.
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "qel-archive_auth.json': "), GetParam().warns ? 1 : 0) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "exception::"), 0) << log.dump();
    expectPlainLines(log);
    // Nothing was restored: a new login still works and is cached.
    const auto issued = storage->getTokens(login("admin", "admin-pass"));
    EXPECT_EQ(storage->validate(issued.accessToken.value).groups, set("ADMIN"));
    EXPECT_TRUE(json::fromByteArray(cacheText()).value("users").toObject().contains("admin"));
}

// The first three lack a readable "users" object: no such key, text that doesn't parse, an array
// in its place. An empty object is a valid cache with nobody in it, so it loads without a warning.
INSTANTIATE_TEST_SUITE_P(Files, BrokenCache,
                         ::testing::Values(CacheCase{"NoUsers", R"({"tokens":{}})", true},
                                           CacheCase{"NotJson", "{users", true},
                                           CacheCase{"UsersNotObject", R"({"users":[]})", true},
                                           CacheCase{"EmptyUsers", R"({"users":{}})", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthTokenStorageTest, UnreadableEntryIsDroppedAndOthersStay)
{
    // The token can be made up, since the cache needs just its digest. The operator's entry is
    // complete, while the admin's has no refresh token.
    const QString access = QStringLiteral("a1");
    const QString digest = zef::apigateway::AuthTokenStorage::digest(access);
    writeCache(QJsonDocument(QJsonObject{
                                 {"users",
                                  QJsonObject{
                                      {"admin", QJsonObject{{"access_token", QJsonObject{{"value", "x"},
                                                                                          {"secs_from_epoch", 1900000000.0}}}}},
                                      {"operator",
                                       QJsonObject{{"access_token",
                                                    QJsonObject{{"value", digest}, {"secs_from_epoch", 1800000100.0}}},
                                                   {"refresh_token",
                                                    QJsonObject{{"value", "r"}, {"secs_from_epoch", 1800000200.0}}}}},
                                  }},
                             })
                   .toJson());
    const auto storage = makeStorage();
    EXPECT_EQ(storage->validate(access).groups, set("OPERATOR"));
    // The operator's access token is cached with 1800000100, which is 100 s after the test clock's
    // start, so this step reaches its expiry.
    time.advance(Seconds(100));
    EXPECT_TRUE(storage->validate(access).empty());
}

TEST_F(AuthTokenStorageTest, CacheInMissingFolderWarnsAndLoginStillWorks)
{
    const auto storage = makeStorage(dir.filePath(QStringLiteral("absent/qel-archive_auth.json")));
    // Capture begins after construction, so the one warning counted comes from the login's attempt
    // to write.
    testsupport::LogCapture log;
    const auto issued = storage->getTokens(login("admin", "admin-pass"));
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Unable to cache tokens: "), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "absent/qel-archive_auth.json': "), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "exception::"), 0) << log.dump();
    expectPlainLines(log);
    // The pair lives in memory as well, so a failed write costs the tokens their survival of a
    // restart, not their use now.
    EXPECT_EQ(storage->validate(issued.accessToken.value).groups, set("ADMIN"));
}

TEST_F(AuthTokenStorageTest, WorkersMayLogInAndCheckAtOnce)
{
    const auto storage = makeStorage();
    const auto admin = storage->getTokens(login("admin", "admin-pass"));
    // Workers count successes here, and the total is compared once they have been joined.
    std::atomic<int> granted{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
    {
        workers.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
            {
                const auto own = storage->getTokens(login("operator", "operator-pass"));
                if (storage->validate(admin.accessToken.value).groups == set("ADMIN"))
                {
                    ++granted;
                }
                // The result isn't tested: another worker may have logged in as operator since and
                // replaced this pair, so either answer is right.
                storage->validate(own.accessToken.value);
            }
        });
    }
    for (auto& worker : workers)
    {
        worker.join();
    }
    // 4 workers with 20 rounds each. One admin check that failed amid the operator logins would
    // leave the count below 80.
    EXPECT_EQ(granted.load(), 80);
    const QJsonObject cached = json::fromByteArray(cacheText()).value("users").toObject();
    // QJsonObject returns its keys sorted, so the order is fixed. The file must also parse, which
    // shows that overlapping writes left it whole.
    EXPECT_EQ(cached.keys(), (QStringList{"admin", "operator"}));
}

// change is a plain function pointer, so a case's lambda can't capture anything and works on the
// users it is handed.
struct LeaveCase
{
    const char* name;
    // What becomes of the admin in the user file.
    void (*change)(FakeUsers& users);
};

std::ostream& operator<<(std::ostream& os, const LeaveCase& c)
{
    return os << c.name;
}

class UserLeaves : public AuthTokenStorageTest, public ::testing::WithParamInterface<LeaveCase>
{
};

TEST_P(UserLeaves, PairIsRefusedAndDropped)
{
    const auto storage = makeStorage();
    const auto admin = storage->getTokens(login("admin", "admin-pass"));
    const auto other = storage->getTokens(login("operator", "operator-pass"));
    ASSERT_EQ(storage->validate(admin.accessToken.value).groups, set("ADMIN"));
    GetParam().change(users);

    testsupport::LogCapture log;
    // The check itself finds the change: the credential is missing, or is c3 where the pair was
    // bound to c1. It refuses the token, drops the pair and writes the cache anew, all before
    // returning.
    EXPECT_TRUE(storage->validate(admin.accessToken.value).empty());
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Tokens of admin dropped"), 1) << log.dump();
    EXPECT_FALSE(json::fromByteArray(cacheText()).value("users").toObject().contains("admin"));
    const auto refused = refusalOf([&] { storage->getTokens(admin.refreshToken.value); });
    ASSERT_TRUE(refused);
    // Dropped: from now on the refresh token is one the storage never issued.
    EXPECT_EQ(refused->status, 406);
    EXPECT_EQ(storage->validate(other.accessToken.value).groups, set("OPERATOR"));
}

// The refresh token is the first to be shown after the change.
TEST_P(UserLeaves, RefreshIsRefusedAsInvalidToken)
{
    const auto storage = makeStorage();
    const auto admin = storage->getTokens(login("admin", "admin-pass"));
    GetParam().change(users);
    const auto refused = refusalOf([&] { storage->getTokens(admin.refreshToken.value); });
    ASSERT_TRUE(refused);
    // 401 rather than 406, because the pair was still known when its refresh token was shown and
    // failed on the credential. Once it is dropped, the same token gets 406, as in the test above.
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->message, "Token is not valid");
    EXPECT_TRUE(storage->validate(admin.accessToken.value).empty());
    EXPECT_FALSE(json::fromByteArray(cacheText()).value("users").toObject().contains("admin"));
}

// Two ways to lose a pair: no credential at all, or one that differs from the credential at login.
INSTANTIATE_TEST_SUITE_P(Changes, UserLeaves,
                         ::testing::Values(LeaveCase{"Removed", [](FakeUsers& users) { users.remove("admin"); }},
                                           LeaveCase{"NewPassword",
                                                     [](FakeUsers& users) {
                                                         users.passwords["admin"] = "new-pass";
                                                         users.credentials["admin"] = "c3";
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthTokenStorageTest, NewPasswordLogsInAgainAndOldPairStaysRefusedAfterARestart)
{
    http::AuthTokens old;
    {
        const auto storage = makeStorage();
        old = storage->getTokens(login("admin", "admin-pass"));
    }
    // Changed while no storage is alive, so the new one can learn of it only by comparing the
    // credential in the cache, c1, with the current c3.
    users.passwords["admin"] = "new-pass";
    users.credentials["admin"] = "c3";
    const auto restarted = makeStorage();
    EXPECT_TRUE(restarted->validate(old.accessToken.value).empty());
    const auto refused = refusalOf([&] { restarted->getTokens(old.refreshToken.value); });
    ASSERT_TRUE(refused);
    // The old pair is gone from the table by now, so its refresh token is treated as unknown.
    EXPECT_EQ(refused->status, 406);
    const auto renewed = restarted->getTokens(login("admin", "new-pass"));
    EXPECT_EQ(restarted->validate(renewed.accessToken.value).groups, set("ADMIN"));
    // The new login binds the pair to c3 and caches that, so it would pass the same comparison at
    // the next start.
    EXPECT_EQ(json::fromByteArray(cacheText()).value("users").toObject().value("admin").toObject().value("credential"),
              QJsonValue("c3"));
}

TEST_F(AuthTokenStorageTest, UnreadableUserFileRefusesTokensButKeepsThem)
{
    const auto storage = makeStorage();
    const auto admin = storage->getTokens(login("admin", "admin-pass"));
    users.failRead = true;
    EXPECT_TRUE(storage->validate(admin.accessToken.value).empty());
    const auto refused = refusalOf([&] { storage->getTokens(admin.refreshToken.value); });
    ASSERT_TRUE(refused);
    // Unlike a password login, a refresh doesn't let the read error through but answers as for a
    // token that isn't valid.
    EXPECT_EQ(refused->status, 401);
    users.failRead = false;
    // The same access token works again without a new login, which shows that the failed read
    // dropped nothing.
    EXPECT_EQ(storage->validate(admin.accessToken.value).groups, set("ADMIN"));
}

// A cache written before pairs were bound to credentials still loads: its pairs are bound when it is read.
TEST_F(AuthTokenStorageTest, CacheWithoutCredentialsIsBoundWhenLoaded)
{
    const QString adminAccess = QStringLiteral("a1");
    const QString operatorAccess = QStringLiteral("a2");
    // Builds an entry with no "credential" field; its access token has 100 s to run on the test
    // clock.
    const auto entry = [](const QString& access) {
        return QJsonObject{
            {"access_token",
             QJsonObject{{"value", zef::apigateway::AuthTokenStorage::digest(access)}, {"secs_from_epoch", 1800000100.0}}},
            {"refresh_token", QJsonObject{{"value", "r"}, {"secs_from_epoch", 1800000200.0}}}};
    };
    writeCache(QJsonDocument(QJsonObject{{"users", QJsonObject{{"admin", entry(adminAccess)},
                                                                {"operator", entry(operatorAccess)}}}})
                   .toJson());
    const auto storage = makeStorage();
    EXPECT_EQ(storage->validate(adminAccess).groups, set("ADMIN"));
    // Changed after loading, when the pair is already bound to c2, so the next check sees a
    // mismatch and refuses it.
    users.credentials["operator"] = "c3";
    EXPECT_TRUE(storage->validate(operatorAccess).empty());
    EXPECT_EQ(storage->validate(adminAccess).groups, set("ADMIN"));
    // The text written above had no credential for the admin; the cache now names c1, the one
    // found at loading.
    EXPECT_EQ(json::fromByteArray(cacheText()).value("users").toObject().value("admin").toObject().value("credential"),
              QJsonValue("c1"));
}

// The file is written outside the lock that every check takes: a login held in its write stops no check.
TEST_F(AuthTokenStorageTest, ChecksGoOnWhileALoginWritesTheCache)
{
    const auto storage = makeStorage();
    const auto admin = storage->getTokens(login("admin", "admin-pass"));
    testsupport::LogCapture log;
    std::mutex mutex;
    std::condition_variable changed;
    bool writing = false;
    bool release = false;
    const std::thread::id tester = std::this_thread::get_id();
    // The listener runs on the thread that logs, so waiting in it holds the login just where it
    // starts to write. Records from the test's own thread and other messages return at once.
    log.setListener([&](const testsupport::LogRecord& record) {
        if (std::this_thread::get_id() == tester || record.message != "Writing tokens to the cache")
        {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        writing = true;
        changed.notify_all();
        // The predicate covers a release set before the wait begins. The 20 s limit lets the login
        // go on if the release never comes, so a failing test ends instead of hanging.
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
    });
    auto loginDone = std::async(std::launch::async, [&] { return storage->getTokens(login("operator", "operator-pass")); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The check must not start before the login is held in its write, or it would prove
        // nothing about the lock.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return writing; })) << log.dump();
    }
    // Runs on its own thread, so a check that blocks shows as a timeout here rather than stopping
    // the test.
    auto check = std::async(std::launch::async, [&] { return storage->validate(admin.accessToken.value); });
    // 10 s is less than the listener's 20 s, so a check stuck behind the writer is noticed while
    // the login is still held.
    const bool checked = check.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex so the listener can't miss it between testing the predicate and
        // going to sleep.
        release = true;
    }
    changed.notify_all();
    // Tested after the release, so both threads can finish even when the check was late.
    EXPECT_TRUE(checked);
    EXPECT_EQ(check.get().groups, set("ADMIN"));
    const auto other = loginDone.get();
    // The listener refers to locals that are destroyed before log is, so it is taken off while
    // they still exist.
    log.setListener({});
    EXPECT_EQ(storage->validate(other.accessToken.value).groups, set("OPERATOR"));
    EXPECT_TRUE(json::fromByteArray(cacheText()).value("users").toObject().contains("operator"));
}

} // namespace authtokenstoragetest
