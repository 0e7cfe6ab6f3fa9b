#include "ArchiveDbTestSupport.h"

#include "archivecore/db/DbSettingsStorage.h"
#include "archivecore/db/DbSettingsVsYaml.h"
#include "archivecore/db/DriverKind.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace db_settings_test {

using appkit::logger::SeverityLevel;
using qel::archive::DriverKind;
using qel::archive::db::DbSettings;
using qel::archive::db::DbSettingsStorage;

const char* const secret = "pw-Secret-1";

DbSettings postgresSettings()
{
    DbSettings settings;
    settings.driver = DriverKind::Postgres;
    settings.postgres = DbSettings::PostgreSQL{"db.local", "archive", "qel", secret, 6543};
    return settings;
}

DbSettings sqliteSettings(const std::string& file)
{
    DbSettings settings;
    settings.driver = DriverKind::Sqlite;
    settings.sqlite = DbSettings::Sqlite{file};
    return settings;
}

const std::string postgresKeys = std::string("host: db.local\nport: 6543\ndb: archive\nuser: qel\npassword: ") + secret
    + "\n";

struct SettingsCase
{
    const char* name;
    // No file when empty.
    std::optional<std::string> content;
    DbSettings expected;
    // The file is refused: one WARNING and the defaults.
    bool refused;
    // An ERROR of the driver text, when there is one.
    const char* driverError;
};

class DbSettingsFileTest : public ::testing::TestWithParam<SettingsCase>
{
protected:
    testsupport::WorkingFolder folder;
    testsupport::LogCapture log;
};

TEST_P(DbSettingsFileTest, ReadsTheDriversPartOrFallsBackToTheDefaults)
{
    const SettingsCase& testCase = GetParam();
    if (testCase.content) {
        qel::archive::db::tests::writeFile(DbSettingsStorage::dbSettingsFilePath(), *testCase.content);
    }

    const DbSettings settings = DbSettingsStorage().loadSettings();

    EXPECT_EQ(settings, testCase.expected);
    const auto warnings = log.messages(SeverityLevel::WARNING);
    if (testCase.refused) {
        ASSERT_EQ(warnings.size(), 1u) << log.dump();
        EXPECT_EQ(warnings[0].rfind("Unable to load archive db configs '../etc/qel-archive-db.yaml': ", 0), 0u)
            << warnings[0];
    } else {
        EXPECT_TRUE(warnings.empty()) << log.dump();
    }
    const auto errors = log.messages(SeverityLevel::ERROR);
    if (testCase.driverError) {
        ASSERT_EQ(errors.size(), 1u) << log.dump();
        EXPECT_EQ(errors[0], testCase.driverError);
    } else {
        EXPECT_TRUE(errors.empty()) << log.dump();
    }
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, DbSettingsFileTest,
    ::testing::Values(
        SettingsCase{"NoFile", std::nullopt, DbSettings{}, true, nullptr},
        SettingsCase{"EmptyFile", std::string(""), DbSettings{}, true, nullptr},
        SettingsCase{"RootIsAList", std::string("- driver\n- sqlite\n"), DbSettings{}, true, nullptr},
        SettingsCase{"NotYaml", std::string("driver: [sqlite\n"), DbSettings{}, true, nullptr},
        SettingsCase{"Sqlite", std::string("driver: sqlite\nfile: archive.db\n") + postgresKeys,
                     sqliteSettings("archive.db"), false, nullptr},
        SettingsCase{"SqliteWithoutFile", std::string("driver: sqlite\n") + postgresKeys, DbSettings{}, true, nullptr},
        SettingsCase{"Postgres", "driver: postgres\nfile: archive.db\n" + postgresKeys, postgresSettings(), false,
                     nullptr},
        SettingsCase{"PostgresWithoutPort",
                     std::string("driver: postgres\nhost: db.local\ndb: archive\nuser: qel\npassword: ") + secret,
                     DbSettings{}, true, nullptr},
        SettingsCase{"PostgresPortNotANumber",
                     std::string("driver: postgres\nhost: db.local\nport: sixty\ndb: archive\nuser: qel\npassword: ")
                         + secret,
                     DbSettings{}, true, nullptr},
        SettingsCase{"PostgresPasswordAList",
                     "driver: postgres\nhost: db.local\nport: 1\ndb: a\nuser: q\npassword: [x]",
                     DbSettings{}, true, nullptr},
        SettingsCase{"PostgresEmptyPasswordValue",
                     "driver: postgres\nhost: db.local\nport: 1\ndb: a\nuser: q\npassword:\n", DbSettings{}, true,
                     nullptr},
        SettingsCase{"DriverAbsent", "file: archive.db\n" + postgresKeys, DbSettings{}, true, nullptr},
        SettingsCase{"DriverInOtherCase", "driver: Postgres\nfile: archive.db\n" + postgresKeys, DbSettings{}, true,
                     "Can't convert string 'Postgres' to DriverKind::Enum"},
        SettingsCase{"DriverUnknown", "driver: mysql\nfile: archive.db\n" + postgresKeys, DbSettings{}, true,
                     "Can't convert string 'mysql' to DriverKind::Enum"}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST(DbSettingsYaml, EncodesWhatItDecodes)
{
    for (const DbSettings& settings : {postgresSettings(), sqliteSettings("sub/archive.db")}) {
        const YAML::Node node = YAML::convert<DbSettings>::encode(settings);
        EXPECT_EQ(YAML::Load(YAML::Dump(node)).as<DbSettings>(), settings) << YAML::Dump(node);
    }
    const YAML::Node node = YAML::convert<DbSettings>::encode(postgresSettings());
    EXPECT_EQ(node["driver"].as<std::string>(), "postgres");
    EXPECT_EQ(node["port"].as<int>(), 6543);
    EXPECT_FALSE(node["file"]);
}

TEST(DbSettingsPath, IsTheConfigurationFolderFile)
{
    EXPECT_EQ(DbSettingsStorage::dbSettingsFilePath(), "../etc/qel-archive-db.yaml");
}

TEST(DriverKindText, NamesBothDriversAndNothingElse)
{
    testsupport::LogCapture log;
    EXPECT_EQ(DriverKind::toString(DriverKind::Postgres), "postgres");
    EXPECT_EQ(DriverKind::toString(DriverKind::Sqlite), "sqlite");
    EXPECT_EQ(DriverKind::fromString("postgres"), DriverKind::Postgres);
    EXPECT_EQ(DriverKind::fromString("sqlite"), DriverKind::Sqlite);
    EXPECT_TRUE(log.records().empty()) << log.dump();

    EXPECT_EQ(DriverKind::toString(static_cast<DriverKind::Enum>(7)), "");
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Can't convert to string DriverKind::Enum (7)")) << log.dump();
    EXPECT_THROW(DriverKind::fromString("sqlite "), std::invalid_argument);
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Can't convert string 'sqlite ' to DriverKind::Enum"))
        << log.dump();
}

} // namespace db_settings_test
