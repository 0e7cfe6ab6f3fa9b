/*
 * Runs the schema updater on databases of both dialects, mostly through the manager's updateDb,
 * and judges it by the stored version, the tables left behind and the captured log. The main
 * fixture opens one session and prepares the meta tables; a case then stores a starting version if
 * it needs one, writes version folders and calls update(). A second fixture offers folders where
 * two entries share a number, and a third asks loadVersions about one file name at a time. Scripts
 * that must not run hold text that is no SQL, so running one would fail the update.
 */
#include "ArchiveDbTestSupport.h"

#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/VersionTable.h"
#include "archivecore/db/ArchiveDbUpdater.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace archive_db_updater_test {

using appkit::logger::SeverityLevel;
using qel::archive::db::tests::ArchiveDbTest;
using qel::archive::db::tests::writeFile;
using testsupport::bothDialects;
using testsupport::dialectName;

class ArchiveDbUpdaterTest : public ArchiveDbTest
{
protected:
    void SetUp() override
    {
        ArchiveDbTest::SetUp();
        // A skip or a fatal failure inside the base set-up only returns from that function, so it
        // has to be looked for here before the manager is used.
        if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) {
            return;
        }
        session = connectedSession("DB for init schema");
        ASSERT_TRUE(session->isConnected());
        // Comes before any case stores a version or runs an update, since both work on the
        // versions table.
        ASSERT_TRUE(manager().initMetaTables(*session));
    }

    void TearDown() override
    {
        // The session came from the fixture's manager, so it is given up before the base takes its
        // own state down.
        session.reset();
        ArchiveDbTest::TearDown();
    }

    // Makes the database look like one already brought to this version. Without a stored version
    // the updater takes the database for a new one and runs no script at all.
    void storeVersion(int version)
    {
        ASSERT_TRUE(session->tableProvider()->versionTable()->insertSchemaVersion(version));
    }

    // Clears the log first, so that progress() and the record counts see this run alone, neither
    // the set-up nor an earlier update of the same case.
    bool update()
    {
        log.clear();
        return manager().updateDb(*session);
    }

    // The updater's INFO records, in order.
    std::vector<std::string> progress() const
    {
        std::vector<std::string> lines;
        for (const auto& message : log.messages(SeverityLevel::INFO)) {
            // No prefix here is the start of another, so a message is added once at most. An INFO
            // record with another beginning is left out and cannot upset the exact comparisons.
            for (const char* prefix : {"Set DB schema", "Current DB schema", "Updating DB schema", "Finish updating",
                                       "No DB schema updates"}) {
                // Searching backwards from position 0 can match only at the very start of the
                // message.
                if (message.rfind(prefix, 0) == 0) {
                    lines.push_back(message);
                }
            }
        }
        return lines;
    }

    // Empty when the table is missing, because the query then fails; comparing the result with a
    // number covers the table's existence too.
    std::optional<long long> count(const std::string& name)
    {
        return queryNumber(*session, "SELECT COUNT(*) FROM " + table(name));
    }

    // Stays null when the set-up stops early. The cases use it unchecked, because GoogleTest does
    // not run a case's body after a skip or fatal failure in SetUp.
    std::unique_ptr<qel::archive::db::ArchiveDbSession> session;
};

// Nothing creates the updates folder here. Its absence counts as having no updates, unlike a path
// that exists and cannot be listed, which fails the update.
TEST_P(ArchiveDbUpdaterTest, MissingUpdatesFolderHoldsNoUpdates)
{
    EXPECT_TRUE(update());
    EXPECT_EQ(storedSchemaVersion(*session), std::nullopt);
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
}

// Even the "No DB schema updates" line is unwanted here, since progress() would pick it up.
TEST_P(ArchiveDbUpdaterTest, EmptyUpdatesFolderLogsAndStoresNothing)
{
    std::filesystem::create_directories(updatesFolder());
    EXPECT_TRUE(update());
    EXPECT_TRUE(progress().empty()) << log.dump();
    EXPECT_EQ(storedSchemaVersion(*session), std::nullopt);
}

// With no version stored, the highest number found, 3 of 1, 2 and 3, is stored at once and
// reported in a single line.
TEST_P(ArchiveDbUpdaterTest, NewDatabaseTakesTheNewestVersionWithoutRunningScripts)
{
    writeScript("1", "1.sql", "NOT SQL AT ALL");
    writeScript("2", "1.sql", "NOT SQL AT ALL");
    writeScript("3", "1.sql", "NOT SQL AT ALL");

    EXPECT_TRUE(update());

    EXPECT_EQ(progress(), std::vector<std::string>{"Set DB schema version 3"});
    EXPECT_EQ(storedSchemaVersion(*session), 3);
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
}

