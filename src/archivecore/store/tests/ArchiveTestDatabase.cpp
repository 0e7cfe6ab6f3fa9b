/*
 * Gives store tests a fresh archive database in SQLite or PostgreSQL and ways to make its writes
 * fail and work again. open() must succeed before anything else is used: it makes a temporary
 * folder, writes the settings file, then has the manager connect and create the tables. Failures
 * are staged by renaming a table, by a second session's lock, or by a simulated full disk, and
 * each has a counterpart that undoes it.
 */
#include "ArchiveTestDatabase.h"

#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/base/BaseTableProvider.h"
#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/dao/psql/PsqlTableProvider.h"
#include "archivecore/dao/sqlite/SqliteTableProvider.h"
#include "archivecore/db/DbSettingsStorage.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SourceLocation.h"
#include "core/db/qtbase/SqlStatement.h"
#include "testsupport/TestDatabase.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace archive_test_database {

using testsupport::Dialect;

namespace {

// Without PostgreSQL test settings only the driver is named, and the connection details are left
// out.
std::string settingsFileText(Dialect dialect)
{
    if (dialect == Dialect::Sqlite) {
        return "driver: sqlite\nfile: \"archive.db\"\n";
    }
    const auto pg = testsupport::pgTestSettings();
    if (!pg) {
        return "driver: postgres\n";
    }
    return "driver: postgres\nhost: \"" + pg->host.toStdString() + "\"\nport: " + std::to_string(pg->port)
        + "\ndb: \"" + pg->database.toStdString() + "\"\nuser: \"" + pg->user.toStdString() + "\"\npassword: \""
        + pg->password.toStdString() + "\"\n";
}

} // namespace

// Only keeps the dialect; the work is left to open(), which can return false.
ArchiveTestDatabase::ArchiveTestDatabase(Dialect dialect)
    : m_dialect(dialect)
{
}

// What must be put back after a simulated full disk. In PostgreSQL the fields stay unused and the
// object's presence alone marks the disk as full.
struct ArchiveTestDatabase::FullDisk
{
    rlimit previous{};
    void (*previousHandler)(int) = SIG_DFL;
};

namespace {

// The data tables a full PostgreSQL disk refuses inserts into.
const char* const fullDiskTables[] = {"broadcast_message", "radar_telemetry", "track_ids", "tracks", "points",
                                      "alarms", "classifications", "preview"};

} // namespace

// The disk is freed first, as dropping the triggers needs the session, and the file size limit
// would otherwise outlast this object. The sessions go before the manager that made them, and the
// folder after them all.
ArchiveTestDatabase::~ArchiveTestDatabase()
{
    if (m_fullDisk) {
        freeDisk();
    }
    m_locker.reset();
    m_session.reset();
    m_manager.reset();
    m_folder.reset();
    qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
}

bool ArchiveTestDatabase::open()
{
    // Reset here and in the destructor, so that one test's process-wide state is not carried into
    // the next.
    qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
    m_folder.emplace();
    std::filesystem::create_directories(m_folder->root() / "etc");
    std::filesystem::create_directories(m_folder->root() / "cache");
    {
        // The block closes the stream, so the settings are on disk before the manager is made.
        std::ofstream file(qel::archive::db::DbSettingsStorage::dbSettingsFilePath(), std::ios::trunc);
        file << settingsFileText(m_dialect);
        if (!file.good()) {
            ADD_FAILURE() << "the database settings file could not be written";
            return false;
        }
    }
    if (m_dialect == Dialect::Postgres) {
        // Database tests run one at a time (ctest resource lock "postgres"), so the schema is theirs.
        const testsupport::DialectDatabase database(m_dialect);
        const auto connection = database.open("DB for test clean-up", zef::net::StableLinkPolicySettings{});
        // CASCADE takes along whatever an earlier test left in the schema; IF EXISTS lets the
        // first run pass, when there is none.
        if (!connection || !connection->createStatement()->execute("DROP SCHEMA IF EXISTS qel_archive CASCADE")) {
            ADD_FAILURE() << "the schema could not be dropped";
            return false;
        }
    }
    m_manager.emplace();
    m_session = m_manager->newSession("DB for store tests");
    if (!m_session || !m_session->isConnected()) {
        ADD_FAILURE() << "the session did not connect";
        return false;
    }
    // The order matters: the views come last because PostgreSQL makes a view only over tables that
    // exist. The first step to fail skips the others.
    if (!qel::archive::db::ArchiveDbManager::initMetaTables(*m_session)
        || !qel::archive::db::ArchiveDbManager::initDataTables(*m_session)
        || !qel::archive::db::ArchiveDbManager::initViews(*m_session)) {
        ADD_FAILURE() << "the tables could not be made";
        return false;
    }
    return true;
}

