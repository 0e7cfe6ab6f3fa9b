#pragma once

#include "core/db/qtbase/QtBaseDatabase.h"

#include <chrono>

namespace qel::db {

// SQLite connection ("QSQLITE", registered as "SQLITE<n>"). Every SQLite connection of the process
// shares one connection lock.
class QtSqliteDatabase : public QtBaseDatabase
{
    Q_OBJECT
public:
    // How long a statement waits for another client's lock of the file, as Qt's driver does by default; a thread's
    // WaitBound shortens it.
    static constexpr std::chrono::milliseconds busyTimeout{5000};

    QtSqliteDatabase(const std::string& name, const zef::net::StableLinkPolicySettings& policySettings,
                     QObject* parent);

    // The database file (UTF-8 path); called once, before the connection is switched online.
    void setupConnection(const std::string& file);

    std::string databaseError() const override;
    LockDatabase lockConnection(const qelcore::SourceLocation& location) override;
    LockDatabase lockConnectionWithoutTimeout(const qelcore::SourceLocation& location) override;
    std::unique_ptr<SqlStatement> createStatement() override;
    // Always empty.
    std::string currentUser() const override;

protected:
    bool outsideTransaction() override;
    // Registers the SQL functions of the archive's searches (SqliteZones.h).
    void connectionOpened() override;
    // A file that holds something else than a database: SQLite opens it and fails only at the first statement.
    std::string openedConnectionFault() const override;
    // Foreign keys are per connection in SQLite: switched on after every open, reopen included.
    std::vector<std::string> openingScripts() const override;
    std::unique_ptr<QtBaseStatement> makeStatement() override;
};

} // namespace qel::db
