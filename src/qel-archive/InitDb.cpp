#include "qel-archive/InitDb.h"

#include "archivecore/db/ArchiveDbManager.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "archivecore/db/DbSettingsStorage.h"
#include "core/db/qtbase/LogText.h"
#include "log/Logger.h"

#include <string>

namespace qel::archive::server {

using appkit::logger::SeverityLevel;

namespace {

// Which database the settings name, so that an operator sees the service took the file as meant; never the
// password.
std::string databaseText(const qel::archive::db::DbSettings& settings)
{
    using qel::db::oneLineForLog;
    if (settings.driver == qel::archive::DriverKind::Sqlite && settings.sqlite) {
        return "SQLite file '" + oneLineForLog(qel::archive::db::sqliteFilePath(*settings.sqlite)) + "'";
    }
    if (settings.postgres) {
        const auto& postgres = *settings.postgres;
        return "PostgreSQL database '" + oneLineForLog(postgres.db) + "' on " + oneLineForLog(postgres.host) + ":"
            + std::to_string(postgres.port) + " as user '" + oneLineForLog(postgres.user) + "'";
    }
    return qel::archive::DriverKind::toString(settings.driver);
}

} // namespace

bool initDb(qel::archive::db::ArchiveDbManager& manager)
{
    // Its one record is written: no session of a driver the file did not name is tried.
    if (!manager.hasUsableSettings()) {
        return false;
    }
    const auto session = manager.newSession("DB for init schema");
    if (!session || !session->isConnected()) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error during connecting to database";
        return false;
    }
    if (!manager.prepareDb(*session)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error during prepare database";
        return false;
    }
    APPKIT_LOG(SeverityLevel::INFO) << "Database is ready: " << databaseText(manager.ensureSettings());
    return true;
}

} // namespace qel::archive::server
