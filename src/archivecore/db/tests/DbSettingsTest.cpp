/*
 * Checks the way from the settings file's YAML text to a DbSettings value and back. Each file case
 * writes its text to the configured path in a working folder of its own, loads it, and compares
 * the outcome with the expected settings or the one expected error. The log is checked as a whole,
 * so a surplus record fails a case too. The remaining tests cover encoding, the path and the
 * driver names, and hold the reader's keys against the documentation page and the shipped file. No
 * database is opened.
 */
#include "ArchiveDbTestSupport.h"

#include "archivecore/db/DbSettingsStorage.h"
#include "archivecore/db/DbSettingsVsYaml.h"
#include "archivecore/db/DriverKind.h"
#include "testsupport/DocText.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace db_settings_test {

using appkit::logger::SeverityLevel;
using qel::archive::DriverKind;
using qel::archive::db::DbSettings;
using qel::archive::db::DbSettingsStorage;

// Searched for in every log record of the file cases, so it must be a text that no message would
// hold by chance.
const char* const secret = "pw-Secret-1";

// Must agree value for value with postgresKeys below, which is the same settings as file text.
DbSettings postgresSettings()
{
    DbSettings settings;
    settings.driver = DriverKind::Postgres;
    settings.postgres = DbSettings::PostgreSQL{"db.local", "archive", "qel", secret, 6543};
    return settings;
}

// Leaves the PostgreSQL part unset. The "Sqlite" case compares against this with a file that also
// holds all PostgreSQL keys, so reading those as well would fail it.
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
    // None: the file is refused with one ERROR naming it, which ends with `reason`.
    std::optional<DbSettings> expected;
    // Null where settings are expected; it is read only in the branch for a refused file.
    const char* reason;
    // The keys named in a WARNING each, in the file's order.
    std::vector<std::string> unknown = {};
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in its output;
// without it the object would be printed as raw bytes.
void PrintTo(const SettingsCase& testCase, std::ostream* stream)
{
    *stream << testCase.name;
}

class DbSettingsFileTest : public ::testing::TestWithParam<SettingsCase>
{
protected:
    // The settings path is relative, so each case finds only the file written from its own working
    // folder.
    testsupport::WorkingFolder folder;
    testsupport::LogCapture log;
};

TEST_P(DbSettingsFileTest, ReadsTheDriversPartOrRefusesTheFileNamingTheKey)
{
    const SettingsCase& testCase = GetParam();
    // The case without content writes nothing, so the reader meets a missing file; an empty string
    // still makes a file, which is refused for another reason.
    if (testCase.content) {
        qel::archive::db::tests::writeFile(DbSettingsStorage::dbSettingsFilePath(), *testCase.content);
    }

    const std::optional<DbSettings> settings = DbSettingsStorage().loadSettings();

    EXPECT_EQ(settings, testCase.expected);
    const auto warnings = log.messages(SeverityLevel::WARNING);
    // Fatal, because the loop below uses the number of warnings to index the expected keys.
    ASSERT_EQ(warnings.size(), testCase.unknown.size()) << log.dump();
    for (std::size_t i = 0; i < warnings.size(); ++i) {
        EXPECT_EQ(warnings[i], "Unknown key \"" + testCase.unknown[i]
                                   + "\" in archive db configs '../etc/qel-archive-db.yaml': not used");
    }
    const auto errors = log.messages(SeverityLevel::ERROR);
    if (testCase.expected) {
        EXPECT_TRUE(errors.empty()) << log.dump();
    } else {
        // One record: no ERROR of the driver text before it, nothing of another driver after it.
        ASSERT_EQ(errors.size(), 1u) << log.dump();
        EXPECT_EQ(errors[0], std::string("Unable to load archive db configs '../etc/qel-archive-db.yaml': ")
                                 + testCase.reason);
    }
    // Warnings and errors must make up the whole log, so a record of any other level fails the
    // case.
    EXPECT_EQ(log.records().size(), warnings.size() + errors.size()) << log.dump();
    // Holds for refused files too: an error may name the key and the position, but not show the
    // password.
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }
}

// Kept at namespace scope because the case stores only the pointer from c_str(), which has to stay
// valid as long as the parameters do. The value "sixty" starts at column 7 of the third line,
// after the six characters of "port: ".
const std::string badPort = "invalid key \"port\": yaml-cpp: error at line 3, column 7: bad conversion";