// Starting from 1, version 1 is left alone and 2, 3, 7 and 9 follow in turn. Sorted as text,
// "10.sql" would come before "2.sql" and its insert would fail for want of the table.
TEST_P(ArchiveDbUpdaterTest, AppliesEveryNewerVersionInNumericOrder)
{
    storeVersion(1);
    writeScript("1", "1.sql", "NOT SQL AT ALL");
    // 10 after 2: the insert needs the table.
    writeScript("2", "10.sql", "INSERT INTO " + table("upd_b") + " VALUES (10)");
    writeScript("2", "2.sql", "CREATE TABLE " + table("upd_b") + " (x INTEGER)");
    writeScript("3", "1.sql", "INSERT INTO " + table("upd_b") + " VALUES (3)");
    // Has no leading digits, so it is the one entry passed over with a DEBUG record; the scripts
    // beside it still run.
    writeScript("3", "README.txt", "not a script");
    // A version without scripts of this driver, and one given by a file.
    writeFile(updatesFolder() / "7" / (dialect() == testsupport::Dialect::Sqlite ? "postgres" : "sqlite") / "1.sql",
              "NOT SQL AT ALL");
    writeFile(updatesFolder() / "9.txt", "");

    EXPECT_TRUE(update()) << log.dump();

    // Versions 7 and 9 have nothing to run for this driver, yet each is announced, finished and
    // stored like the others.
    EXPECT_EQ(progress(), (std::vector<std::string>{
                              "Current DB schema version 1", "Updating DB schema to version 2 ...", "Finish updating",
                              "Updating DB schema to version 3 ...", "Finish updating",
                              "Updating DB schema to version 7 ...", "Finish updating",
                              "Updating DB schema to version 9 ...", "Finish updating"}));
    EXPECT_EQ(storedSchemaVersion(*session), 9);
    // One row from 2/10.sql and one from 3/1.sql.
    EXPECT_EQ(count("upd_b"), 2);
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Not an update, passed over: "), 1) << log.dump();
}

// A database ahead of the folder is no error: 5 stays stored though the newest entry is 3, and the
// version is never lowered to match.
TEST_P(ArchiveDbUpdaterTest, StoredVersionAboveTheNewestRunsNothing)
{
    storeVersion(5);
    writeScript("3", "1.sql", "NOT SQL AT ALL");

    EXPECT_TRUE(update());

    EXPECT_EQ(progress(), std::vector<std::string>{"Current DB schema version 5"});
    EXPECT_EQ(storedSchemaVersion(*session), 5);
}

// A version is one transaction: a failed script leaves nothing of the version behind, so the next start
// runs it again from its first script, which would fail if its table had stayed.
TEST_P(ArchiveDbUpdaterTest, FailingVersionIsRolledBackAndRunsAgainLater)
{
    storeVersion(1);
    writeScript("2", "1.sql", "CREATE TABLE " + table("upd_c") + " (x INTEGER)");
    writeScript("2", "2.sql", "INSERT INTO " + table("upd_c") + " VALUES (1)");
    writeScript("3", "1.sql", "CREATE TABLE " + table("upd_d") + " (x INTEGER)");
    writeScript("3", "2.sql", "INSERT INTO no_such_table VALUES (1)");

    EXPECT_FALSE(update());

    // Each version commits by itself, so version 2 stays although the update as a whole reports
    // failure.
    EXPECT_EQ(storedSchemaVersion(*session), 2);
    EXPECT_EQ(count("upd_c"), 1);
    EXPECT_FALSE(relationExists(*session, "upd_d"));
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Error run scripts for version")) << log.dump();
    // The failed statement is logged once, not again by each level that passes the failure on.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Error run script: INSERT INTO no_such_table"), 1) << log.dump();

    // Overwrites the bad script. The second run starts from the stored 2, so only version 3 runs;
    // repeating version 2 would fail on creating upd_c again.
    writeScript("3", "2.sql", "INSERT INTO " + table("upd_d") + " VALUES (3)");
    EXPECT_TRUE(update()) << log.dump();
    EXPECT_EQ(storedSchemaVersion(*session), 3);
    EXPECT_EQ(count("upd_d"), 1);
}

// A script spans lines: its failure, and the server's text of it, are logged on one line each.
TEST_P(ArchiveDbUpdaterTest, AFailedScriptOfSeveralLinesIsLoggedOnOneLine)
{
    storeVersion(1);
    writeScript("2", "1.sql", "INSERT INTO\n    no_such_table\n    VALUES (1);\n");

    EXPECT_FALSE(update());

    // The line breaks and the indentation after them come out as single spaces, and the break at
    // the end is gone.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Error run script: INSERT INTO no_such_table VALUES (1);"), 1)
        << log.dump();
    // Looks at every record, because the server's own error text may span lines as well.
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.message.find_first_of("\r\n"), std::string::npos) << record.message;
    }
}

