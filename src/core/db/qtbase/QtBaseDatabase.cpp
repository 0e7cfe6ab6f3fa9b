#include "core/db/qtbase/QtBaseDatabase.h"

#include "core/db/qtbase/FailureWatch.h"
#include "core/db/qtbase/LogText.h"
#include "core/db/qtbase/QtBaseStatement.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include "zef.net/PeriodicalLinkPolicy.h"
#include "zef.net/StableLinkController.h"

#include <QSqlError>
#include <QTimer>

#include <utility>

namespace qel::db {

using appkit::logger::SeverityLevel;

namespace {

// A caller that keeps its work and logs a lasting failure itself makes the layer's records DEBUG.
SeverityLevel transactionFailureLevel()
{
    return QuietFailures::active() ? SeverityLevel::DEBUG : SeverityLevel::ERROR;
}

std::atomic<long long>& outageReportIntervalMs()
{
    static std::atomic<long long> value{QtBaseDatabase::outageReportInterval.count()};
    return value;
}

} // namespace

void QtBaseDatabase::setOutageReportIntervalForTesting(std::chrono::milliseconds interval)
{
    outageReportIntervalMs().store(interval.count());
}

QtBaseDatabase::QtBaseDatabase(const std::string& name, const zef::net::StableLinkPolicySettings& policySettings,
                               const QSqlDatabase& database, QObject* parent)
    : QObject(parent)
    , m_database(database)
    , m_linkController(new zef::net::StableLinkController(
          std::make_unique<zef::net::PeriodicalLinkPolicy>(policySettings), this))
    , m_name(name)
{
    if (policySettings.respondingTimeout && *policySettings.respondingTimeout <= checkInterval) {
        APPKIT_LOG(SeverityLevel::ERROR) << "DB check interval less than responding timeout";
    }
    // The connection logs an outage itself, once and then once a minute, not each try of the link.
    m_linkController->setTriesLoggedByOwner(true);
    setupLinkController();
    setupCheckDatabaseStateTimer(checkInterval);
}

QtBaseDatabase::~QtBaseDatabase()
{
    // Qt keeps a registered connection, and its server session, until the name is removed; some
    // connections are short-lived, so neither may outlive the object.
    const QString qtName = m_database.connectionName();
    closeQtDatabase();
    m_database = QSqlDatabase();
    QSqlDatabase::removeDatabase(qtName);
}

void QtBaseDatabase::giveUp()
{
    m_givenUp.store(true);
    cancelRunning();
}

bool QtBaseDatabase::givenUp() const
{
    return m_givenUp.load();
}

void QtBaseDatabase::cancelRunning()
{
}

void QtBaseDatabase::switchToOnline()
{
    m_linkController->switchToOnline();
}

void QtBaseDatabase::switchToOffline()
{
    m_linkController->switchToOffline();
}

zef::net::StableLinkState QtBaseDatabase::linkState() const
{
    return m_linkController->linkState();
}

zef::net::StableLinkSignals* QtBaseDatabase::linkSignals() const
{
    return m_linkController->linkSignals();
}

const std::string& QtBaseDatabase::connectionName() const
{
    return m_name;
}

bool QtBaseDatabase::isConnected() const
{
    return m_connected.load();
}

bool QtBaseDatabase::beginTransaction()
{
    APPKIT_LOG(SeverityLevel::TRACE) << "Begin transaction '" << m_name << "'";
    const bool wasOpen = m_database.isOpen();
    const bool result = m_database.transaction();
    if (!result) {
        const std::string error = stepFailed();
        APPKIT_LOG(transactionFailureLevel()) << m_name << ": Can't start transaction, error: " << error;
        checkStepConnection(wasOpen, error);
    }
    return result;
}

bool QtBaseDatabase::commitTransaction()
{
    APPKIT_LOG(SeverityLevel::TRACE) << "Commit transaction '" << m_name << "'";
    const bool wasOpen = m_database.isOpen();
    const bool result = m_database.commit();
    if (!result) {
        const std::string error = stepFailed();
        APPKIT_LOG(transactionFailureLevel()) << m_name << " : Can't commit transaction, error: " << error;
        checkStepConnection(wasOpen, error);
        // SQLite keeps a transaction whose commit failed open on some failures: end it so that the connection is
        // usable. One the connection ended itself, or a closed connection, has nothing to roll back, and its
        // rollback would only log the same failure again.
        if (m_database.isOpen() && !outsideTransaction()) {
            rollbackTransaction();
        }
    }
    return result;
}

bool QtBaseDatabase::rollbackTransaction()
{
    APPKIT_LOG(SeverityLevel::TRACE) << "Rollback transaction '" << m_name << "'";
    // The failure that ended the transaction has been logged where it happened: one record for it.
    if (outsideTransaction()) {
        APPKIT_LOG(SeverityLevel::DEBUG) << m_name << ": No transaction left to roll back";
        return true;
    }
    const bool wasOpen = m_database.isOpen();
    const bool result = m_database.rollback();
    if (!result) {
        const std::string error = stepFailed();
        APPKIT_LOG(transactionFailureLevel()) << m_name << ": Can't rollback transaction, error: " << error;
        checkStepConnection(wasOpen, error);
    }
    return result;
}

bool QtBaseDatabase::insideTransaction()
{
    // A connection whose handle is gone reports itself neither way: it holds no transaction.
    return m_database.isOpen() && !outsideTransaction();
}

bool QtBaseDatabase::syncConnect()
{
    return openQtDatabase();
}

QString QtBaseDatabase::qtConnectionName() const
{
    return m_database.connectionName();
}

const QSqlDatabase& QtBaseDatabase::qtDatabase() const
{
    return m_database;
}

QSqlDatabase& QtBaseDatabase::qtDatabase()
{
    return m_database;
}

std::string QtBaseDatabase::openErrorText() const
{
    const std::lock_guard<std::mutex> guard(m_openErrorMutex);
    return m_openError;
}

std::unique_ptr<SqlStatement> QtBaseDatabase::watchStatement(std::unique_ptr<QtBaseStatement> statement)
{
    statement->setConnectionLostHandler([this](const std::string& reason) { connectionLost(reason); });
    statement->setClosedReason([this] { return closedReason(); });
    return statement;
}

std::string QtBaseDatabase::closedReason() const
{
    const std::lock_guard<std::mutex> guard(m_openErrorMutex);
    return m_closedReason;
}

void QtBaseDatabase::connectionLost(const std::string& reason)
{
    // Not connected from the failure on, so that callers asking before the next state check try no more.
    m_connected.store(false);
    reportInterrupted(reason);
}

std::string QtBaseDatabase::stepFailed()
{
    FailureWatch::report();
    const std::string error = stepError();
    QuietFailures::noteReason(error);
    return error;
}

void QtBaseDatabase::checkStepConnection(bool wasOpen, const std::string& error)
{
    // A step that ended the driver's connection met the loss: it is told at once, with the step's text, as a
    // statement's is.
    if (wasOpen && !m_database.isOpen()) {
        connectionLost(error);
    }
}

std::string QtBaseDatabase::stepError() const
{
    const std::string error = oneLineForLog(m_database.lastError().text());
    return error.empty() && !m_database.isOpen() ? QtBaseStatement::notOpenText(closedReason()) : error;
}

void QtBaseDatabase::setupLinkController()
{
    m_linkController->setObjectName(QString::fromStdString(m_name));
    using zef::net::StableLinkController;
    connect(this, &QtBaseDatabase::databaseOpened, m_linkController, &StableLinkController::linkConnected,
            Qt::QueuedConnection);
    connect(this, &QtBaseDatabase::databaseClosed, m_linkController, &StableLinkController::linkDisconnected,
            Qt::QueuedConnection);
    // Queued like the others, but stamped when sent: see forwardInterrupted.
    connect(this, &QtBaseDatabase::databaseInterrupted, this, [this] { forwardInterrupted(); },
            Qt::DirectConnection);
    connect(this, &QtBaseDatabase::databaseResponded, m_linkController, &StableLinkController::linkResponded,
            Qt::QueuedConnection);
    connect(m_linkController, &StableLinkController::connectLink, this, [this] { openDatabase(); });
    connect(m_linkController, &StableLinkController::disconnectLink, this, [this] { closeDatabase(); });
    connect(m_linkController, &StableLinkController::abortLink, this, [this] { closeDatabase(); });
}

void QtBaseDatabase::setupCheckDatabaseStateTimer(std::chrono::milliseconds interval)
{
    auto* timer = new QTimer(this);
    timer->setInterval(static_cast<int>(interval.count()));
    connect(timer, &QTimer::timeout, this, [this] { checkDatabaseState(); });
    timer->start();
}

void QtBaseDatabase::openDatabase()
{
    const auto lock = lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        // The thread that holds the connection owns its error text too.
        setOpenError("connection lock not taken");
    } else if (openQtDatabase()) {
        ++m_opens;
        reportOpened();
        emit databaseOpened();
        return;
    }
    reportFailedOpen();
    emit databaseInterrupted();
}

