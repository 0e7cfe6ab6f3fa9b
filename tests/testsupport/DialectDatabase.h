#pragma once

#include "core/db/qtbase/QtBaseDatabase.h"
#include "testsupport/TestDatabase.h"
#include "zef.net/StableLinkPolicySettings.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

namespace testsupport {

// The SQL dialects every database test runs on.
enum class Dialect
{
    Sqlite,
    Postgres
};

// "Sqlite" or "Postgres".
const char* toString(Dialect dialect);
std::ostream& operator<<(std::ostream& stream, Dialect dialect);
// For the names of tests parametrised by dialect.
std::string dialectName(const ::testing::TestParamInfo<Dialect>& info);

inline auto bothDialects()
{
    return ::testing::Values(Dialect::Sqlite, Dialect::Postgres);
}

// Connections to a fresh database of one dialect: a real SQLite file in a temporary folder of its own, or
// the test database of the private PostgreSQL server (QEL_TEST_PG_*; check QEL_REQUIRE_DIALECT first).
// Nothing is shared between two objects but the PostgreSQL database itself, which the tests empty.
class DialectDatabase
{
public:
    explicit DialectDatabase(Dialect dialect);

    Dialect dialect() const;
    // A connection to the database, configured, not opened.
    std::unique_ptr<qel::db::QtBaseDatabase> create(const std::string& name,
                                                    const zef::net::StableLinkPolicySettings& policy) const;
    // The same, opened at once (syncConnect); null, with the reason as a test failure, when it did not open.
    std::unique_ptr<qel::db::QtBaseDatabase> open(const std::string& name,
                                                  const zef::net::StableLinkPolicySettings& policy) const;
    // A connection whose parameters never open: a file in a missing folder, or a database that does not exist.
    std::unique_ptr<qel::db::QtBaseDatabase> createUnopenable(const std::string& name,
                                                              const zef::net::StableLinkPolicySettings& policy) const;
    // The SQLite database file.
    std::string sqliteFile() const;

private:
    Dialect m_dialect;
    QTemporaryDir m_folder;
};

} // namespace testsupport

// Skips a PostgreSQL case when no test server is configured (fails under CI).
#define QEL_REQUIRE_DIALECT(dialect)                             \
    do {                                                         \
        if ((dialect) == ::testsupport::Dialect::Postgres) {     \
            QEL_REQUIRE_POSTGRES();                              \
        }                                                        \
    } while (false)
