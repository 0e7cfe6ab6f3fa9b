/*
 * Tests how DeviceManagerImpl keeps its records in step with a JSON file. Each test works in its
 * own temporary folder: it prepares the file, builds a registry on it, changes records, and
 * compares the file's bytes, order and permissions with what memory holds. A registry loads when
 * constructed and saves on inserts, removals and certain record changes, and again when destroyed,
 * so the inner scopes decide which save a check sees. Parameterized cases cover the record changes
 * that do or do not save, and files that cannot be read.
 */
#include "core/devices/Device.h"
#include "core/devices/DeviceAuthentication.h"
#include "core/devices/DeviceConnection.h"
#include "core/devices/DeviceManagerImpl.h"
#include "core/devices/DeviceSettings.h"
#include "core/devices/DeviceVsJson.h"

#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace device_manager_test {

using appkit::logger::SeverityLevel;
using qelcore::Device;
using qelcore::DeviceManagerImpl;
using testsupport::LogCapture;

// Endpoints nobody listens on: records that are not started send nothing that matters there.
const http::ConnectionSettings quietHttp{QStringLiteral("127.0.0.1"), 9};
const http::ConnectionSettings quietFeed{QStringLiteral("127.0.0.1"), 19};
const http::ConnectionSettings quietEngineFeed{QStringLiteral("127.0.0.1"), 0};

// Builds a record whose id and name are the only parts that vary between tests.
Device newRecord(const QString& id, const QString& name)
{
    return Device(id, QStringLiteral("ctl"), name, Model::UNKNOWN, quietHttp, quietFeed, quietEngineFeed);
}

// Gives empty bytes when the file cannot be opened, so a missing file looks the same as an empty
// one. Tests that care about the difference ask QFile::exists as well.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// Truncates first, so that shorter content leaves no tail of the old file behind. A failed ASSERT
// here leaves only this helper; the calling test is marked as failed but runs on.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Content that is not JSON, or has no "devices" array, also comes out as an empty array. An empty
// result alone does not prove that a valid file was written.
QJsonArray devicesIn(const QString& path)
{
    return QJsonDocument::fromJson(bytesOf(path)).object().value(QStringLiteral("devices")).toArray();
}

// Keeps the order of the file, so comparing the result also checks the order of the records.
std::vector<QString> idsIn(const QString& path)
{
    std::vector<QString> ids;
    for (const QJsonValue& record : devicesIn(path)) {
        ids.push_back(record[QStringLiteral("id")].toString());
    }
    return ids;
}

// The counterpart of idsIn for the records in memory, in the order the registry iterates them.
std::vector<QString> idsOf(DeviceManagerImpl& registry)
{
    std::vector<QString> ids;
    for (const Device& device : registry) {
        ids.push_back(device.id());
    }
    return ids;
}

