#include "core/db/qtsqlite/QtSqliteDatabase.h"

#include "core/db/qtsqlite/QtSqliteStatement.h"
#include "core/db/qtsqlite/SqliteZones.h"

#include "core/db/qtbase/DriverHandle.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

namespace qel::db {

namespace {

std::timed_mutex& getMutex()
{
    static std::timed_mutex g_mutex;
    return g_mutex;
}

// Another client's lock of the file is waited for as Qt's driver waits (its busy time-out), or until the thread's
// WaitBound, whichever comes first; the pauses grow as SQLite's own handler's do.
// When a statement of the process last waited for another client's lock of the file (steady clock, ms).
std::atomic<long long> lastBusyMs{std::numeric_limits<long long>::min() / 2};

long long steadyMs(std::chrono::steady_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

int waitWhileBusy(void*, int tries)
{
    thread_local std::chrono::steady_clock::time_point waitStart;
    const auto now = std::chrono::steady_clock::now();
    lastBusyMs.store(steadyMs(now));
    if (tries == 0) {
        waitStart = now;
    }
    auto until = waitStart + QtSqliteDatabase::busyTimeout;
    if (const auto bound = WaitBound::deadline()) {
        until = std::min(until, *bound);
    }
    if (now >= until) {
        return 0;
    }
    static constexpr int pausesMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int lastPause = static_cast<int>(sizeof(pausesMs) / sizeof(pausesMs[0])) - 1;
    const auto pause = std::chrono::milliseconds(pausesMs[std::min(tries, lastPause)]);
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, until - now));
    return 1;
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
    // Every SQLite connection shares the lock: a holder that waits for another client's lock of the file
    // holds up everyone.
    return LockDatabase(getMutex(), connectionName(), true, location, [this]() -> std::string {
        constexpr long long recentMs = 1000;
        if (!isConnected()) {
            return "the database is not connected";
        }
        if (steadyMs(std::chrono::steady_clock::now()) - lastBusyMs.load() < recentMs) {
            return "database is locked by another client";
        }
        return {};
    });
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
    if (connection != nullptr) {
        sqlite3_busy_handler(connection, &waitWhileBusy, nullptr);
    }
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
