/*
 * Builds the two SQLite pieces of an archive session from the loaded settings: a Qt SQLite
 * connection named after the session, and the table provider that works on it. The policy settings
 * come from the base class, and the file path from the settings' SQLite part.
 */
#include "archivecore/db/SqliteArchiveDbSession.h"

#include "archivecore/dao/sqlite/SqliteTableProvider.h"
#include "archivecore/db/DbSettingsStorage.h"
#include "core/db/qtsqlite/QtSqliteDatabase.h"
#include "log/Logger.h"

using appkit::logger::SeverityLevel;

namespace qel::archive::db {

SqliteArchiveDbSession::SqliteArchiveDbSession(gsl::not_null<QThread*> databaseThread, const std::string& name)
    : BaseArchiveDbSession(databaseThread, name)
{
}

std::unique_ptr<qel::db::QtBaseDatabase> SqliteArchiveDbSession::makeConnection(const DbSettings& settings) const
{
    // Without a SQLite part there is no path to open, so null is returned before any connection
    // object exists.
    if (!settings.sqlite) {
        APPKIT_LOG(SeverityLevel::ERROR) << "DB session '" << name()
                                         << "': no connection, the database settings have no part for driver '"
                                         << DriverKind::toString(DriverKind::Sqlite) << "'";
        return nullptr;
    }
    auto connection = std::make_unique<qel::db::QtSqliteDatabase>(name(), createPolicySettings(), nullptr);
    connection->setupConnection(sqliteFilePath(*settings.sqlite));
    return connection;
}

std::unique_ptr<qel::archive::dao::TableProvider> SqliteArchiveDbSession::makeTableProvider(
    qel::db::Database& database) const
{
    // The provider gets the address of the caller's database, which must outlive its use there.
    return std::make_unique<qel::archive::dao::sqlite::SqliteTableProvider>(&database);
}

} // namespace qel::archive::db
