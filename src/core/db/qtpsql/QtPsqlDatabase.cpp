/*
 * Runs one PostgreSQL connection through Qt's driver and, for notices, transaction status and
 * cancelling, through libpq on the driver's own handle. connectionOpened ties the notice handler
 * and a new cancel object to the session just opened. Two mutexes divide the work: m_mutex goes to
 * the lock objects callers hold around their statements, while m_cancelMutex guards only the
 * cancel object, so that a cancel need not wait for the connection's holder.
 */
#include "core/db/qtpsql/QtPsqlDatabase.h"

#include <algorithm>
#include <chrono>

#include "core/db/qtpsql/QtPsqlStatement.h"

#include "core/db/qtbase/DriverHandle.h"
#include "core/db/qtbase/LogText.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace qel::db {

namespace {

QString getUniqueConnectionName()
{
    // Atomic, so that objects built on different threads get different names, from QPSQL1 up.
    // addDatabase replaces a connection whose name is already in use, so a repeated name would
    // break its first user.
    static std::atomic<unsigned long long> connectionNumber{0};
    return QStringLiteral("QPSQL") + QString::number(++connectionNumber);
}

// The argument is the connection's name, which lives as long as the driver's connection.
void logNotice(void* connectionName, const char* message)
{
    // The cast must match the pointer type that connectionOpened hands to PQsetNoticeProcessor.
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG)
        << "PostgreSQL notice on '" << *static_cast<const std::string*>(connectionName)
        << "': " << oneLineForLog(std::string(message != nullptr ? message : ""));
}

} // namespace

QtPsqlDatabase::QtPsqlDatabase(const std::string& name, const zef::net::StableLinkPolicySettings& policySettings,
                               QObject* parent)
    : QtBaseDatabase(name, policySettings, QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), getUniqueConnectionName()),
                     parent)
{
}

void QtPsqlDatabase::setupConnection(const std::string& host, const std::string& databaseName,
                                     const std::string& user, const std::string& password, int port)
{
    m_user = user;
    QSqlDatabase& database = qtDatabase();
    database.setHostName(QString::fromStdString(host));
    database.setDatabaseName(QString::fromStdString(databaseName));
    database.setUserName(QString::fromStdString(user));
    database.setPassword(QString::fromStdString(password));
    database.setPort(port);
}

std::string QtPsqlDatabase::databaseError() const
{
    const QSqlDatabase& database = qtDatabase();
    return "Can't open PostgreSQL database on host: " + strings::toUtf8(database.hostName())
        + " database name: " + strings::toUtf8(database.databaseName())
        + " user: " + strings::toUtf8(database.userName())
        + " error: " + openErrorText();
}

QtPsqlDatabase::~QtPsqlDatabase()
{
    if (m_cancel != nullptr) {
        PQfreeCancel(m_cancel);
    }
}

// The lock object gets two callbacks: one returns a reason, empty while connected; the other sets
// the server's limit and returns the function that undoes it, or an empty one when there is
// nothing to undo.
LockDatabase QtPsqlDatabase::lockConnection(const qelcore::SourceLocation& location)
{
    if (givenUp()) {
        return LockDatabase(m_mutex, connectionName(), LockDatabase::Refused{}, location);
    }
    // Under a WaitBound a statement waits for a table another client holds no longer than the bound: the server's
    // lock_timeout is set for the holder and reset at the release.
    return LockDatabase(
        m_mutex, connectionName(), true, location,
        [this] { return isConnected() ? std::string() : std::string("the database is not connected"); },
                        [this]() -> std::function<void()> {
                            const auto bound = WaitBound::deadline();
                            if (!bound || !isConnected()) {
                                return {};
                            }
                            // Whole milliseconds, the unit the server assumes for a bare number.
                            // At least 1, because 0 would switch the timeout off: 2.5 s left is
                            // sent as 2500, 0.4 ms or a deadline already past as 1.
                            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                *bound - std::chrono::steady_clock::now());
                            // Watched as the holder's own statements are: a loss met here is told with its text.
                            if (!createStatement()->execute("SET lock_timeout = "
                                                            + std::to_string(std::max<long long>(1, left.count())))) {
                                return {};
                            }
                            // RESET returns to the session's default, so a lock_timeout set
                            // earlier by a plain SET does not come back.
                            return [this] { createStatement()->execute("RESET lock_timeout"); };
                        });
}

LockDatabase QtPsqlDatabase::lockConnectionWithoutTimeout(const qelcore::SourceLocation& location)
{
    if (givenUp()) {
        return LockDatabase(m_mutex, connectionName(), LockDatabase::Refused{}, location);
    }
    // No callbacks here: a WaitBound leaves the server's lock_timeout as it is.
    return LockDatabase(m_mutex, connectionName(), false, location);
}

std::unique_ptr<SqlStatement> QtPsqlDatabase::createStatement()
{
    return watchStatement(makeStatement());
}

std::string QtPsqlDatabase::currentUser() const
{
    return m_user;
}

bool QtPsqlDatabase::outsideTransaction()
{
    // libpq keeps this status on the client, so asking costs no round trip. A running command, an
    // open or failed transaction and a broken connection all give false.
    const PGconn* connection = openDriverHandle<PGconn>(qtDatabase().driver(), "PGconn*");
    return connection != nullptr && PQtransactionStatus(connection) == PQTRANS_IDLE;
}

std::vector<std::string> QtPsqlDatabase::openingScripts() const
{
    // SET lasts only as long as the session, so a reopened connection needs it again.
    return {"SET TIME ZONE 'UTC'"};
}

void QtPsqlDatabase::connectionOpened()
{
    PGconn* const connection = openDriverHandle<PGconn>(qtDatabase().driver(), "PGconn*");
    if (connection != nullptr) {
        PQsetNoticeProcessor(connection, &logNotice, const_cast<std::string*>(&connectionName()));
    }
    // Made here, while the connection is held: a cancel is sent later from another thread.
    PGcancel* const cancel = connection != nullptr ? PQgetCancel(connection) : nullptr;
    // The old object names the former session, so a cancel sent with it would miss the present
    // one. The lock keeps it from being freed while cancelRunning uses it.
    const std::lock_guard<std::mutex> lock(m_cancelMutex);
    if (m_cancel != nullptr) {
        PQfreeCancel(m_cancel);
    }
    m_cancel = cancel;
}

void QtPsqlDatabase::cancelRunning()
{
    // PQcancel uses a connection of its own, so it may run while another thread waits in a
    // statement. Taking m_mutex here would wait for the very statement to be cancelled.
    const std::lock_guard<std::mutex> lock(m_cancelMutex);
    if (m_cancel != nullptr) {
        char error[256];
        PQcancel(m_cancel, error, static_cast<int>(sizeof(error)));
    }
}

std::unique_ptr<QtBaseStatement> QtPsqlDatabase::makeStatement()
{
    return std::make_unique<QtPsqlStatement>(qtDatabase(), connectionName());
}

} // namespace qel::db
