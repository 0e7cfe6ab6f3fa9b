#pragma once

#include "core/db/qtbase/QtBaseStatement.h"
#include "core/db/qtbase/StableDatabase.h"

#include "zef.net/StableLinkPolicySettings.h"

#include <QObject>
#include <QSqlDatabase>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zef::net {
class StableLinkController;
}

namespace qel::db {


// A connection over a Qt SQL connection that a link controller keeps open. Opening, closing and the
// state check run on the object's thread (the database thread); SQL and transactions run on the
// callers' threads under the connection lock. The dialects add the driver, the parameters, the lock's
// mutex, the statements and the text of an opening error.
class QtBaseDatabase : public QObject, public StableDatabase
{
    Q_OBJECT
public:
    // How often the state is checked.
    static constexpr std::chrono::milliseconds checkInterval{1000};
    // How often an open connection is asked for a sign of life from the server: a connection whose
    // server went away still reads as open until it is used.
    static constexpr std::chrono::milliseconds probeInterval{3000};
    // While the database is away, how often the connection says so again (with the count of failed opens): the
    // loss is logged once, then at most once in this interval, and the return once.
    static constexpr std::chrono::milliseconds outageReportInterval{60000};
    // Tests only: shortens the interval for every connection in the process from now on.
    static void setOutageReportIntervalForTesting(std::chrono::milliseconds interval);

    // Closes the Qt connection and removes its registered name. No thread may hold or wait for
    // the connection's lock, and no statement of it may be alive.
    ~QtBaseDatabase() override;

    void switchToOnline() override;
    void switchToOffline() override;
    zef::net::StableLinkState linkState() const override;
    zef::net::StableLinkSignals* linkSignals() const override;

    const std::string& connectionName() const override;
    // The state the last open, close or state check left; it never touches the driver, so any thread
    // may ask while the database thread is closing the connection.
    bool isConnected() const override;
    bool beginTransaction() override;
    bool commitTransaction() override;
    bool rollbackTransaction() override;
    bool insideTransaction() override;
    void giveUp() override;

    // Why the Qt connection did not open, with the driver's text of the last failed open.
    virtual std::string databaseError() const = 0;

    // Opens at once on the calling thread, without the lock, the log or a signal.
    bool syncConnect();

    // The name under which the Qt connection is registered (QSqlDatabase::database).
    QString qtConnectionName() const;

    // Run by the link controller's requests and the state-check timer, on the object's thread.
    // Opens under the lock (waiting), then emits databaseOpened or databaseInterrupted.
    void openDatabase();
    // Closes under the lock (waiting), then emits databaseClosed; without the lock nothing changes.
    void closeDatabase();
    // Never waits: a busy connection is alive; an open one is probed every probeInterval.
    void checkDatabaseState();

signals:
    void databaseOpened();
    void databaseClosed();
    void databaseInterrupted();
    void databaseResponded();

protected:
    QtBaseDatabase(const std::string& name, const zef::net::StableLinkPolicySettings& policySettings,
                   const QSqlDatabase& database, QObject* parent);

    const QSqlDatabase& qtDatabase() const;
    QSqlDatabase& qtDatabase();
    // After giveUp(): the dialects' locks are refused.
    bool givenUp() const;
    // Asks the server to end the statement running now, from any thread; nothing where the dialect cannot.
    virtual void cancelRunning();
    // The driver's error text of the last failed open, taken while that open held the connection;
    // empty before any. The connection's own lastError() belongs to whoever holds the lock now.
    std::string openErrorText() const;

    // The connection is open and known to be outside any transaction. A failed commit on PostgreSQL, and on
    // SQLite a failed commit or write on a full disk or an I/O error, ends the transaction in the connection
    // itself; a rollback then has nothing to do. Asked under the lock.
    virtual bool outsideTransaction() = 0;

    // Statements run right after every successful open (session settings the connection must keep).
    virtual std::vector<std::string> openingScripts() const = 0;
    // Right after every successful open, before the opening scripts, under the lock: the driver's own handle
    // may be set up here.
    virtual void connectionOpened();
    // Right after connectionOpened: why the opened connection cannot be used (a file that is no database),
    // which fails the open with that text; empty when it can.
    virtual std::string openedConnectionFault() const;

    // A new statement of the dialect on this connection, not yet watched.
    virtual std::unique_ptr<QtBaseStatement> makeStatement() = 0;
    // The statement reports a lost connection as soon as it sees one; createStatement hands out only these.
    std::unique_ptr<SqlStatement> watchStatement(std::unique_ptr<QtBaseStatement> statement);

private:
    void setupLinkController();
    void setupCheckDatabaseStateTimer(std::chrono::milliseconds interval);
    bool openQtDatabase();
    void closeQtDatabase();
    void setOpenError(const std::string& text);
    bool probeServer();
    // The loss is named by the probe's failure, else by the failed statement's text when one is given.
    void reportInterrupted(const std::string& statementFailure = std::string());
    // Why the connection is not open now: what ended it, then each failed open's error; empty once open.
    std::string closedReason() const;
    // The driver's text of a failed transaction step; Qt's drivers give none for a connection that is not open.
    std::string stepError() const;
    // A transaction step failed: reported to the thread's watch and quiet scope; its text.
    std::string stepFailed();
    void checkStepConnection(bool wasOpen, const std::string& error);
    // A statement or a step met the loss of the connection.
    void connectionLost(const std::string& reason);
    void forwardInterrupted();
    // The outage's records: its start once (true when this call is it), then the failed opens counted.
    bool noteLoss();
    void reportFailedOpen();
    void reportOpened();

    QSqlDatabase m_database;
    zef::net::StableLinkController* m_linkController;
    std::string m_name;
    // Touched only on the object's thread, under the lock.
    std::chrono::steady_clock::time_point m_lastProbe;
    // Why the last probe failed, for the interruption's record; under m_openErrorMutex.
    std::string m_probeFailure;
    // Successful opens so far; an interruption reported before the latest open is stale.
    std::atomic<unsigned long long> m_opens{0};
    // Whether the Qt connection is open; written where the connection is opened, closed or checked.
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_givenUp{false};
    mutable std::mutex m_openErrorMutex;
    std::string m_openError;
    // Under m_openErrorMutex; see closedReason.
    std::string m_closedReason;
    // Interruptions come from the statements' threads too.
    std::mutex m_outageMutex;
    bool m_unavailable = false;
    unsigned long long m_failedOpens = 0;
    unsigned long long m_failedOpensReported = 0;
    std::chrono::steady_clock::time_point m_outageStart;
    std::chrono::steady_clock::time_point m_lastOutageReport;
};

} // namespace qel::db