void QtBaseDatabase::closeDatabase()
{
    // The link closes before each reopen too: only the close of an open connection is news.
    APPKIT_LOG(m_connected.load() ? SeverityLevel::INFO : SeverityLevel::DEBUG)
        << "Closed database '" << m_name << "'";
    const auto lock = lockConnection(QEL_SOURCE_LOCATION());
    if (lock.isLocked()) {
        closeQtDatabase();
        emit databaseClosed();
    }
}

void QtBaseDatabase::checkDatabaseState()
{
    const auto lock = lockConnectionWithoutTimeout(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        // Someone is using the connection: it is alive.
        emit databaseResponded();
        return;
    }
    bool open = m_database.isOpen();
    if (open && std::chrono::steady_clock::now() - m_lastProbe >= probeInterval) {
        open = probeServer();
    }
    // A server that went away shows only here: the driver reads as closed after a failed statement.
    m_connected.store(open);
    if (open) {
        emit databaseResponded();
    } else {
        reportInterrupted();
    }
}

bool QtBaseDatabase::openQtDatabase()
{
    // A reconnect starts from a closed connection.
    if (m_database.isOpen()) {
        closeQtDatabase();
    }
    if (!m_database.open()) {
        setOpenError(oneLineForLog(m_database.lastError().text()));
        return false;
    }
    connectionOpened();
    if (const std::string fault = openedConnectionFault(); !fault.empty()) {
        setOpenError(fault);
        closeQtDatabase();
        return false;
    }
    if (!makeStatement()->executeScripts(openingScripts())) {
        setOpenError(oneLineForLog(m_database.lastError().text()));
        closeQtDatabase();
        return false;
    }
    m_lastProbe = std::chrono::steady_clock::now();
    {
        const std::lock_guard<std::mutex> guard(m_openErrorMutex);
        m_closedReason.clear();
    }
    m_connected.store(true);
    return true;
}

