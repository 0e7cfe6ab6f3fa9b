/*
 * Runs the database thread, keeps the settings and makes sessions of the configured driver on that
 * thread. The settings are loaded under a mutex at first use, because sessions may be made from
 * several threads. prepareDb brings the schema up in a fixed order through a session that the
 * caller has made; a session without a connection makes it throw rather than return false.
 */
#include "archivecore/db/ArchiveDbManager.h"

#include "archivecore/dao/TableProvider.h"
#include "archivecore/db/ArchiveDbUpdater.h"
#include "archivecore/db/DbSettingsStorage.h"
#include "archivecore/db/PsqlArchiveDbSession.h"
#include "archivecore/db/SqliteArchiveDbSession.h"
#include "log/Logger.h"

using appkit::logger::SeverityLevel;

namespace qel::archive::db {

ArchiveDbManager::ArchiveDbManager()
{
    databaseThread.setObjectName("Database Thread");
    databaseThread.start(QThread::InheritPriority);
}

ArchiveDbManager::~ArchiveDbManager()
{
    // A QThread destroyed while it still runs aborts the process, so the destructor waits for the
    // end of its event loop.
    if (databaseThread.isRunning()) {
        databaseThread.quit();
        databaseThread.wait();
    }
}

void ArchiveDbManager::loadSettings()
{
    const std::lock_guard<std::mutex> lock(settingsMutex);
    loadSettingsLocked();
}

// The caller holds settingsMutex, which isn't recursive; going through loadSettings from
// ensureSettings would lock it twice.
void ArchiveDbManager::loadSettingsLocked()
{
    const std::optional<DbSettings> loaded = DbSettingsStorage().loadSettings();
    settingsUsable = loaded.has_value();
    // Without a usable file: the defaults (driver postgres, no parts), with which no session connects.
    settings = loaded.value_or(DbSettings{});
}

bool ArchiveDbManager::hasUsableSettings()
{
    // Must come before the lock below, since it takes the same mutex.
    ensureSettings();
    const std::lock_guard<std::mutex> lock(settingsMutex);
    return settingsUsable;
}

const DbSettings& ArchiveDbManager::ensureSettings()
{
    // Sessions are made on the pool's threads too (the tasks' runs): the first to come reads the file, the others
    // wait for it.
    const std::lock_guard<std::mutex> lock(settingsMutex);
    if (!settings) {
        loadSettingsLocked();
    }
    return *settings;
}

std::unique_ptr<ArchiveDbSession> ArchiveDbManager::newSession(const std::string& name)
{
    const DbSettings& current = ensureSettings();
    std::unique_ptr<ArchiveDbSession> session;
    if (current.driver == DriverKind::Sqlite) {
        session = std::make_unique<SqliteArchiveDbSession>(&databaseThread, name);
    } else {
        session = std::make_unique<PsqlArchiveDbSession>(&databaseThread, name);
    }
    session->connect(current);
    return session;
}

bool ArchiveDbManager::initMetaTables(ArchiveDbSession& session)
{
    return session.tableProvider()->initMetaTables();
}

bool ArchiveDbManager::initDataTables(ArchiveDbSession& session)
{
    return session.tableProvider()->initDataTables();
}

bool ArchiveDbManager::initViews(ArchiveDbSession& session)
{
    return session.tableProvider()->initViews();
}

std::filesystem::path ArchiveDbManager::getDbUpdatesFolderPath()
{
    // Relative to the working directory of the process, not to the executable.
    return std::filesystem::path("../share") / "resources" / "db_updates";
}

bool ArchiveDbManager::updateDb(ArchiveDbSession& session)
{
    const DbSettings& current = ensureSettings();
    ArchiveDbUpdater updater(current.driver, session.connection(), session.tableProvider()->versionTable());
    return updater.updateDb(getDbUpdatesFolderPath());
}

// Where no version is stored yet, the update step only records the newest number and runs no
// scripts, so the data tables come from the step after it. A failed step leaves the work of those
// before it in place.
bool ArchiveDbManager::prepareDb(ArchiveDbSession& session)
{
    if (!initMetaTables(session)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Database meta tables initialization error";
        return false;
    }
    if (!updateDb(session)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Database update error";
        return false;
    }
    if (!initDataTables(session)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Database data tables initialization error";
        return false;
    }
    if (!initViews(session)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Database views initialization error";
        return false;
    }
    return true;
}

QThread* ArchiveDbManager::thread()
{
    return &databaseThread;
}

} // namespace qel::archive::db