// The scripts and the new stored version are one transaction: when the version cannot be stored, the
// scripts' changes go too.
TEST_P(ArchiveDbUpdaterTest, VersionThatCannotBeStoredTakesItsScriptsBack)
{
    storeVersion(1);
    writeScript("2", "1.sql", "CREATE TABLE " + table("upd_e") + " (x INTEGER)");
    // Both scripts succeed, and the failure comes only afterwards, when 2 is to be written into a
    // table that is gone.
    writeScript("2", "2.sql", "DROP TABLE " + table("versions"));

    EXPECT_FALSE(update());

    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Error update to version 2")) << log.dump();
    // Readable again because the rollback brought the dropped table back, with its row for version
    // 1.
    EXPECT_EQ(storedSchemaVersion(*session), 1);
    EXPECT_FALSE(relationExists(*session, "upd_e"));
}

// SQLite runs one statement per call: a script of two is refused whole rather than cut to its first
// statement; PostgreSQL runs both.
TEST_P(ArchiveDbUpdaterTest, ScriptOfTwoStatementsRunsWholeOrNotAtAll)
{
    storeVersion(1);
    writeScript("2", "1.sql",
                "CREATE TABLE " + table("upd_h") + " (x INTEGER);\nINSERT INTO " + table("upd_h") + " VALUES (1);\n");

    const bool updated = update();

    // The refused script must leave no table behind: finding upd_h here would mean that its first
    // statement had run alone.
    if (dialect() == testsupport::Dialect::Sqlite) {
        EXPECT_FALSE(updated);
        EXPECT_EQ(storedSchemaVersion(*session), 1);
        EXPECT_FALSE(relationExists(*session, "upd_h"));
    } else {
        EXPECT_TRUE(updated) << log.dump();
        EXPECT_EQ(storedSchemaVersion(*session), 2);
        EXPECT_EQ(count("upd_h"), 1);
    }
}

struct FolderFault
{
    // Becomes the end of the test's name, after the dialect and an underscore, through
    // dialectCaseName.
    const char* name;
    // Entries relative to the updates folder, for the fixture's driver where "<driver>" stands.
    std::vector<std::pair<std::string, std::string>> files;
};

// Takes a dialect and a fault as its parameter, so it cannot build on the main fixture; the case
// opens its own session and prepares the meta tables itself.
class ArchiveDbUpdaterFaultTest : public qel::archive::db::tests::ArchiveDbCaseTest<FolderFault>
{
};

// Which of two entries with one number would run depends on the file system's order: neither does.
TEST_P(ArchiveDbUpdaterFaultTest, EntriesSharingANumberAreRefused)
{
    auto session = connectedSession("DB for init schema");
    ASSERT_TRUE(manager().initMetaTables(*session));
    ASSERT_TRUE(session->tableProvider()->versionTable()->insertSchemaVersion(1));
    const std::string driver = dialect() == testsupport::Dialect::Sqlite ? "sqlite" : "postgres";
    // Copies each pair, since the path is changed below while the parameter is const.
    for (auto [path, content] : testCase().files) {
        const auto place = path.find("<driver>");
        if (place != std::string::npos) {
            // 8 is the length of "<driver>": "2/<driver>/1.sql" becomes "2/sqlite/1.sql". A path
            // without the mark, such as "2.txt", is used as it stands.
            path.replace(place, 8, driver);
        }
        writeFile(updatesFolder() / path, content);
    }
    log.clear();

    EXPECT_FALSE(manager().updateDb(*session));

    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Same number "), 1) << log.dump();
    EXPECT_EQ(storedSchemaVersion(*session), 1);
    EXPECT_FALSE(relationExists(*session, "upd_f"));
}

// In the first fault "1.sql" and "01_more.sql" both read as 1; in the second the folder "2" and
// the file "2.txt" both read as 2. The table name is written plain because no dialect is known yet
// when the parameters are made.
INSTANTIATE_TEST_SUITE_P(
    Dialects, ArchiveDbUpdaterFaultTest,
    ::testing::Combine(
        bothDialects(),
        ::testing::Values(
            FolderFault{"Scripts",
                        {{"2/<driver>/1.sql", "CREATE TABLE upd_f (x INTEGER)"},
                         {"2/<driver>/01_more.sql", "SELECT 1"}}},
            FolderFault{"Versions", {{"2/<driver>/1.sql", "CREATE TABLE upd_f (x INTEGER)"}, {"2.txt", ""}}})),
    qel::archive::db::tests::dialectCaseName<FolderFault>);