void QtBaseDatabase::closeQtDatabase()
{
    // Not connected from before the driver starts to free its connection.
    m_connected.store(false);
    m_database.close();
}

void QtBaseDatabase::setOpenError(const std::string& text)
{
    const std::lock_guard<std::mutex> guard(m_openErrorMutex);
    m_openError = text;
    if (!text.empty()) {
        m_closedReason = text;
    }
}

bool QtBaseDatabase::probeServer()
{
    m_lastProbe = std::chrono::steady_clock::now();
    // A server gone is the session's outage, told once by its interruption with this reason, not also as a failed
    // statement.
    const QuietFailures quiet;
    if (makeStatement()->execute("SELECT 1")) {
        return true;
    }
    {
        const std::lock_guard<std::mutex> guard(m_openErrorMutex);
        m_probeFailure = quiet.reason();
    }
    closeQtDatabase();
    return false;
}

void QtBaseDatabase::connectionOpened()
{
}

std::string QtBaseDatabase::openedConnectionFault() const
{
    return {};
}

void QtBaseDatabase::reportInterrupted(const std::string& statementFailure)
{
    // Every check finds a lost connection closed again, each second: the loss is told once.
    std::string reason;
    {
        // Statements' threads report too.
        const std::lock_guard<std::mutex> guard(m_openErrorMutex);
        reason = std::exchange(m_probeFailure, std::string());
        if (reason.empty()) {
            reason = statementFailure;
        }
        if (!reason.empty()) {
            m_closedReason = reason;
        } else {
            reason = m_closedReason;
        }
    }
    APPKIT_LOG(noteLoss() ? SeverityLevel::INFO : SeverityLevel::DEBUG)
        << "Database connection interrupted for '" << m_name << "'" << (reason.empty() ? "" : ": " + reason);
    emit databaseInterrupted();
}

