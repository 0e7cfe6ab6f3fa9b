#pragma once

#include "archivecore/dao/TableProvider.h"
#include "archivecore/db/ArchiveDbManager.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "core/db/qtbase/QtBaseDatabase.h"
#include "testsupport/DialectDatabase.h"
#include "testsupport/WorkingFolder.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace archive_test_database {

// A fresh archive of one dialect for the stores' and collectors' tests, reached as the service reaches it:
// a session of the archive database manager, configured by a settings file in a working folder of its own,
// on a real SQLite file or on the private PostgreSQL server's test database with its schema made anew.
class ArchiveTestDatabase
{
public:
    explicit ArchiveTestDatabase(testsupport::Dialect dialect);
    ~ArchiveTestDatabase();

    // False (with a test failure) when the database could not be prepared.
    bool open();

    testsupport::Dialect dialect() const;
    qel::archive::dao::TableProvider* provider() const;
    // The connection under the provider.
    qel::db::Database* connection() const;
    // The id of a source row, made when missing.
    int sourceId(const QString& deviceId);

    // The table's name as the dialect writes it in SQL.
    std::string table(const std::string& name) const;
    long long rowCount(const std::string& tableName);
    // Runs one statement under the connection lock; true when it ran.
    bool execute(const std::string& sql);
    // A single number of a query; -1 without a row.
    long long queryNumber(const std::string& sql);

    // A further session of the same manager, as another part of the service holds one.
    std::unique_ptr<qel::archive::db::ArchiveDbSession> newSession(const std::string& name);

    // Renames a table away and back: while it is away every write to it fails, as with a database that is
    // not there; nothing else changes.
    bool hideTable(const std::string& name);
    bool restoreTable(const std::string& name);

    // Another connection takes the writes to the table away and gives them back: on SQLite it holds the file's
    // write lock, so that a write waits out the busy time-out and fails; on PostgreSQL the table is hidden.
    bool refuseWrites(const std::string& tableName);
    bool takeWritesAgain(const std::string& tableName);

    // The disk under the archive is full from now on, until freeDisk (or the object's end): on SQLite no file of the
    // process may hold more than `room` bytes (RLIMIT_FSIZE, with SIGXFSZ ignored so that a write returns its error),
    // as on a full disk where not even the rollback journal can be made; false when the database file is not
    // larger than that. On PostgreSQL the server refuses every insert into the archive's data tables with its own
    // "disk_full" (53100). Reads go on.
    bool fillDisk(std::size_t room = 0);
    bool freeDisk();

private:
    bool lockerStatement(const std::string& sql);

    testsupport::Dialect m_dialect;
    std::optional<testsupport::WorkingFolder> m_folder;
    std::optional<qel::archive::db::ArchiveDbManager> m_manager;
    std::unique_ptr<qel::archive::db::ArchiveDbSession> m_session;
    // The session that holds SQLite's write lock while writes are refused.
    std::unique_ptr<qel::archive::db::ArchiveDbSession> m_locker;
    // The process's file size limit and SIGXFSZ handler while the SQLite disk is full.
    struct FullDisk;
    std::unique_ptr<FullDisk> m_fullDisk;
};

// The archive's table provider straight on one connection, with its tables made (on PostgreSQL in a schema made
// anew); null, with a test failure, when they could not be made.
std::unique_ptr<qel::archive::dao::TableProvider> freshTableProvider(testsupport::Dialect dialect,
                                                                     qel::db::QtBaseDatabase& connection);

} // namespace archive_test_database
