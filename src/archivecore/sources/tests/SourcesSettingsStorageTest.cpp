/*
 * Checks the stored source list against real files in a temporary folder: what the constructor
 * reads, what an assignment or the object's end writes, and what becomes of a file that cannot be
 * parsed. A storage sits in an inner scope where the test needs its last write done before it
 * looks at the disk. The log capture is made before the storage, as loading logs its warnings
 * during construction. Lists are compared as compact JSON, so content and order both count.
 */
#include "archivecore/sources/SourcesSettingsStorage.h"

#include "core/archive/SourceSettingsVsJson.h"

#include "json/JsonObject.h"
#include "testsupport/LogCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <sys/stat.h>

namespace qel::archive::source::tests {
namespace sources_storage_test {

using appkit::logger::SeverityLevel;
using qel::archive::core::SourceSettings;

// Depends on the id alone, so two calls with the same id give equal JSON: source("a") is named
// "Gate a" with the device "device-a".
SourceSettings source(const char* id)
{
    SourceSettings settings;
    settings.id = id;
    settings.name = std::string("Gate ") + id;
    settings.deviceId = QString("device-") + id;
    settings.http.host = "10.0.0.3";
    settings.http.port = 9000;
    settings.broadcast.host = "10.0.0.3";
    settings.broadcast.port = 9001;
    return settings;
}

QByteArray asJson(const std::vector<SourceSettings>& sources)
{
    return QJsonDocument(json::toJson(sources).toArray()).toJson(QJsonDocument::Compact);
}

class SourcesStorage : public ::testing::Test
{
protected:
    QString path() const
    {
        return QDir(folder.path()).filePath("qel-archive_sources.json");
    }
    // WriteOnly truncates what was there, and the QFile closes at the end of the call, so the
    // content is on disk before a storage reads it.
    void write(const QByteArray& content)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QByteArray read() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QStringList keptAside() const
    {
        return QDir(folder.path()).entryList({"qel-archive_sources.json.broken-*"}, QDir::Files);
    }
    // The sources array of the file as compact JSON.
    QByteArray storedSources() const
    {
        return QJsonDocument(QJsonDocument::fromJson(read()).object().value("sources").toArray())
            .toJson(QJsonDocument::Compact);
    }

