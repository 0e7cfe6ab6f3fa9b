/*
 * Brings the database schema up to the newest numbered update found on disk. updateDb lists the
 * update folders, compares the highest number with the stored version, and runs the folders above
 * it in ascending order, each in one transaction together with its version number. A folder may
 * hold a subfolder for the driver with numbered SQL scripts, listed by the same loadVersions. The
 * version row is written by a table class that handles its own transactions, so
 * JoinedTransactionDatabase lets that write join the one already open.
 */
#include "archivecore/db/ArchiveDbUpdater.h"

#include "archivecore/dao/VersionTable.h"
#include "archivecore/dao/psql/PsqlVersionTable.h"
#include "archivecore/dao/sqlite/SqliteVersionTable.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LogText.h"
#include "core/db/qtbase/SqlStatement.h"
#include "log/Logger.h"

#include <fstream>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

using appkit::logger::SeverityLevel;

namespace qel::archive::db {

namespace archive_db_updater {
namespace {

// A connection for a table whose write is to join the updater's open transaction: its begin and commit
// join that transaction, and its rollback marks it failed, to be rolled back by the updater.
class JoinedTransactionDatabase final : public qel::db::Database
{
public:
    explicit JoinedTransactionDatabase(gsl::not_null<qel::db::Database*> database)
        : m_database(database)
    {
    }

    qel::db::LockDatabase lockConnection(const qelcore::SourceLocation& location) override
    {
        return m_database->lockConnection(location);
    }
    qel::db::LockDatabase lockConnectionWithoutTimeout(const qelcore::SourceLocation& location) override
    {
        return m_database->lockConnectionWithoutTimeout(location);
    }
    const std::string& connectionName() const override
    {
        return m_database->connectionName();
    }
    bool isConnected() const override
    {
        return m_database->isConnected();
    }
    std::unique_ptr<qel::db::SqlStatement> createStatement() override
    {
        return m_database->createStatement();
    }
    // Begins nothing: the updater's transaction is already open. After a rollback it refuses, so
    // that the table doesn't go on writing.
    bool beginTransaction() override
    {
        return !m_failed;
    }
    bool commitTransaction() override
    {
        return !m_failed;
    }
    bool rollbackTransaction() override
    {
        // The scripts' work is in the same transaction, so the real rollback is left to the
        // updater. The flag stays set for the life of the object, which is why each version update
        // makes a new one.
        m_failed = true;
        return true;
    }
    bool insideTransaction() override
    {
        return !m_failed && m_database->insideTransaction();
    }
    std::string currentUser() const override
    {
        return m_database->currentUser();
    }

