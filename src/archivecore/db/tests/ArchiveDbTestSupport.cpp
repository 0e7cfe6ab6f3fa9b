/*
 * Gives the archive database tests a working folder, a settings file, a manager and small SQL
 * helpers that hide the dialect. Set-up writes the settings before any session is made, because
 * the manager reads them once and keeps them; a test that needs other settings must rewrite the
 * file before its first session. The query helpers go through a session's connection and hold its
 * lock while they use it.
 */
#include "ArchiveDbTestSupport.h"

#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/VersionTable.h"
#include "archivecore/dao/base/BaseTableProvider.h"
#include "archivecore/db/DbSettingsStorage.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "testsupport/TestDatabase.h"

#include <fstream>

namespace qel::archive::db::tests {

// Creates missing parent folders and replaces an existing file. A failed assertion ends only this
// function; a caller that must stop has to check for it.
void writeFile(const std::filesystem::path& path, const std::string& content)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    ASSERT_TRUE(file.good()) << "cannot write " << path;
}

// The port and password arguments replace single values of the PostgreSQL test settings, for
// example the port of a relay, and are ignored for SQLite. Without test settings only the driver
// line is returned.
std::string settingsText(Dialect dialect, const std::string& sqliteFile, std::optional<int> postgresPort,
                         std::optional<std::string> postgresPassword)
{
    if (dialect == Dialect::Sqlite) {
        return "driver: sqlite\nfile: \"" + sqliteFile + "\"\n";
    }
    const auto pg = testsupport::pgTestSettings();
    if (!pg) {
        return "driver: postgres\n";
    }
    return "driver: postgres\nhost: \"" + pg->host.toStdString() + "\"\nport: "
        + std::to_string(postgresPort.value_or(pg->port)) + "\ndb: \"" + pg->database.toStdString() + "\"\nuser: \""
        + pg->user.toStdString() + "\"\npassword: \"" + postgresPassword.value_or(pg->password.toStdString())
        + "\"\n";
}

void ArchiveDbFixture::setUpArchiveDb(Dialect testedDialect)
{
    currentDialect = testedDialect;
    QEL_REQUIRE_DIALECT(testedDialect);
    qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
    folder.emplace();
    std::filesystem::create_directories(root() / "etc");
    std::filesystem::create_directories(root() / "cache");
    writeFile(DbSettingsStorage::dbSettingsFilePath(), settingsText(testedDialect));
    // The server's data outlives a test's working folder, so the archive schema left by an earlier
    // test is removed here, before the manager exists.
    if (testedDialect == Dialect::Postgres) {
        // Database tests run one at a time (ctest resource lock "postgres").
        const testsupport::DialectDatabase database(testedDialect);
        const auto connection = database.open("DB for test clean-up", zef::net::StableLinkPolicySettings{});
        ASSERT_TRUE(connection);
        ASSERT_TRUE(connection->createStatement()->execute("DROP SCHEMA IF EXISTS qel_archive CASCADE"));
    }
    dbManager.emplace();
}

void ArchiveDbFixture::tearDownArchiveDb()
{
    // The manager goes first, so that its database thread has ended before the folder with the
    // settings and the SQLite file is given up. Resetting an empty optional does nothing, so this
    // also works after a set-up that stopped early.
    dbManager.reset();
    folder.reset();
    // The record of steps already run belongs to the process, not to the manager; left as it is,
    // it would carry over into the next test.
    qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
}

Dialect ArchiveDbFixture::dialect() const
{
    return currentDialect;
}

std::filesystem::path ArchiveDbFixture::root() const
{
    return folder->root();
}

std::filesystem::path ArchiveDbFixture::updatesFolder() const
{
    return ArchiveDbManager::getDbUpdatesFolderPath();
}

void ArchiveDbFixture::writeScript(const std::string& version, const std::string& name, const std::string& sql) const
{
    // For example, version "2" and name "1.sql" give "2/sqlite/1.sql" below the updates folder on
    // SQLite.
    writeFile(updatesFolder() / version / (dialect() == Dialect::Sqlite ? "sqlite" : "postgres") / name, sql);
}

std::string ArchiveDbFixture::table(const std::string& name) const
{
    return dialect() == Dialect::Postgres ? "qel_archive." + name : name;
}

ArchiveDbManager& ArchiveDbFixture::manager()
{
    return *dbManager;
}

std::unique_ptr<ArchiveDbSession> ArchiveDbFixture::connectedSession(const std::string& name)
{
    auto session = manager().newSession(name);
    // A non-fatal check, since a fatal one cannot be used in a function that returns a value. The
    // session is returned even when it is not connected.
    EXPECT_TRUE(session->isConnected()) << "session '" << name << "' did not connect:\n" << log.dump();
    return session;
}

// Returns the first column of the first row, or nothing when the connection cannot be locked or
// there is no row.
std::optional<long long> ArchiveDbFixture::queryNumber(ArchiveDbSession& session, const std::string& sql)
{
    const auto database = session.connection();
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return std::nullopt;
    }
    const auto result = database->createStatement()->runSelect(sql);
    if (!result->next()) {
        return std::nullopt;
    }
    return result->getLong64(0);
}

bool ArchiveDbFixture::relationExists(ArchiveDbSession& session, const std::string& name) const
{
    // The names are the tests' own constants.
    const std::string sql = dialect() == Dialect::Sqlite
        ? "SELECT COUNT(*) FROM sqlite_master WHERE name = '" + name + "'"
        : "SELECT COUNT(*) FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
          "WHERE n.nspname = 'qel_archive' AND c.relname = '"
            + name + "'";
    // A query that gives no number counts as "not there", so a false result alone does not prove
    // that the lookup worked.
    return queryNumber(session, sql).value_or(0) > 0;
}

std::optional<int> ArchiveDbFixture::storedSchemaVersion(ArchiveDbSession& session)
{
    return session.tableProvider()->versionTable()->currentSchemaVersion();
}

bool ArchiveDbFixture::execute(ArchiveDbSession& session, const std::string& sql)
{
    const auto database = session.connection();
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    // The lock is tested first, so no statement is created on a connection that could not be
    // locked.
    return lock.isLocked() && database->createStatement()->execute(sql);
}

} // namespace qel::archive::db::tests