bool QtBaseDatabase::noteLoss()
{
    const std::lock_guard<std::mutex> guard(m_outageMutex);
    if (m_unavailable) {
        return false;
    }
    m_unavailable = true;
    m_failedOpens = 0;
    m_failedOpensReported = 0;
    m_outageStart = std::chrono::steady_clock::now();
    m_lastOutageReport = m_outageStart;
    return true;
}

void QtBaseDatabase::reportFailedOpen()
{
    const std::string error = databaseError();
    if (noteLoss()) {
        APPKIT_LOG(SeverityLevel::ERROR) << error;
        return;
    }
    unsigned long long tries = 0;
    {
        const std::lock_guard<std::mutex> guard(m_outageMutex);
        ++m_failedOpens;
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastOutageReport >= std::chrono::milliseconds(outageReportIntervalMs().load())) {
            tries = m_failedOpens - m_failedOpensReported;
            m_failedOpensReported = m_failedOpens;
            m_lastOutageReport = now;
        }
    }
    if (tries == 0) {
        APPKIT_LOG(SeverityLevel::DEBUG) << error;
        return;
    }
    APPKIT_LOG(SeverityLevel::WARNING) << "Database '" << m_name << "' still unavailable: " << tries
                                       << " failed opens since the last report; " << error;
}

void QtBaseDatabase::reportOpened()
{
    unsigned long long tries = 0;
    long long seconds = 0;
    bool back = false;
    {
        const std::lock_guard<std::mutex> guard(m_outageMutex);
        back = m_unavailable;
        tries = m_failedOpens;
        seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_outageStart)
                      .count();
        m_unavailable = false;
    }
    if (!back) {
        APPKIT_LOG(SeverityLevel::INFO) << "Opened database '" << m_name << "'";
        return;
    }
    APPKIT_LOG(SeverityLevel::INFO) << "Opened database '" << m_name << "' after " << seconds << " s and "
                                    << tries << " failed opens";
}

void QtBaseDatabase::forwardInterrupted()
{
    // Runs on the reporting thread. A check that found the connection closed while the controller
    // waited to reconnect is often sent in the same pass of the event loop as the reconnect itself
    // (the check and the delay are both whole seconds); delivered after that open succeeded, it
    // would fail the fresh connection and cost one more pause and reopen. Drop such a report.
    const unsigned long long opensWhenSent = m_opens.load();
    QMetaObject::invokeMethod(
        m_linkController,
        [this, opensWhenSent] {
            if (m_opens.load() == opensWhenSent) {
                emit m_linkController->linkInterrupted();
            }
        },
        Qt::QueuedConnection);
}

} // namespace qel::db
