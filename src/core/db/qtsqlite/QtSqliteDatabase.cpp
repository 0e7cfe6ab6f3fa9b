#include "core/db/qtsqlite/QtSqliteDatabase.h"

#include "core/db/qtsqlite/QtSqliteStatement.h"
#include "core/db/qtsqlite/SqliteZones.h"

#include "core/db/qtbase/DriverHandle.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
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

// The file of a database name, or nothing for an in-memory database or a URI.
std::optional<std::string> databaseFile(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(":memory:") || name.startsWith(QLatin1String("file:"))) {
        return std::nullopt;
    }
    return strings::toUtf8(name);
}

// The system's reason why the file cannot be opened for reading and writing, or created in its folder
// ("No such file or directory", "Permission denied"); empty when it could. SQLite's own text says only "unable to
// open database file".
std::string systemReason(const std::string& file)
{
    if (::access(file.c_str(), F_OK) == 0) {
        return ::access(file.c_str(), R_OK | W_OK) == 0 ? std::string() : std::strerror(errno);
    }
    if (errno != ENOENT) {
        return std::strerror(errno);
    }
    const std::string::size_type slash = file.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : file.substr(0, std::max<std::size_t>(slash, 1));
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : std::strerror(errno);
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
    std::string error = "Can't open SQLite db: " + strings::toUtf8(qtDatabase().databaseName()) + " error: " + openErrorText();
    if (const auto file = databaseFile(qtDatabase().databaseName())) {
        if (const std::string reason = systemReason(*file); !reason.empty()) {
            error += ": " + reason;
        }
    }
    return error;
}

std::string QtSqliteDatabase::openedConnectionFault() const
{
    const auto file = databaseFile(qtDatabase().databaseName());
    if (!file) {
        return {};
    }
    // An empty file is a new database; any other begins with SQLite's header. Read without a lock of the
    // database: another process may hold one.
    std::ifstream in(*file, std::ios::binary);
    char header[16] = {};
    in.read(header, sizeof(header));
    const std::streamsize read = in.gcount();
    static const char magic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
    if (read == 0 || (read == static_cast<std::streamsize>(sizeof(header)) && std::memcmp(header, magic, sizeof(magic)) == 0)) {
        return {};
    }
    return sqlite3_errstr(SQLITE_NOTADB);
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
