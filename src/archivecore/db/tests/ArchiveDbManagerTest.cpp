/*
 * Checks how the archive database manager prepares a database, caches its settings and ends its
 * thread. The preparation is run on an empty database, on one prepared before, and on databases
 * damaged so that one chosen step fails. The parameterised tests run for both dialects and share
 * the fixture's manager, working folder and captured log, so files and log records left by one
 * step are seen by the next within a test.
 */
#include "ArchiveDbTestSupport.h"

#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/base/BaseTableProvider.h"
#include "archivecore/dao/VersionTable.h"
#include "archivecore/db/DbSettingsStorage.h"

#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace archive_db_manager_test {

using appkit::logger::SeverityLevel;
using qel::archive::db::ArchiveDbManager;
using qel::archive::db::ArchiveDbSession;
using qel::archive::db::tests::ArchiveDbTest;
using qel::archive::db::tests::writeFile;
using testsupport::bothDialects;
using testsupport::Dialect;
using testsupport::dialectName;

// Names without a schema; relationExists() looks them up in the schema of the dialect under test.
const std::vector<std::string> dataTables = {"track_ids", "sources", "broadcast_message", "radar_telemetry",
                                             "segments", "hls_segments", "preview", "tracks",
                                             "points", "alarms", "classifications"};

class ArchiveDbManagerTest : public ArchiveDbTest
{
};

TEST_P(ArchiveDbManagerTest, RunsItsThreadAndPathsAsTheServiceLaysThemOut)
{
    EXPECT_TRUE(manager().thread()->isRunning());
    EXPECT_EQ(manager().thread()->objectName(), "Database Thread");
    // The path is relative, so it depends on the process's working folder; writeScript() puts its
    // files below the same path.
    EXPECT_EQ(ArchiveDbManager::getDbUpdatesFolderPath(), std::filesystem::path("../share/resources/db_updates"));
}

TEST_P(ArchiveDbManagerTest, PreparesAnEmptyDatabaseAndAgainAPreparedOne)
{
    // Both scripts are invalid on purpose: running either would fail the preparation. An empty
    // database is therefore expected to get the current schema directly and skip the updates.
    writeScript("1", "1.sql", "NOT SQL AT ALL");
    writeScript("2", "1.sql", "NOT SQL AT ALL");
    {
        auto session = connectedSession("DB for init schema");
        ASSERT_TRUE(session->isConnected());
        EXPECT_TRUE(manager().prepareDb(*session)) << log.dump();
        for (const auto& name : dataTables) {
            EXPECT_TRUE(relationExists(*session, name)) << name;
        }
        EXPECT_TRUE(relationExists(*session, "v_all_tracks"));
        EXPECT_TRUE(relationExists(*session, "versions"));
        // The stored version is the highest script folder, 2 of {1, 2}, although neither script
        // ran.
        EXPECT_EQ(storedSchemaVersion(*session), 2);
        // Leaves one row in the sources table, which the second preparation must keep; it is
        // counted at the end.
        ASSERT_TRUE(session->tableProvider()->deviceSourcesTable()->ensureSourceId("radar-1"));
    }

    // A new process on the prepared database: every step runs again and keeps what is stored.
    qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
    // With version 2 stored, only folder 3 is newer. The broken scripts of 1 and 2 are still in
    // place, so success also shows that older versions are not run again.
    writeScript("3", "1.sql", "CREATE TABLE " + table("upd_m") + " (x INTEGER)");
    auto session = connectedSession("DB for init schema");
    // Drops the records of the first preparation and of connecting, so that the check for no ERROR
    // covers the second preparation alone.
    log.clear();
    EXPECT_TRUE(manager().prepareDb(*session)) << log.dump();
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    EXPECT_EQ(storedSchemaVersion(*session), 3);
    EXPECT_TRUE(relationExists(*session, "upd_m"));
    EXPECT_EQ(queryNumber(*session, "SELECT COUNT(*) FROM " + table("sources")), 1);
    EXPECT_EQ(queryNumber(*session, "SELECT COUNT(*) FROM " + table("v_all_tracks")), 0);
}

TEST_P(ArchiveDbManagerTest, ReadsTheSettingsOnceForTheProcess)
{
    auto first = connectedSession("DB for providers");
    // The first session has already made the manager read its settings. This file names a database
    // in a folder that does not exist, so the second session can connect only if the cached
    // settings are used.
    writeFile(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(), "driver: sqlite\nfile: missing/other.db\n");
    auto second = connectedSession("DB for tracks");
    EXPECT_TRUE(second->isConnected());
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "Unable to load archive db configs"), 0) << log.dump();

    // Read again only when asked.
    manager().loadSettings();
    EXPECT_EQ(manager().ensureSettings().driver, qel::archive::DriverKind::Sqlite);
    EXPECT_EQ(manager().ensureSettings().sqlite->fileName, "missing/other.db");
}

