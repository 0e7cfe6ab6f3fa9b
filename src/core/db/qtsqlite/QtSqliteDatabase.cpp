#include "core/db/qtsqlite/QtSqliteDatabase.h"

#include "core/db/qtsqlite/QtSqliteStatement.h"
#include "core/db/qtsqlite/SqliteZones.h"

#include "core/db/qtbase/DriverHandle.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace qel::db {

namespace {

std::timed_mutex& getMutex()
{
    static std::timed_mutex g_mutex;
    return g_mutex;
}

QString getUniqueConnectionName()
{
    static std::atomic<unsigned long long> connectionNumber{0};
    return QStringLiteral("SQLITE") + QString::number(++connectionNumber);
}

} // namespace

QtSqliteDatabase::QtSqliteDatabase(const std::string& name,
                                   const zef::net::StableLinkPolicySettings& policySettings, QObject* parent)
    : QtBaseDatabase(name, policySettings, QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), getUniqueConnectionName()),
                     parent)
{
}

void QtSqliteDatabase::setupConnection(const std::string& file)
{
    qtDatabase().setDatabaseName(QString::fromStdString(file));
}

std::string QtSqliteDatabase::databaseError() const
{
    return "Can't open SQLite db: " + strings::toUtf8(qtDatabase().databaseName())
        + " error: " + openErrorText();
}

LockDatabase QtSqliteDatabase::lockConnection(const qelcore::SourceLocation& location)
{
    if (givenUp()) {
        return LockDatabase(getMutex(), connectionName(), LockDatabase::Refused{}, location);
    }
    return LockDatabase(getMutex(), connectionName(), true, location);
}

LockDatabase QtSqliteDatabase::lockConnectionWithoutTimeout(const qelcore::SourceLocation& location)
{
    if (givenUp()) {
        return LockDatabase(getMutex(), connectionName(), LockDatabase::Refused{}, location);
    }
    return LockDatabase(getMutex(), connectionName(), false, location);
}

std::unique_ptr<SqlStatement> QtSqliteDatabase::createStatement()
{
    return watchStatement(makeStatement());
}

std::string QtSqliteDatabase::currentUser() const
{
    return {};
}

bool QtSqliteDatabase::outsideTransaction()
{
    sqlite3* connection = openDriverHandle<sqlite3>(qtDatabase().driver(), "sqlite3*");
    // Autocommit mode is the state outside a transaction.
    return connection != nullptr && sqlite3_get_autocommit(connection) != 0;
}

void QtSqliteDatabase::connectionOpened()
{
    // Functions are per connection, like the foreign keys: registered after every open, reopen included.
    sqlite3* connection = openDriverHandle<sqlite3>(qtDatabase().driver(), "sqlite3*");
    if (connection == nullptr || !sqlite_zones::registerFunctions(connection)) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
            << "SQLite connection '" << connectionName() << "': function " << sqlite_zones::functionName
            << " not registered, a track search in geo zones fails";
    }
}

std::vector<std::string> QtSqliteDatabase::openingScripts() const
{
    return {"PRAGMA foreign_keys = ON"};
}

std::unique_ptr<QtBaseStatement> QtSqliteDatabase::makeStatement()
{
    return std::make_unique<QtSqliteStatement>(qtDatabase(), connectionName());
}

} // namespace qel::db