// Keys of the other driver are passed over silently, while a key that neither driver takes is
// warned about: "files" gives a warning and then the error for the missing "file". A key with
// nothing after it is not missing but fails to convert, as the empty password shows. Driver names
// are matched with their case, so "Postgres" is refused.
INSTANTIATE_TEST_SUITE_P(
    Files, DbSettingsFileTest,
    ::testing::Values(
        SettingsCase{"NoFile", std::nullopt, std::nullopt, "No such file or directory"},
        SettingsCase{"EmptyFile", std::string(""), std::nullopt, "the file holds no settings"},
        SettingsCase{"RootIsAList", std::string("- driver\n- sqlite\n"), std::nullopt, "the file is no mapping of keys"},
        SettingsCase{"NotYaml", std::string("driver: [sqlite\n"), std::nullopt,
                     "yaml-cpp: error at line 2, column 1: end of sequence flow not found"},
        SettingsCase{"Sqlite", std::string("driver: sqlite\nfile: archive.db\n") + postgresKeys,
                     sqliteSettings("archive.db"), nullptr},
        SettingsCase{"SqliteWithoutFile", std::string("driver: sqlite\n") + postgresKeys, std::nullopt,
                     "invalid key \"file\": missing"},
        SettingsCase{"SqliteFileMisspelt", std::string("driver: sqlite\nfiles: archive.db\n"), std::nullopt,
                     "invalid key \"file\": missing", {"files"}},
        SettingsCase{"Postgres", "driver: postgres\nfile: archive.db\n" + postgresKeys, postgresSettings(), nullptr},
        SettingsCase{"PostgresWithUnknownKeys", "driver: postgres\n" + postgresKeys + "sslmode: require\nhots: x\n",
                     postgresSettings(), nullptr, {"sslmode", "hots"}},
        SettingsCase{"PostgresWithoutPort",
                     std::string("driver: postgres\nhost: db.local\ndb: archive\nuser: qel\npassword: ") + secret,
                     std::nullopt, "invalid key \"port\": missing"},
        SettingsCase{"PostgresPortNotANumber",
                     std::string("driver: postgres\nhost: db.local\nport: sixty\ndb: archive\nuser: qel\npassword: ")
                         + secret,
                     std::nullopt, badPort.c_str()},
        SettingsCase{"PostgresPasswordAList",
                     "driver: postgres\nhost: db.local\nport: 1\ndb: a\nuser: q\npassword: [x]", std::nullopt,
                     "invalid key \"password\": yaml-cpp: error at line 6, column 11: bad conversion"},
        SettingsCase{"PostgresEmptyPasswordValue",
                     "driver: postgres\nhost: db.local\nport: 1\ndb: a\nuser: q\npassword:\n", std::nullopt,
                     "invalid key \"password\": yaml-cpp: error at line 7, column 1: bad conversion"},
        SettingsCase{"DriverAbsent", "file: archive.db\n" + postgresKeys, std::nullopt,
                     "invalid key \"driver\": missing"},
        SettingsCase{"DriverInOtherCase", "driver: Postgres\nfile: archive.db\n" + postgresKeys, std::nullopt,
                     "invalid key \"driver\": 'Postgres' is not a known driver (known: \"postgres\", \"sqlite\")"},
        SettingsCase{"DriverUnknown", "driver: mysql\nfile: archive.db\n" + postgresKeys, std::nullopt,
                     "invalid key \"driver\": 'mysql' is not a known driver (known: \"postgres\", \"sqlite\")"}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

TEST(DbSettingsYaml, EncodesWhatItDecodes)
{
    for (const DbSettings& settings : {postgresSettings(), sqliteSettings("sub/archive.db")}) {
        const YAML::Node node = YAML::convert<DbSettings>::encode(settings);
        // Goes through dumped text rather than straight from the node, so that the port and the
        // strings are read back as they would be from a file.
        EXPECT_EQ(YAML::Load(YAML::Dump(node)).as<DbSettings>(), settings) << YAML::Dump(node);
    }
    const YAML::Node node = YAML::convert<DbSettings>::encode(postgresSettings());
    EXPECT_EQ(node["driver"].as<std::string>(), "postgres");
    EXPECT_EQ(node["port"].as<int>(), 6543);
    // A key that is not there gives an undefined node, which counts as false: the SQLite key is
    // not written for PostgreSQL settings.
    EXPECT_FALSE(node["file"]);
}

// The path depends on the process's working folder, and the same text stands in the messages
// expected above.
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
    // Checked before the failing conversions below, which write to the same log.
    EXPECT_TRUE(log.records().empty()) << log.dump();

    // 7 is none of the two drivers. This direction logs and returns an empty string, whereas
    // fromString logs and throws.
    EXPECT_EQ(DriverKind::toString(static_cast<DriverKind::Enum>(7)), "");
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Can't convert to string DriverKind::Enum (7)")) << log.dump();
    // The trailing space is enough to refuse the text: it is compared whole, without trimming.
    EXPECT_THROW(DriverKind::fromString("sqlite "), std::invalid_argument);
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Can't convert string 'sqlite ' to DriverKind::Enum"))
        << log.dump();
}

// The settings reference lists every key the reader takes with the driver whose part it is, and every key of the
// shipped file: a key added to the reader and not to the page fails here.
TEST(DbSettingsReference, ListsEveryKeyTheReaderTakes)
{
    std::map<std::string, std::string> read;
    for (const YAML::DbSettingsKey& key : YAML::dbSettingsKeys()) {
        // A key that belongs to no single driver is entered as "any", the word the page's second
        // column must use for it.
        read.emplace(key.key, key.driver ? DriverKind::toString(*key.driver) : std::string("any"));
    }
    std::map<std::string, std::string> documented;
    for (const auto& row : testsupport::docTableRows("docs/settings.md", "| Key of qel-archive-db.yaml |")) {
        // Fatal, because the cells up to index 4 are read below.
        ASSERT_GE(row.size(), 6u);
        // Drops the one mark on each side of the key: a marked "port" cell has six characters, and
        // substr(1, 4) leaves the name. A cell of fewer than two characters is taken whole, as
        // size() - 2 would wrap around.
        const std::string key = row[0].size() >= 2 ? row[0].substr(1, row[0].size() - 2) : row[0];
        EXPECT_EQ(row[4], "required") << key;
        EXPECT_TRUE(documented.emplace(key, row[1]).second) << "listed twice: " << key;
    }
    // Compares both ways: a key missing on either side fails, and so does one listed under the
    // wrong driver.
    EXPECT_EQ(documented, read);
    const YAML::Node shipped = YAML::LoadFile(QEL_DIST_ETC "/qel-archive-db.yaml");
    ASSERT_TRUE(shipped.IsMap());
    for (const auto& entry : shipped) {
        // Goes one way only: each shipped key must be documented, but the shipped file need not
        // hold every documented key.
        EXPECT_EQ(documented.count(entry.first.Scalar()), 1u) << entry.first.Scalar();
    }
}

} // namespace db_settings_test
