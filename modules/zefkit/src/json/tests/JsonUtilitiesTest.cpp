/*
 * Checks json::toFile, json::fromFile and json::fromByteArray with real files in a temporary
 * folder and with raw bytes. The file tests share a fixture that gives each test its own folder,
 * writes and reads bytes without the functions under test, and lists what is left in the folder.
 * Failing calls run inside capture(), and the test then compares the kind, file and error text of
 * the Outcome it gives. Two parameterised suites feed in files and byte strings that must be
 * refused, one expecting a path in the error and the other none.
 */
#include "json/JsonUtilities.h"

#include "CaseSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace json_test;

namespace {

using F = Failure;

class JsonFile : public ::testing::Test
{
protected:
    QString path(const QString& name) const { return folder.filePath(name); }

    // The ASSERT macros need a void function and leave just this helper, so a failed write marks
    // the test as failed but does not stop its body. The file is flushed and closed when the QFile
    // goes out of scope.
    static void writeBytes(const QString& filePath, const QByteArray& bytes)
    {
        QFile file(filePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Uses EXPECT because a function that returns a value cannot use ASSERT; a file that does not
    // open records a failure and gives an empty array.
    static QByteArray readBytes(const QString& filePath)
    {
        QFile file(filePath);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << filePath.toStdString();
        return file.readAll();
    }

    // Hidden and system entries are listed too, so a leftover temporary file shows up even when
    // its name starts with a dot.
    QStringList entries() const
    {
        return QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }

    // The mask drops the file type bits of st_mode, so the result compares directly with an octal
    // value such as 0600.
    static mode_t mode(const QString& filePath)
    {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(filePath).constData(), &info), 0);
        return info.st_mode & 07777;
    }