    bool failed() const
    {
        return m_failed;
    }

private:
    gsl::not_null<qel::db::Database*> m_database;
    bool m_failed = false;
};

std::unique_ptr<qel::archive::dao::VersionTable> makeVersionTable(qel::archive::DriverKind::Enum driver,
                                                                  gsl::not_null<qel::db::Database*> database)
{
    if (driver == qel::archive::DriverKind::Postgres) {
        return std::make_unique<qel::archive::dao::psql::PsqlVersionTable>(database);
    }
    return std::make_unique<qel::archive::dao::sqlite::SqliteVersionTable>(database);
}

// Like std::stoi: leading white space, a sign, the leading digits; the rest is ignored.
std::optional<int> numberOf(const std::string& name)
{
    // "12_tracks" gives 12 and "v2" gives nothing; a number too large for int also gives nothing,
    // so such an entry is passed over.
    try {
        return std::stoi(name);
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return std::nullopt;
}

std::string quoted(const std::filesystem::path& path)
{
    std::ostringstream text;
    text << std::quoted(path.string());
    return text.str();
}

} // namespace
} // namespace archive_db_updater

// Neither pointer is owned. driver must match the dialect of database, since it picks both the
// script folder and the version table class.
ArchiveDbUpdater::ArchiveDbUpdater(qel::archive::DriverKind::Enum driver, gsl::not_null<qel::db::Database*> database,
                                   gsl::not_null<qel::archive::dao::VersionTable*> versionTable)
    : driver(driver)
    , database(database)
    , versionTable(versionTable)
{
}

// Returns true when there is nothing to do: no folder, no numbered entries, or a stored version at
// or above the newest. A database without a version gets the newest number and no scripts; with
// updates 1 to 3, it starts at 3.
bool ArchiveDbUpdater::updateDb(const std::filesystem::path& updatesFolder)
{
    std::error_code error;
    // exists also gives false on an error; that case goes on to loadVersions, which logs a listing
    // that fails.
    if (!std::filesystem::exists(updatesFolder, error) && !error) {
        APPKIT_LOG(SeverityLevel::INFO) << "No DB schema updates: no folder "
                                        << archive_db_updater::quoted(updatesFolder);
        return true;
    }
    const auto versions = loadVersions(updatesFolder);
    if (!versions) {
        return false;
    }
    const auto newest = getMaxSchemaVersion(*versions);
    if (!newest) {
        return true;
    }
    const auto stored = getDbSchemaVersion();
    if (!stored) {
        // Either no row (a new database) or a read that failed; the insert tells which, since it fails
        // where a row is stored.
        APPKIT_LOG(SeverityLevel::INFO) << "Set DB schema version " << *newest;
        if (!setVersionDbSchema(*newest)) {
            APPKIT_LOG(SeverityLevel::ERROR) << "Can't read or set DB schema version";
            return false;
        }
        return true;
    }
    APPKIT_LOG(SeverityLevel::INFO) << "Current DB schema version " << *stored;
    // A database newer than the updates on disk is left as it is.
    if (*stored >= *newest) {
        return true;
    }
    return updateDbFromVersion(*stored, *versions);
}

// Serves both levels, the version folders and the scripts inside them. nullopt means failure,
// while a folder without numbered entries gives an empty listing, which callers treat as nothing
// to run.
std::optional<ArchiveDbUpdater::Listing> ArchiveDbUpdater::loadVersions(const std::filesystem::path& folder) const
{
    Listing listing;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Can't list folder " << archive_db_updater::quoted(folder) << ": "
                                         << error.message();
        return std::nullopt;
    }
    for (const std::filesystem::directory_entry& entry : entries) {
        // The stem drops the extension, so "7.sql" and "07_more.sql" are both 7 and collide below.
        const std::string name = entry.path().stem().string();
        const auto number = archive_db_updater::numberOf(name);
        if (!number) {
            // A file that a copied tree brings along (.gitkeep, a README) is no update and no fault.
            APPKIT_LOG(SeverityLevel::DEBUG) << "Not an update, passed over: "
                                             << archive_db_updater::quoted(entry.path());
            continue;
        }
        const auto [place, added] = listing.emplace(*number, entry.path());
        if (!added) {
            // Which of the two would run depends on the file system's order: neither does.
            APPKIT_LOG(SeverityLevel::ERROR) << "Same number " << *number << " for "
                                             << archive_db_updater::quoted(place->second) << " and "
                                             << archive_db_updater::quoted(entry.path());
            return std::nullopt;
        }
    }
    return listing;
}

std::optional<int> ArchiveDbUpdater::getMaxSchemaVersion(const Listing& versions)
{
    if (versions.empty()) {
        return std::nullopt;
    }
    // The listing is ordered by number, so its last key is the highest.
    return versions.rbegin()->first;
}

std::optional<int> ArchiveDbUpdater::getDbSchemaVersion() const
{
    return versionTable->currentSchemaVersion();
}

bool ArchiveDbUpdater::setVersionDbSchema(int version)
{
    return versionTable->insertSchemaVersion(version);
}

bool ArchiveDbUpdater::updateVersionDbSchema(int version)
{
    // Locks and statements go to the real connection, but begin, commit and rollback stop at the
    // wrapper, so the number is committed together with the scripts or not at all.
    archive_db_updater::JoinedTransactionDatabase joined(database);
    const auto table = archive_db_updater::makeVersionTable(driver, &joined);
    // A rollback inside the table counts as failure whatever the call returned.
    return table->updateSchemaVersion(version) && !joined.failed();
}

bool ArchiveDbUpdater::updateDbFromVersion(int currentVersion, const Listing& versions)
{
    // Strictly above the stored version: with 2 stored and folders 1, 2, 3 and 5, it runs 3 and
    // then 5. If 5 fails, 3 stays committed with its number, and the next run resumes at 5.
    for (auto version = versions.upper_bound(currentVersion); version != versions.end(); ++version) {
        const int number = version->first;
        APPKIT_LOG(SeverityLevel::INFO) << "Updating DB schema to version " << number << " ...";
        if (!database->beginTransaction()) {
            APPKIT_LOG(SeverityLevel::ERROR) << "Error run scripts for version";
            return false;
        }
        if (!runScriptsInFolder(version->second)) {
            database->rollbackTransaction();
            APPKIT_LOG(SeverityLevel::ERROR) << "Error run scripts for version";
            return false;
        }
        if (!updateVersionDbSchema(number)) {
            database->rollbackTransaction();
            APPKIT_LOG(SeverityLevel::ERROR) << "Error update to version " << number;
            return false;
        }
        // A failed commit has been rolled back by the connection.
        if (!database->commitTransaction()) {
            APPKIT_LOG(SeverityLevel::ERROR) << "Error update to version " << number;
            return false;
        }
        APPKIT_LOG(SeverityLevel::INFO) << "Finish updating";
    }
    return true;
}

bool ArchiveDbUpdater::runScriptsInFolder(const std::filesystem::path& versionFolder)
{
    const std::filesystem::path driverFolder = versionFolder / qel::archive::DriverKind::toString(driver);
    std::error_code error;
    const bool exists = std::filesystem::exists(driverFolder, error);
    if (error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Can't read folder " << archive_db_updater::quoted(driverFolder) << ": "
                                         << error.message();
        return false;
    }
    // No folder for this driver means that the version has no scripts for it; the caller still
    // records its number.
    if (!exists) {
        return true;
    }
    const auto scripts = loadVersions(driverFolder);
    return scripts && runScripts(*scripts);
}

bool ArchiveDbUpdater::runScripts(const Listing& scripts)
{
    // By number, so script 2 runs before script 10, which an order by name would reverse.
    for (const auto& [number, path] : scripts) {
        std::error_code error;
        std::ifstream file;
        // A folder opens as a file on some systems but reads nothing.
        if (std::filesystem::is_regular_file(path, error)) {
            file.open(path);
        }
        // Also taken for a folder or a failed check, since the file was not opened then.
        if (!file.is_open()) {
            APPKIT_LOG(SeverityLevel::ERROR) << "Can't open file " << archive_db_updater::quoted(path);
            return false;
        }
        std::ostringstream content;
        content << file.rdbuf();
        const std::string sql = content.str();
        // The first failing script ends the run; the caller rolls back the scripts before it.
        if (!database->createStatement()->execute(sql)) {
            // A script spans lines: on one line, and its start only.
            APPKIT_LOG(SeverityLevel::ERROR) << "Error run script: " << qel::db::oneLineForLog(sql, 1024);
            return false;
        }
    }
    return true;
}

} // namespace qel::archive::db