Dialect ArchiveTestDatabase::dialect() const
{
    return m_dialect;
}

// The session keeps ownership: the pointer must not be used after this object's end.
qel::archive::dao::TableProvider* ArchiveTestDatabase::provider() const
{
    return m_session->tableProvider();
}

qel::db::Database* ArchiveTestDatabase::connection() const
{
    return m_session->connection();
}

// A missing id fails the test without stopping it, and the caller gets -1.
int ArchiveTestDatabase::sourceId(const QString& deviceId)
{
    const auto id = provider()->deviceSourcesTable()->ensureSourceId(deviceId);
    EXPECT_TRUE(id);
    return id ? *id : -1;
}

// "points" becomes "qel_archive.points" in PostgreSQL and stays "points" in SQLite.
std::string ArchiveTestDatabase::table(const std::string& name) const
{
    return m_dialect == Dialect::Postgres ? "qel_archive." + name : name;
}

long long ArchiveTestDatabase::rowCount(const std::string& tableName)
{
    return queryNumber("SELECT COUNT(*) FROM " + table(tableName));
}

// False both when the connection could not be locked and when the statement failed.
bool ArchiveTestDatabase::execute(const std::string& sql)
{
    const auto connection = m_session->connection();
    const auto lock = connection->lockConnection(QEL_SOURCE_LOCATION());
    return lock.isLocked() && connection->createStatement()->execute(sql);
}

long long ArchiveTestDatabase::queryNumber(const std::string& sql)
{
    const auto connection = m_session->connection();
    const auto lock = connection->lockConnection(QEL_SOURCE_LOCATION());
    const auto result = connection->createStatement()->runSelect(sql);
    // No row at all gives -1; a COUNT(*) over an empty table still has its one row and gives 0.
    if (!result->next()) {
        return -1;
    }
    return result->getLong64(0);
}

std::unique_ptr<qel::archive::db::ArchiveDbSession> ArchiveTestDatabase::newSession(const std::string& name)
{
    return m_manager->newSession(name);
}

// The new name carries no schema, as PostgreSQL's RENAME TO takes a bare name and leaves the table
// where it is: "ALTER TABLE qel_archive.points RENAME TO points_away".
bool ArchiveTestDatabase::hideTable(const std::string& name)
{
    return execute("ALTER TABLE " + table(name) + " RENAME TO " + name + "_away");
}

bool ArchiveTestDatabase::restoreTable(const std::string& name)
{
    return execute("ALTER TABLE " + table(name + "_away") + " RENAME TO " + name);
}

// PostgreSQL loses just the named table. SQLite locks the database file as a whole: a second
// session holds an exclusive transaction, so writes to other tables are refused too and the name
// is not used.
bool ArchiveTestDatabase::refuseWrites(const std::string& tableName)
{
    if (m_dialect == Dialect::Postgres) {
        return hideTable(tableName);
    }
    m_locker = newSession("DB for the locking session");
    return m_locker && m_locker->isConnected() && lockerStatement("BEGIN EXCLUSIVE");
}

bool ArchiveTestDatabase::takeWritesAgain(const std::string& tableName)
{
    if (m_dialect == Dialect::Postgres) {
        return restoreTable(tableName);
    }
    // Rolled back before the session is dropped; false when no lock was being held.
    const bool done = m_locker && lockerStatement("ROLLBACK");
    m_locker.reset();
    return done;
}