// One way to make a preparation step fail, with what must be seen afterwards. The test runs each
// case for both dialects, which is why the SQL is built by a function that receives the table
// naming.
struct StepFault
{
    const char* name;
    // Prepares the fault on a session of the database before the preparation; the text of the dialect's
    // table name is given.
    std::function<std::vector<std::string>(const std::function<std::string(const std::string&)>& table)> sql;
    // Compared with the whole text of the last ERROR record, not with a part of it.
    const char* error;
    // Tables that the preparation must not have reached.
    std::vector<std::string> notCreated;
    // Whether an update script is to be run (stored version 1, a version 2 with a script).
    bool withUpdate;
};

class ArchiveDbPrepareFaultTest : public qel::archive::db::tests::ArchiveDbCaseTest<StepFault>
{
};

// The first failing step ends the preparation with its own ERROR, after the step's own records.
TEST_P(ArchiveDbPrepareFaultTest, StopsAtTheFirstFailingStep)
{
    const StepFault& fault = testCase();
    {
        auto setup = connectedSession("DB for test set-up");
        // The fixture drops this schema during set-up, so it has to exist again before the fault
        // can create anything under a qualified name.
        if (dialect() == Dialect::Postgres) {
            ASSERT_TRUE(execute(*setup, "CREATE SCHEMA IF NOT EXISTS qel_archive"));
        }
        // Wraps the fixture's table() so that a case can name tables without access to the
        // fixture: "versions" becomes "qel_archive.versions" on PostgreSQL and stays "versions" on
        // SQLite.
        for (const auto& sql : fault.sql([this](const std::string& name) { return table(name); })) {
            ASSERT_TRUE(execute(*setup, sql)) << sql << "\n" << log.dump();
        }
    }
    if (fault.withUpdate) {
        // The first script is valid and the second is not. As upd_p must be missing afterwards,
        // the test also requires that the work of the first script does not survive the failure of
        // the second.
        writeScript("2", "1.sql", "CREATE TABLE " + table("upd_p") + " (x INTEGER)");
        writeScript("2", "2.sql", "NOT SQL AT ALL");
    }
    auto session = connectedSession("DB for init schema");
    // Keeps errors from the set-up out of the checks below, which look at the last ERROR and count
    // the step errors.
    log.clear();

    EXPECT_FALSE(manager().prepareDb(*session));

    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), fault.error) << log.dump();
    // The two texts cover the closing errors of all three cases. A sum of 1 means that no later
    // step was tried and failed as well.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "initialization error") + log.count(SeverityLevel::ERROR, "update error"),
              1)
        << log.dump();
    for (const auto& name : fault.notCreated) {
        EXPECT_FALSE(relationExists(*session, name)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dialects, ArchiveDbPrepareFaultTest,
    ::testing::Combine(
        bothDialects(),
        ::testing::Values(
            // A view where the versions table belongs: the table is "there", its index cannot be made.
            StepFault{"MetaTables",
                      [](const auto& table) {
                          // The update scripts are present in this case too, so the missing upd_p
                          // shows that the updates were not reached.
                          return std::vector<std::string>{"CREATE VIEW " + table("versions") + " AS SELECT 1 AS x"};
                      },
                      "Database meta tables initialization error",
                      {"track_ids", "upd_p"},
                      true},
            StepFault{"Update",
                      [](const auto& table) {
                          // Stores schema version 1, which makes folder 2 due. The data tables
                          // come after the updates, so track_ids must not exist.
                          return std::vector<std::string>{
                              "CREATE TABLE " + table("versions")
                                  + " ( version_name TEXT UNIQUE NOT NULL, version_value INTEGER NOT NULL )",
                              "INSERT INTO " + table("versions") + " VALUES ('schema', 1)"};
                      },
                      "Database update error",
                      {"track_ids", "upd_p"},
                      true},
            StepFault{"DataTables",
                      [](const auto& table) {
                          // A view takes the name of the sources table. No scripts are written, so
                          // the updates have nothing to fail on and the data tables are the step
                          // that stops.
                          return std::vector<std::string>{"CREATE VIEW " + table("sources") + " AS SELECT 1 AS x"};
                      },
                      "Database data tables initialization error",
                      {"broadcast_message", "v_all_tracks"},
                      false})),
    qel::archive::db::tests::dialectCaseName<StepFault>);

TEST(ArchiveDbManagerThread, DestructionReturnsOnceTheThreadHasEnded)
{
    // Declared outside the inner block because the thread's finished signal writes to it while the
    // manager is being destroyed.
    bool finished = false;
    {
        ArchiveDbManager manager;
        // Connected without a receiver object, so the lambda runs directly in the thread that
        // emits the signal. The flag is set on return only if the destructor waits for the thread
        // to end.
        QObject::connect(manager.thread(), &QThread::finished, [&finished] { finished = true; });
        ASSERT_TRUE(manager.thread()->isRunning());
    }
    EXPECT_TRUE(finished);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ArchiveDbManagerTest, bothDialects(), dialectName);

} // namespace archive_db_manager_test
