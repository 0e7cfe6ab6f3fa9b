#pragma once

#include "core/db/qtbase/QtBaseDatabase.h"

#include <mutex>

struct pg_cancel;

namespace qel::db {

// PostgreSQL connection ("QPSQL", registered as "QPSQL<n>") with a connection lock of its own.
// Its session time zone is UTC, so that NOW() and TIMESTAMP columns agree with the bound UTC values.
class QtPsqlDatabase : public QtBaseDatabase
{
    Q_OBJECT
public:
    QtPsqlDatabase(const std::string& name, const zef::net::StableLinkPolicySettings& policySettings,
                   QObject* parent);
    ~QtPsqlDatabase() override;

    // Texts in UTF-8; called once, before the connection is switched online.
    void setupConnection(const std::string& host, const std::string& databaseName, const std::string& user,
                         const std::string& password, int port);

    // Never holds the password.
    std::string databaseError() const override;
    LockDatabase lockConnection(const qelcore::SourceLocation& location) override;
    LockDatabase lockConnectionWithoutTimeout(const qelcore::SourceLocation& location) override;
    std::unique_ptr<SqlStatement> createStatement() override;
    // The user given to setupConnection; empty before.
    std::string currentUser() const override;

protected:
    bool outsideTransaction() override;
    std::vector<std::string> openingScripts() const override;
    // The server's notices (NOTICE, WARNING of a statement) go into the log at DEBUG, one line each, instead of
    // libpq's default of the process's standard error.
    void connectionOpened() override;
    // A cancel request for the connection's server session, as the client library sends it.
    void cancelRunning() override;
    std::unique_ptr<QtBaseStatement> makeStatement() override;

private:
    std::string m_user;
    std::timed_mutex m_mutex;
    std::mutex m_cancelMutex;
    // Of the latest open; null before.
    pg_cancel* m_cancel = nullptr;
};

} // namespace qel::db
