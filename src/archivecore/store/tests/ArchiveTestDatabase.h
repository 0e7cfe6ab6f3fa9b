#pragma once

#include "archivecore/dao/TableProvider.h"
#include "core/db/qtbase/QtBaseDatabase.h"
#include "testsupport/DialectDatabase.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace archive_test_database {

// A fresh archive of one dialect for the stores' and collectors' tests: a real SQLite file, or the private
// PostgreSQL server's test database with its schema made anew; every table and view created by a table
// provider over one connection.
class ArchiveTestDatabase
{
public:
    explicit ArchiveTestDatabase(testsupport::Dialect dialect);
    ~ArchiveTestDatabase();

    // False (with a test failure) when the database could not be prepared.
    bool open();

    testsupport::Dialect dialect() const;
    qel::archive::dao::TableProvider* provider() const;
    // The id of a source row, made when missing.
    int sourceId(const QString& deviceId);

    // The table's name as the dialect writes it in SQL.
    std::string table(const std::string& name) const;
    long long rowCount(const std::string& tableName);
    // Runs one statement under the connection lock; true when it ran.
    bool execute(const std::string& sql);
    // A single number of a query; -1 without a row.
    long long queryNumber(const std::string& sql);

    // Renames a table away and back: while it is away every write to it fails, as with a database that is
    // not there; nothing else changes.
    bool hideTable(const std::string& name);
    bool restoreTable(const std::string& name);

private:
    testsupport::Dialect m_dialect;
    std::optional<testsupport::DialectDatabase> m_database;
    std::unique_ptr<qel::db::QtBaseDatabase> m_connection;
    std::unique_ptr<qel::archive::dao::TableProvider> m_provider;
};

} // namespace archive_test_database
