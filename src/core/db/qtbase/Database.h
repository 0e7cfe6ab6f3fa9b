#pragma once

#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SourceLocation.h"

#include <memory>
#include <string>

namespace qel::db {

class SqlStatement;

// One database connection. Every operation follows one pattern on the calling thread: take the lock,
// give the empty result when it was not taken, else create, run and read statements, then release.
class Database
{
public:
    virtual ~Database() = default;

    // Waits at most LockDatabase::waitTimeout() (60 s).
    virtual LockDatabase lockConnection(const qelcore::SourceLocation& location) = 0;
    // Tries once and returns at once.
    virtual LockDatabase lockConnectionWithoutTimeout(const qelcore::SourceLocation& location) = 0;
    // The session's name; it names the connection in every log text of the database layer.
    virtual const std::string& connectionName() const = 0;
    // The underlying connection is open; does not take the lock.
    virtual bool isConnected() const = 0;
    // Owned by the caller, used only while the caller holds the lock.
    virtual std::unique_ptr<SqlStatement> createStatement() = 0;
    virtual bool beginTransaction() = 0;
    // A failed commit is rolled back, so that the connection is never left inside a transaction.
    virtual bool commitTransaction() = 0;
    virtual bool rollbackTransaction() = 0;
    // A transaction is open on the connection now: begun and not yet ended by a commit, a rollback or the
    // database itself (SQLite rolls a transaction back on some I/O errors). Only while the lock is held.
    virtual bool insideTransaction() = 0;
    // The login user (PostgreSQL) or the empty text (SQLite).
    virtual std::string currentUser() const = 0;
    // For a stop whose last writes ran out of time, from any thread, for good: no lock is taken any more (every
    // operation gives its empty result at once), and a statement running now is asked to end where the client
    // library can cancel one (PostgreSQL).
    virtual void giveUp() {}
};

} // namespace qel::db