    QTemporaryDir folder;
    const QJsonObject sample{{"sources", QJsonArray{QJsonObject{{"device_id", "d1"}, {"port", 8080}}}},
                             {"token", "s3cr3t"}};
};

TEST_F(JsonFile, WrittenFileReadsBackEqual)
{
    json::toFile(sample, path("a.json"));
    EXPECT_EQ(json::fromFile(path("a.json")), sample);
    // Indented form of the document, nothing else.
    EXPECT_EQ(readBytes(path("a.json")), QJsonDocument(sample).toJson());
}

TEST_F(JsonFile, NewFileIsReadableAndWritableByTheOwnerOnly)
{
    json::toFile(sample, path("secret.json"));
    EXPECT_EQ(mode(path("secret.json")), static_cast<mode_t>(0600));
    EXPECT_EQ(entries(), QStringList{"secret.json"});
}

TEST_F(JsonFile, ReplacingAFileLeavesExactlyTheNewTextOwnerOnly)
{
    // The old file has 10002 bytes, far more than the new text, so a remainder of it would show.
    // Its mode is then set to 0644 explicitly, so that an inherited mode is noticed whatever the
    // umask is.
    writeBytes(path("a.json"), QByteArray(10000, ' ') + "{}");
    ASSERT_EQ(::chmod(QFile::encodeName(path("a.json")).constData(), 0644), 0);

    const QJsonObject small{{"k", 1}};
    json::toFile(small, path("a.json"));

    EXPECT_EQ(readBytes(path("a.json")), QJsonDocument(small).toJson());
    EXPECT_EQ(mode(path("a.json")), static_cast<mode_t>(0600));
    EXPECT_EQ(entries(), QStringList{"a.json"});  // no temporary file left behind
}

TEST_F(JsonFile, WriteIntoMissingFolderFailsWithPathAndErrorText)
{
    const QString target = path("missing/a.json");
    const Outcome outcome = capture([&] { json::toFile(sample, target); });
    expectOutcome(outcome, {F::FileError});
    ASSERT_TRUE(outcome.file.has_value());
    // The error must name the file the caller asked for, not a temporary name used on the way.
    EXPECT_EQ(*outcome.file, target);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_FALSE(outcome.error->isEmpty());
}

TEST_F(JsonFile, FailedReplaceLeavesTheTargetAndNoTemporaryFile)
{
    // A folder in the target's place: the rename fails after the text was written.
    ASSERT_TRUE(QDir(folder.path()).mkdir("a.json"));
    const Outcome outcome = capture([&] { json::toFile(sample, path("a.json")); });
    expectOutcome(outcome, {F::FileError});
    EXPECT_EQ(outcome.file.value_or(QString()), path("a.json"));
    EXPECT_TRUE(QFileInfo(path("a.json")).isDir());
    EXPECT_EQ(entries(), QStringList{"a.json"});
}

TEST_F(JsonFile, InterruptedWriteLeavesTheOldFileWhole)
{
    const QByteArray old = QJsonDocument(sample).toJson();
    writeBytes(path("a.json"), old);

    QJsonObject large;
    large.insert("blob", QString(100000, QChar('x')));

    // Files may not grow beyond 1 KiB for the duration of the write: the
    // temporary file's write fails part-way, as on a full disk.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit limited = saved;
    // Lowering the soft limit alone lets an unprivileged process raise it again afterwards.
    // Writing past it raises SIGXFSZ, whose default action ends the process; with the signal
    // ignored, the write fails with an error instead.
    limited.rlim_cur = 1024;
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Outcome outcome = capture([&] { json::toFile(large, path("a.json")); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Put back after the limit, so that no write past 1 KiB can meet the default action.
    std::signal(SIGXFSZ, previousHandler);

    expectOutcome(outcome, {F::FileError});
    EXPECT_EQ(outcome.file.value_or(QString()), path("a.json"));
    EXPECT_EQ(readBytes(path("a.json")), old);
    EXPECT_EQ(entries(), QStringList{"a.json"});
}

TEST_F(JsonFile, TopLevelArrayReadsAsEmptyObject)
{
    // Valid JSON whose top level is not an object is no error here: the reader gives an empty
    // object.
    writeBytes(path("a.json"), "[1,2,3]");
    EXPECT_EQ(json::fromFile(path("a.json")), QJsonObject());
}

struct BadFileCase
{
    const char* name;
    const char* content;  // nullptr: no file at all; "<dir>": a folder
    Failure failure;
};

void PrintTo(const BadFileCase& c, std::ostream* os)
{
    *os << c.name;
}

class JsonFileBad : public JsonFile, public ::testing::WithParamInterface<BadFileCase>
{
};

TEST_P(JsonFileBad, FailsWithThePath)
{
    const BadFileCase& c = GetParam();
    const QString target = path("bad.json");
    // The null check comes first because building a std::string from a null pointer is undefined.
    if (c.content != nullptr && std::string(c.content) == "<dir>") {
        ASSERT_TRUE(QDir(folder.path()).mkdir("bad.json"));
    } else if (c.content != nullptr) {
        writeBytes(target, c.content);
    }

    const Outcome outcome = capture([&] { json::fromFile(target); });
    expectOutcome(outcome, {c.failure});
    EXPECT_EQ(outcome.file.value_or(QString()), target);
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_FALSE(outcome.error->isEmpty());
    // The expected text is taken from the parser itself, so the test does not depend on how Qt
    // words its errors.
    if (c.failure == F::InvalidJson) {
        QJsonParseError parseError;
        QJsonDocument::fromJson(c.content, &parseError);
        EXPECT_EQ(*outcome.error, parseError.errorString());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, JsonFileBad,
                         ::testing::Values(BadFileCase{"Missing", nullptr, F::FileError},
                                           BadFileCase{"Folder", "<dir>", F::FileError},
                                           BadFileCase{"Empty", "", F::InvalidJson},
                                           BadFileCase{"Truncated", "{\"a\":", F::InvalidJson},
                                           BadFileCase{"NotJson", "hello", F::InvalidJson},
                                           BadFileCase{"TrailingGarbage", "{} x", F::InvalidJson}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JsonFile, UnreadableFileFailsWithFileError)
{
    writeBytes(path("a.json"), "{}");
    if (::geteuid() == 0) {
        // Permissions do not stop root, but nobody reads a folder as a file.
        ASSERT_TRUE(QFile::remove(path("a.json")));
        ASSERT_TRUE(QDir().mkpath(path("a.json")));
    } else {
        // With write permission alone, the owner cannot open the file for reading.
        ASSERT_TRUE(QFile::setPermissions(path("a.json"), QFileDevice::WriteOwner));
    }
    const Outcome outcome = capture([&] { json::fromFile(path("a.json")); });
    expectOutcome(outcome, {F::FileError});
    EXPECT_EQ(outcome.file.value_or(QString()), path("a.json"));
}

TEST(JsonBytes, ParsesAnObject)
{
    EXPECT_EQ(json::fromByteArray(R"({"type":"tracks","data":[1]})"),
              (QJsonObject{{"type", "tracks"}, {"data", QJsonArray{1}}}));
    EXPECT_EQ(json::fromByteArray("[]"), QJsonObject());
}

TEST(JsonBytes, InvalidBytesCarryTheParserErrorOnly)
{
    const Outcome outcome = capture([] { json::fromByteArray("{\"a\" 1}"); });
    expectOutcome(outcome, {F::InvalidJson});
    EXPECT_FALSE(outcome.file.has_value());
    QJsonParseError parseError;
    QJsonDocument::fromJson("{\"a\" 1}", &parseError);
    EXPECT_EQ(outcome.error.value_or(QString()), parseError.errorString());
}

// Request bodies come from any client: hostile text must end in InvalidJson,
// never in a crash (deep nesting would otherwise exhaust the stack).
struct HostileCase
{
    const char* name;
    QByteArray bytes;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class JsonBytesHostile : public ::testing::TestWithParam<HostileCase>
{
};

TEST_P(JsonBytesHostile, FailsWithInvalidJson)
{
    const Outcome outcome = capture([] { json::fromByteArray(GetParam().bytes); });
    expectOutcome(outcome, {F::InvalidJson});
    EXPECT_FALSE(outcome.file.has_value());
}

// Both deep cases are balanced: in DeepObjects each of the 100000 opening braces becomes {"a": and
// is closed by one of the 100000 braces after the 1, so depth is what must get them refused. 1e400
// is well-formed but lies beyond the largest double, about 1.8e308.
INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonBytesHostile,
    ::testing::Values(
        HostileCase{"DeepArrays", "{\"a\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}"},
        HostileCase{"DeepObjects", QByteArray(100000, '{').replace("{", "{\"a\":") + "1" + QByteArray(100000, '}')},
        HostileCase{"NumberBeyondDouble", "{\"a\":1e400}"},
        HostileCase{"UnterminatedString", "{\"a\":\"abc"},
        HostileCase{"Empty", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