    // Removed with its content when the fixture ends; every test gets a folder of its own.
    QTemporaryDir folder;
};

TEST_F(SourcesStorage, MissingFileStartsEmptyAndIsCreatedOwnerOnlyAtTheEnd)
{
    // With no umask the permissions found below come from the storage's own doing, not from the
    // environment. The mask belongs to the whole process, so it is put back once the storage's end
    // has written the file.
    const mode_t previous = ::umask(0);
    {
        testsupport::LogCapture log;
        SourcesSettingsStorage storage(path());
        EXPECT_TRUE(storage.sources().empty());
        // The file and the reason, not the exception's type.
        EXPECT_EQ(log.messages(SeverityLevel::WARNING),
                  std::vector<std::string>{"Unable to load archive sources: '" + path().toStdString()
                                           + "': No such file or directory"})
            << log.dump();
        // Loading alone creates nothing; the file comes with the storage's end.
        EXPECT_FALSE(QFileInfo::exists(path()));
    }
    ::umask(previous);
    EXPECT_EQ(storedSources(), "[]");
    // Zero only when none of the four bits is set: 0600 passes, 0640 would leave ReadGroup.
    EXPECT_EQ(QFileInfo(path()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              0);
    EXPECT_TRUE(keptAside().isEmpty());
}

TEST_F(SourcesStorage, EmptyListIsReadWithoutAWarning)
{
    write(R"({"sources": []})");
    testsupport::LogCapture log;
    SourcesSettingsStorage storage(path());
    EXPECT_TRUE(storage.sources().empty());
    EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
}

struct BrokenCase
{
    const char* name;
    QByteArray content;
    // What the record says after the file's name.
    const char* reason;
};

class SourcesStorageBroken : public SourcesStorage, public ::testing::WithParamInterface<BrokenCase>
{
};

TEST_P(SourcesStorageBroken, IsKeptAsideUntouchedAndNeverOverwritten)
{
    write(GetParam().content);
    {
        testsupport::LogCapture log;
        SourcesSettingsStorage storage(path());
        EXPECT_TRUE(storage.sources().empty());
        const auto warnings = log.messages(SeverityLevel::WARNING);
        // An assertion, not an expectation: the two elements are indexed below.
        ASSERT_EQ(warnings.size(), 2u) << log.dump();
        EXPECT_EQ(warnings[0], "Unable to load archive sources: '" + path().toStdString() + "': " + GetParam().reason);
        // rfind from position 0 can match only at the start, so this compares the prefix and
        // leaves out the name, which varies with the time.
        EXPECT_EQ(warnings[1].rfind("Kept unreadable sources file as '", 0), 0u) << warnings[1];
        storage.assign({source("a")});
    }
    const QStringList kept = keptAside();
    ASSERT_EQ(kept.size(), 1);
    // Eight digits, T, six digits and Z: a time to the second.
    EXPECT_TRUE(QRegExp("qel-archive_sources\\.json\\.broken-\\d{8}T\\d{6}Z").exactMatch(kept[0])) << kept[0].toStdString();
    QFile aside(QDir(folder.path()).filePath(kept[0]));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), GetParam().content);
    EXPECT_EQ(storedSources(), asJson({source("a")}));
}

// The contents fail at different stages: a missing key, text that does not parse, and a value of
// the wrong type deep in the list, whose path "sources > 0 > id" the reason must name.
INSTANTIATE_TEST_SUITE_P(
    Files, SourcesStorageBroken,
    ::testing::Values(BrokenCase{"NoSourcesKey", "{}", "invalid key \"sources\": Missing value"},
                      BrokenCase{"NotJson", "{\"sources\": [", "unterminated array"},
                      BrokenCase{"BadElement", R"({"sources": [{"id": 5}]})",
                                 "invalid key \"sources > 0 > id\": Expected QJsonValue::String, got QJsonValue::Double"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SourcesStorage, UnreadableFileThatCannotBeSetAsideIsNeverReplaced)
{
    write("{");
    // Non-empty folders under every name the file could be set aside as in the next seconds.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Seven names, from one second before now to five after. A file cannot be renamed onto a
    // non-empty folder, hence the "occupied" folder inside each.
    for (int second = -1; second <= 5; ++second) {
        const QString name = path() + ".broken-" + now.addSecs(second).toString("yyyyMMddTHHmmssZ");
        ASSERT_TRUE(QDir().mkpath(name + "/occupied"));
    }
    testsupport::LogCapture log;
    {
        SourcesSettingsStorage storage(path());
        storage.assign({source("a")});
        storage.save();
    }
    EXPECT_EQ(read(), "{");
    // The assignment, the explicit save and the storage's end are all refused, yet the refusal is
    // told once.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "could not be set aside"), 1) << log.dump();
}

TEST_F(SourcesStorage, AssignedListIsWrittenInOrderAndReadBackTheSame)
{
    // Deliberately not in alphabetical order, so that sorting on the way would show.
    const std::vector<SourceSettings> three = {source("c"), source("a"), source("b")};
    {
        SourcesSettingsStorage storage(path());
        storage.assign(three);
        // Read while the storage still lives: the assignment itself writes, without waiting for
        // the end.
        EXPECT_EQ(storedSources(), asJson(three));
    }
    // A second storage on the same path stands for a restart.
    SourcesSettingsStorage again(path());
    EXPECT_EQ(asJson(again.sources()), asJson(three));

    again.assign({});
    EXPECT_EQ(storedSources(), "[]");
}

TEST_F(SourcesStorage, FileThatCannotBeWrittenLeavesTheListAsAssigned)
{
    // The folder "gone" is not made, so no file can be created in it.
    const QString inMissingFolder = QDir(folder.path()).filePath("gone/qel-archive_sources.json");
    testsupport::LogCapture log;
    {
        SourcesSettingsStorage storage(inMissingFolder);
        storage.assign({source("a")});
        EXPECT_EQ(asJson(storage.sources()), asJson({source("a")}));
    }
    // At least one, as the assignment and the storage's end may both log a failed write.
    EXPECT_GE(log.count(SeverityLevel::WARNING,
                        "Unable to save archive sources: '" + inMissingFolder.toStdString() + "': "),
              1)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "exception::"), 0) << log.dump();
}

} // namespace sources_storage_test
} // namespace qel::archive::source::tests