// A stored version that cannot be read is not a new database: the update fails and nothing is stored.
TEST_P(ArchiveDbUpdaterTest, UnreadableStoredVersionFailsTheUpdate)
{
    storeVersion(1);
    writeScript("2", "1.sql", "CREATE TABLE " + table("upd_g") + " (x INTEGER)");
    // Keeps the case short: the update gives up on the held connection after 200 ms instead of the
    // default wait.
    qel::db::LockDatabase::setWaitTimeoutForTesting(std::chrono::milliseconds(200));
    std::promise<void> locked;
    std::promise<void> release;
    // Another thread holds the lock of the session's own connection, so the update cannot get at
    // the stored version.
    std::thread holder([&] {
        const auto lock = session->connection()->lockConnection(QEL_SOURCE_LOCATION());
        locked.set_value();
        release.get_future().wait();
    });
    // The update may start only once the lock is held; otherwise it could win the race and
    // succeed.
    locked.get_future().wait();

    const bool updated = update();

    // The holder is released and joined before any check: reading the stored version needs the
    // same lock, and destroying a thread that was not joined would end the process.
    release.set_value();
    holder.join();
    // The time-out is a static setting, so it is put back for the cases that run later in this
    // process.
    qel::db::LockDatabase::setWaitTimeoutForTesting(qel::db::LockDatabase::defaultWaitTimeout);
    EXPECT_FALSE(updated);
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Can't read or set DB schema version")) << log.dump();
    EXPECT_EQ(storedSchemaVersion(*session), 1);
    EXPECT_FALSE(relationExists(*session, "upd_g"));
}

// Here the path exists but is no folder, so listing it fails and the update with it.
TEST_P(ArchiveDbUpdaterTest, UpdatesFolderThatIsAFileFailsTheUpdate)
{
    writeFile(updatesFolder(), "not a folder");
    EXPECT_FALSE(update());
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Can't list folder "), 1) << log.dump();
}

struct NameCase
{
    const char* name;
    const char* file;
    // Empty when the entry is to be passed over, which gives a DEBUG record and no ERROR.
    std::optional<int> number;
};

// Runs on SQLite alone, as the case only lists names and runs no script.
class ArchiveDbUpdaterNameTest : public ::testing::TestWithParam<NameCase>,
                                 public qel::archive::db::tests::ArchiveDbFixture
{
protected:
    void SetUp() override
    {
        setUpArchiveDb(testsupport::Dialect::Sqlite);
    }
    void TearDown() override
    {
        tearDownArchiveDb();
    }
};

// The leading digits of the name without its extension, as std::stoi reads them.
TEST_P(ArchiveDbUpdaterNameTest, NumbersAnEntryByTheLeadingDigitsOfItsName)
{
    auto session = connectedSession("DB for init schema");
    const std::filesystem::path folder = root() / "names";
    writeFile(folder / GetParam().file, "");
    // Built directly rather than through the manager, so that loadVersions can be called on a
    // folder of the case's choice.
    qel::archive::db::ArchiveDbUpdater updater(qel::archive::DriverKind::Sqlite, session->connection(),
                                               session->tableProvider()->versionTable());

    const auto listing = updater.loadVersions(folder);

    // An empty optional would mean that listing failed; a folder with nothing usable gives a
    // listing that is present but empty.
    ASSERT_TRUE(listing);
    if (GetParam().number) {
        const qel::archive::db::ArchiveDbUpdater::Listing expected{{*GetParam().number, folder / GetParam().file}};
        EXPECT_EQ(*listing, expected);
        EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    } else {
        EXPECT_TRUE(listing->empty());
        EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
        EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Not an update, passed over: "), 1) << log.dump();
    }
}

// "2.1.sql" loses its extension and "2.1" reads as 2; the blank before 5 is skipped and the sign
// of -1 is kept. 99999999999 does not fit an int, so that entry is passed over like one without
// digits.
INSTANTIATE_TEST_SUITE_P(Names, ArchiveDbUpdaterNameTest,
                         ::testing::Values(NameCase{"Plain", "3", 3}, NameCase{"Script", "12.sql", 12},
                                           NameCase{"LeadingZeros", "007_add_index.sql", 7},
                                           NameCase{"TwoDots", "2.1.sql", 2}, NameCase{"Blank", " 5.sql", 5},
                                           NameCase{"Signed", "-1.sql", -1}, NameCase{"Word", "init.sql", std::nullopt},
                                           NameCase{"Readme", "README.md", std::nullopt},
                                           NameCase{"Hidden", ".gitkeep", std::nullopt},
                                           NameCase{"TooLarge", "99999999999.sql", std::nullopt}),
                         [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Dialects, ArchiveDbUpdaterTest, bothDialects(), dialectName);

} // namespace archive_db_updater_test