// True only for exactly read and write by the owner. The mask keeps the special bits too, so one
// extra bit of any kind gives false, and so does a missing file.
bool ownerOnly(const QString& path)
{
    const auto permissions = std::filesystem::status(path.toStdString()).permissions() & std::filesystem::perms::all;
    return permissions == (std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Replaces the mode with 0644. The closing assertion makes sure the starting point really is not
// owner-only, or a later ownerOnly check would prove nothing.
void makeWorldReadable(const QString& path)
{
    std::filesystem::permissions(path.toStdString(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write
                                     | std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    ASSERT_FALSE(ownerOnly(path));
}

// Files beside the registry file whose names start with its name + ".broken-".
QStringList keptFiles(const QTemporaryDir& folder)
{
    return QDir(folder.path()).entryList({QStringLiteral("devices.json.broken-*")}, QDir::Files);
}

// Gives each test a fresh folder and log capture. Registries are locals of the test body, so they
// are destroyed, and make their last save, while the folder still exists.
class DeviceManagerTest : public ::testing::Test
{
protected:
    QString path() const { return folder.filePath(QStringLiteral("devices.json")); }

    QTemporaryDir folder;
    LogCapture log;
};

TEST_F(DeviceManagerTest, EmptyListLoadsEmptyAndIsWrittenBackEmpty)
{
    writeBytes(path(), R"({"devices": []})");
    {
        DeviceManagerImpl registry(path(), nullptr);
        EXPECT_EQ(registry.size(), 0U);
        EXPECT_TRUE(registry.begin() == registry.end());
        // Put there after loading, so the valid JSON found below can only come from the save made
        // when the registry is destroyed.
        writeBytes(path(), "overwritten at the end");
    }
    EXPECT_EQ(QJsonDocument::fromJson(bytesOf(path())).object(),
              QJsonObject({{QStringLiteral("devices"), QJsonArray()}}));
    EXPECT_TRUE(ownerOnly(path()));
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Unable to load devices"), 0) << log.dump();
}

TEST_F(DeviceManagerTest, MissingFileLoadsEmptyAndInsertCreatesItOwnerOnlyAtOnce)
{
    DeviceManagerImpl registry(path(), nullptr);
    EXPECT_EQ(registry.size(), 0U);
    // A missing file gives one load warning and an empty registry. Unlike an unreadable file, it
    // leaves nothing to keep aside, as the end of the test checks.
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Unable to load devices: "), 1) << log.dump();
    EXPECT_FALSE(QFile::exists(path()));

    // Holds the address of the record passed to the signal. It must match what insert returns and
    // what find gives, so listeners get the stored record itself and not a temporary copy.
    const Device* announced = nullptr;
    QObject::connect(&registry, &qelcore::DeviceManager::inserted, [&announced](Device& device) { announced = &device; });
    const auto stored = registry.insert(newRecord(QStringLiteral("dev-1"), QStringLiteral("North")));

    EXPECT_EQ(&*stored, announced);
    EXPECT_EQ(&*registry.find(QStringLiteral("dev-1")), announced);
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Device North inserted: id: dev-1")) << log.dump();
    // Saved at once, not first at the next change or at the end.
    EXPECT_EQ(idsIn(path()), std::vector<QString>{QStringLiteral("dev-1")});
    EXPECT_TRUE(ownerOnly(path()));
    EXPECT_TRUE(keptFiles(folder).isEmpty());
}

TEST_F(DeviceManagerTest, SecondRecordWithTheSameIdIsRefused)
{
    DeviceManagerImpl registry(path(), nullptr);
    registry.insert(newRecord(QStringLiteral("dev-1"), QStringLiteral("North")));
    int announced = 0;
    // Connected after the first insert, so the counter sees only the refused one and has to stay
    // at zero.
    QObject::connect(&registry, &qelcore::DeviceManager::inserted, [&announced](Device&) { ++announced; });
    try {
        registry.insert(newRecord(QStringLiteral("dev-1"), QStringLiteral("Other")));
        FAIL() << "a duplicate id was accepted";
    } catch (const exception::DuplicateEntity& error) {
        // Boost returns a null pointer when the exception carries no such detail, hence the check
        // before it is dereferenced.
        const std::string* id = boost::get_error_info<exception::ExceptionInfo>(error);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(*id, "dev-1");
    }
    EXPECT_EQ(registry.size(), 1U);
    EXPECT_EQ(announced, 0);
    EXPECT_EQ(registry.find(QStringLiteral("dev-1"))->name(), QStringLiteral("North"));
    EXPECT_EQ(idsIn(path()), std::vector<QString>{QStringLiteral("dev-1")});
}

TEST_F(DeviceManagerTest, RemovingAMiddleRecordKeepsTheOrderAndSavesAtOnce)
{
    DeviceManagerImpl registry(path(), nullptr);
    registry.insert(newRecord(QStringLiteral("a"), QStringLiteral("Alpha")));
    registry.insert(newRecord(QStringLiteral("b"), QStringLiteral("Bravo")));
    registry.insert(newRecord(QStringLiteral("c"), QStringLiteral("Charlie")));
    std::vector<std::string> seen;
    // Both handlers ask the registry while it is in the middle of the removal. At aboutToRemove
    // the record can still be found and the size is 3; at removed it is gone and the size is 2.
    QObject::connect(&registry, &qelcore::DeviceManager::aboutToRemove, [&](const QString& id) {
        seen.push_back("about " + id.toStdString() + (registry.contains(id) ? " present " : " gone ")
                       + std::to_string(registry.size()));
    });
    QObject::connect(&registry, &qelcore::DeviceManager::removed, [&](const QString& id) {
        seen.push_back("removed " + id.toStdString() + (registry.contains(id) ? " present " : " gone ")
                       + std::to_string(registry.size()));
    });

    registry.remove(QStringLiteral("b"));
    EXPECT_EQ(seen, (std::vector<std::string>{"about b present 3", "removed b gone 2"}));
    EXPECT_EQ(idsOf(registry), (std::vector<QString>{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Device Bravo removed")) << log.dump();
    EXPECT_EQ(idsIn(path()), (std::vector<QString>{QStringLiteral("a"), QStringLiteral("c")}));
    EXPECT_TRUE(registry.find(QStringLiteral("b")) == registry.end());
    EXPECT_EQ(registry.find(QStringLiteral("c"))->name(), QStringLiteral("Charlie"));

    const QByteArray before = bytesOf(path());
    log.clear();
    // Removing an unknown id does nothing at all: no signals, no log entry and no change to the
    // file.
    registry.remove(QStringLiteral("nobody"));
    EXPECT_EQ(seen.size(), 2U);
    EXPECT_TRUE(log.messages(SeverityLevel::INFO).empty());
    EXPECT_EQ(bytesOf(path()), before);
}

// One change to a record and whether it must lead to a save. The check may be left empty, and is
// not reached when writes is false.
struct ChangeCase
{
    const char* name;
    std::function<void(Device&)> change;
    bool writes;
    // What the stored record then holds, when it writes.
    std::function<void(const QJsonObject&)> check;
};

// Lets GoogleTest print the case by name in its messages instead of dumping the bytes of the
// struct.
std::ostream& operator<<(std::ostream& os, const ChangeCase& c)
{
    return os << c.name;
}

class DeviceManagerChange : public DeviceManagerTest, public ::testing::WithParamInterface<ChangeCase>
{
};

TEST_P(DeviceManagerChange, RewritesTheWholeFileOwnerOnlyOnARealChange)
{
    const ChangeCase& c = GetParam();
    DeviceManagerImpl registry(path(), nullptr);
    registry.insert(newRecord(QStringLiteral("a"), QStringLiteral("Alpha")));
    registry.insert(newRecord(QStringLiteral("b"), QStringLiteral("Bravo")));
    // Whatever lies there now is replaced by a save, and the mode with it.
    writeBytes(path(), "stale");
    // Without this, an owner-only mode found after the save could simply be left over from the
    // inserts.
    makeWorldReadable(path());

    c.change(*registry.find(QStringLiteral("b")));

    // These checks must run while the registry is alive, because its destruction saves too and
    // would replace "stale" in either case.
    if (!c.writes) {
        EXPECT_EQ(bytesOf(path()), QByteArray("stale"));
        return;
    }
    EXPECT_EQ(idsIn(path()), (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(ownerOnly(path()));
    if (c.check) {
        // Index 1 is record "b", the one that was changed; the comparison of ids above has
        // confirmed that order.
        c.check(devicesIn(path()).at(1).toObject());
    }
}

// Differs from default camera settings in the model alone, which is enough to count as a change.
qelcore::CameraSettings changedCamera()
{
    qelcore::CameraSettings camera;
    camera.model = QStringLiteral("PTZ-2");
    return camera;
}

// Setting an equal camera or equal general settings must not touch the file, and neither does a
// new name by itself. In the other cases the change must be on disk as soon as the setter returns,
// since the test reads the file without waiting.
INSTANTIATE_TEST_SUITE_P(
    Changes, DeviceManagerChange,
    ::testing::Values(
        ChangeCase{"CameraChanged", [](Device& d) { d.settings()->setCamera(changedCamera()); }, true,
                   [](const QJsonObject& o) {
                       EXPECT_EQ(o[QStringLiteral("camera_device")][QStringLiteral("model")], QJsonValue("PTZ-2"));
                   }},
        ChangeCase{"CameraEqual", [](Device& d) { d.settings()->setCamera(d.settings()->camera()); }, false, {}},
        ChangeCase{"GeneralChanged",
                   [](Device& d) { d.settings()->setGeneral({qelcore::DeviceState::OFF, QStringLiteral("g")}); }, true,
                   [](const QJsonObject& o) {
                       EXPECT_EQ(o[QStringLiteral("general")][QStringLiteral("state")], QJsonValue("OFF"));
                   }},
        ChangeCase{"GeneralEqual", [](Device& d) { d.settings()->setGeneral(d.settings()->general()); }, false, {}},
        ChangeCase{"LinkEndpointReplaced",
                   [](Device& d) { d.connection()->setNetworkSettings({QStringLiteral("10.0.0.7"), 8088}); }, true,
                   [](const QJsonObject& o) {
                       EXPECT_EQ(o[QStringLiteral("network")][QStringLiteral("host")], QJsonValue("10.0.0.7"));
                   }},
        // The login announces every call, so an equal login name is saved all the same.
        ChangeCase{"LoginCredentialsSet",
                   [](Device& d) { d.authentication()->setCredentials({QStringLiteral("admin"), QStringLiteral("pw")}); },
                   true,
                   [](const QJsonObject& o) {
                       // Compares the whole object, not just the login, so the case fails if the
                       // password ever gets into the file.
                       EXPECT_EQ(o[QStringLiteral("credentials")],
                                 QJsonValue(QJsonObject{{QStringLiteral("login"), QStringLiteral("admin")}}));
                   }},
        ChangeCase{"NameOnly", [](Device& d) { d.setName(QStringLiteral("Renamed")); }, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Goes through Device's own toJson, so the prepared files follow the format that the records
// write.
QJsonObject recordJson(const QString& id, const QString& name)
{
    return newRecord(id, name).toJson().toObject();
}

QByteArray devicesFile(const QJsonArray& records)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("devices"), records}}).toJson();
}

TEST_F(DeviceManagerTest, StoredRecordsLoadInOrderAndAreWired)
{
    writeBytes(path(), devicesFile({recordJson(QStringLiteral("a"), QStringLiteral("Alpha")),
                                    recordJson(QStringLiteral("b"), QStringLiteral("Bravo"))}));
    DeviceManagerImpl registry(path(), nullptr);
    EXPECT_EQ(idsOf(registry), (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(registry.find(QStringLiteral("b"))->name(), QStringLiteral("Bravo"));

    // Changing a loaded record has to reach the file as well, which shows that records from the
    // file are watched just like inserted ones.
    registry.find(QStringLiteral("a"))->settings()->setGeneral({qelcore::DeviceState::OFF, QStringLiteral("x")});
    EXPECT_EQ(devicesIn(path()).at(0)[QStringLiteral("general")][QStringLiteral("id")], QJsonValue("x"));
    EXPECT_TRUE(keptFiles(folder).isEmpty());
}

// The content is a function, so the bytes are made inside the running test. One case has to build
// Device records for them, which should not happen while the parameters are being registered.
struct BrokenCase
{
    const char* name;
    std::function<QByteArray()> content;
    // Part of the load warning's text.
    const char* reason;
};

std::ostream& operator<<(std::ostream& os, const BrokenCase& c)
{
    return os << c.name;
}

class DeviceManagerBrokenFile : public DeviceManagerTest, public ::testing::WithParamInterface<BrokenCase>
{
};

// Follows the unreadable file through its whole way: the load fails, the file gets a new name with
// a time stamp, and an empty registry later saves under the old name.
TEST_P(DeviceManagerBrokenFile, LoadsNothingAndKeepsTheFileAsideByteForByte)
{
    const QByteArray content = GetParam().content();
    writeBytes(path(), content);
    // The stamp in the file name has whole seconds only, so the limits are widened by one second
    // each way. A file kept at 12:00:05.7 is stamped 12:00:05, which lies before the true start
    // but after the widened limit of about 12:00:04.7.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    {
        DeviceManagerImpl registry(path(), nullptr);
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
        EXPECT_EQ(registry.size(), 0U);

        // Records read before the bad one may warn of their own requests.
        std::vector<std::string> warnings;
        for (const std::string& warning : log.messages(SeverityLevel::WARNING)) {
            if (warning.find("devices") != std::string::npos) {
                warnings.push_back(warning);
            }
        }
        // Exactly two, in this order: why the load failed, then where the file went.
        ASSERT_EQ(warnings.size(), 2U) << log.dump();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix.
        EXPECT_EQ(warnings[0].rfind("Unable to load devices: ", 0), 0U) << warnings[0];
        EXPECT_NE(warnings[0].find(GetParam().reason), std::string::npos) << warnings[0];

        const QStringList kept = keptFiles(folder);
        ASSERT_EQ(kept.size(), 1);
        const QString keptPath = folder.filePath(kept.front());
        EXPECT_EQ(warnings[1], "Kept unreadable devices file as '" + keptPath.toStdString() + "'");
        QDateTime stamp = QDateTime::fromString(kept.front().mid(QStringLiteral("devices.json.broken-").size()),
                                                QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
        // The Z in the pattern is quoted text, so the parsed time counts as local. This relabels
        // the same clock reading as UTC without shifting it.
        stamp.setTimeSpec(Qt::UTC);
        EXPECT_TRUE(stamp.isValid()) << kept.front().toStdString();
        EXPECT_LE(before, stamp);
        EXPECT_LE(stamp, after);
        EXPECT_EQ(bytesOf(keptPath), content);
        // The file was moved, not copied, so its old name is free for the next save.
        EXPECT_FALSE(QFile::exists(path()));
    }
    // The empty registry saves over the name set free; the kept file stays as it was.
    EXPECT_EQ(devicesIn(path()), QJsonArray());
    ASSERT_EQ(keptFiles(folder).size(), 1);
    EXPECT_EQ(bytesOf(folder.filePath(keptFiles(folder).front())), content);
}

// The last case has a good first record and a broken second one, and still nothing may be loaded.
// Its reason shows the path to the fault, with records counted from 0.
INSTANTIATE_TEST_SUITE_P(
    Files, DeviceManagerBrokenFile,
    ::testing::Values(
        BrokenCase{"NotJson", []() { return QByteArray("{\"devices\": [{\"id\": \"a\",\x01\xff"); }, "devices.json"},
        BrokenCase{"NoDevices", []() { return QByteArray(R"({"records": []})"); }, "devices"},
        BrokenCase{"SecondRecordLacksGeneral",
                   []() {
                       QJsonObject second = recordJson(QStringLiteral("b"), QStringLiteral("Bravo"));
                       second.remove(QStringLiteral("general"));
                       return devicesFile({recordJson(QStringLiteral("a"), QStringLiteral("Alpha")), second});
                   },
                   "devices > 1 > general"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceManagerTest, UnreadableFileThatCannotBeKeptAsideIsNeverOverwritten)
{
    const QByteArray content("not a devices file");
    writeBytes(path(), content);
    // Every name the file could be kept under in the next seconds is taken.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Covers 32 names, from one second before now to 30 seconds after. For a start at 12:00:00
    // these are 11:59:59 to 12:00:30, which leaves room for a slow run.
    for (int second = -1; second <= 30; ++second) {
        writeBytes(path() + QStringLiteral(".broken-")
                       + now.addSecs(second).toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")),
                   "earlier");
    }
    {
        DeviceManagerImpl registry(path(), nullptr);
        EXPECT_EQ(log.count(SeverityLevel::WARNING, "Unable to keep unreadable devices file '" + path().toStdString()
                                                        + "'"),
                  1)
            << log.dump();
        // An insert normally saves at once. Here the save has to be held back, since it would
        // destroy the only copy of the unreadable content.
        registry.insert(newRecord(QStringLiteral("a"), QStringLiteral("Alpha")));
        EXPECT_EQ(bytesOf(path()), content);
    }
    // Checked again after the scope, because destroying the registry is a second occasion on which
    // it could save.
    EXPECT_EQ(bytesOf(path()), content);
    for (const QString& kept : keptFiles(folder)) {
        // The files already holding those names must not be replaced either.
        EXPECT_EQ(bytesOf(folder.filePath(kept)), QByteArray("earlier"));
    }
}

TEST_F(DeviceManagerTest, FileThatCannotBeWrittenIsReported)
{
    // The parent folder does not exist, so the file cannot be created.
    const QString unwritable = folder.filePath(QStringLiteral("no-such-folder/devices.json"));
    DeviceManagerImpl registry(unwritable, nullptr);
    // Drops what the load logged about the missing file, leaving only messages from the insert.
    log.clear();
    registry.insert(newRecord(QStringLiteral("a"), QStringLiteral("Alpha")));
    // A failed save does not undo the insert: the record stays in memory.
    EXPECT_EQ(registry.size(), 1U);
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Unable to save devices: "), 1) << log.dump();
    EXPECT_FALSE(QFile::exists(unwritable));
}

} // namespace device_manager_test