// PostgreSQL gets triggers that raise the server's own disk-full error on insert; SQLite gets a
// limit on the size of the files this process writes. While the disk counts as full, another call
// changes nothing, not even the room.
bool ArchiveTestDatabase::fillDisk(std::size_t room)
{
    if (m_fullDisk) {
        return true;
    }
    if (m_dialect == Dialect::Postgres) {
        if (!execute("CREATE OR REPLACE FUNCTION qel_archive.disk_full() RETURNS trigger LANGUAGE plpgsql AS $$ "
                     "BEGIN RAISE EXCEPTION 'could not extend file \"base/16384/16400\": No space left on device' "
                     "USING ERRCODE = 'disk_full', HINT = 'Check free disk space.'; END $$")) {
            return false;
        }
        for (const char* name : fullDiskTables) {
            // A statement trigger fires once per INSERT, before its first row, so a batch fails as
            // a whole.
            if (!execute("CREATE TRIGGER disk_full BEFORE INSERT ON " + table(name)
                         + " FOR EACH STATEMENT EXECUTE FUNCTION qel_archive.disk_full()")) {
                return false;
            }
        }
        m_fullDisk = std::make_unique<FullDisk>();
        return true;
    }
    // The limit counts from the start of a file, so the database must already be larger than the
    // room; otherwise it could still grow and its writes succeed.
    if (room > 0) {
        const auto connection = m_session->connection();
        const auto lock = connection->lockConnection(QEL_SOURCE_LOCATION());
        const auto file = connection->createStatement()->runSelect(
            "SELECT file FROM pragma_database_list WHERE name = 'main'");
        std::error_code error;
        // On an error file_size returns the largest possible number, which passes the comparison;
        // the error code, checked after it, catches that case.
        if (!file->next() || std::filesystem::file_size(file->getString(0), error) <= room || error) {
            return false;
        }
    }
    // Handed to the member only once the limit is in force, so an early return leaves the disk
    // marked as free.
    auto full = std::make_unique<FullDisk>();
    if (getrlimit(RLIMIT_FSIZE, &full->previous) != 0) {
        return false;
    }
    rlimit stopped = full->previous;
    // Only the soft limit is lowered: a process may raise it again up to the hard limit, which
    // freeDisk() relies on.
    stopped.rlim_cur = static_cast<rlim_t>(room);
    // A write past the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets
    // the write fail with an error instead, so this must come before the limit.
    full->previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    if (setrlimit(RLIMIT_FSIZE, &stopped) != 0) {
        std::signal(SIGXFSZ, full->previousHandler);
        return false;
    }
    m_fullDisk = std::move(full);
    return true;
}

bool ArchiveTestDatabase::freeDisk()
{
    if (!m_fullDisk) {
        return true;
    }
    // Taken out of the member first, so the disk counts as free whatever the steps below return.
    const auto full = std::move(m_fullDisk);
    if (m_dialect == Dialect::Postgres) {
        bool done = true;
        for (const char* name : fullDiskTables) {
            // execute() stands before done, so the remaining triggers are dropped even after one
            // has failed.
            done = execute("DROP TRIGGER IF EXISTS disk_full ON " + table(name)) && done;
        }
        return done;
    }
    // The limit is lifted before the signal handler returns, so no write between the two can end
    // the process.
    const bool done = setrlimit(RLIMIT_FSIZE, &full->previous) == 0;
    std::signal(SIGXFSZ, full->previousHandler);
    // A console redirected to a file may have failed meanwhile; its later output must not be lost.
    std::cout.clear();
    std::cerr.clear();
    return done;
}

bool ArchiveTestDatabase::lockerStatement(const std::string& sql)
{
    const auto lock = m_locker->connection()->lockConnection(QEL_SOURCE_LOCATION());
    return lock.isLocked() && m_locker->connection()->createStatement()->execute(sql);
}

// For tests that bring their own connection instead of a manager. The connection stays the
// caller's and must outlive the provider. Only PostgreSQL is wiped first; in SQLite the tables are
// made in whatever database the connection has open. Null after a failure, which is also recorded
// in the test.
std::unique_ptr<qel::archive::dao::TableProvider> freshTableProvider(testsupport::Dialect dialect,
                                                                     qel::db::QtBaseDatabase& connection)
{
    qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
    std::unique_ptr<qel::archive::dao::TableProvider> provider;
    if (dialect == testsupport::Dialect::Postgres) {
        // Database tests run one at a time (ctest resource lock "postgres"), so the schema may go.
        if (!connection.createStatement()->execute("DROP SCHEMA IF EXISTS qel_archive CASCADE")
            || !qel::archive::dao::psql::PsqlArchiveSchema::init(connection)) {
            ADD_FAILURE() << "the archive schema could not be made anew";
            return nullptr;
        }
        provider = std::make_unique<qel::archive::dao::psql::PsqlTableProvider>(&connection);
    } else {
        provider = std::make_unique<qel::archive::dao::sqlite::SqliteTableProvider>(&connection);
    }
    if (!provider->initMetaTables() || !provider->initDataTables()) {
        ADD_FAILURE() << "the archive tables could not be made";
        return nullptr;
    }
    return provider;
}

} // namespace archive_test_database
