/*
 * Opens or prepares connections of one SQL dialect, so that the same test body can run on SQLite
 * and on PostgreSQL. The plain path configures a connection and leaves it closed; the opening path
 * builds on it and connects at once. The SQLite connections of one object share a file in its
 * temporary folder, which goes away with the object, so the object must outlive them.
 */
#include "testsupport/DialectDatabase.h"

#include "core/db/qtpsql/QtPsqlDatabase.h"
#include "core/db/qtsqlite/QtSqliteDatabase.h"

namespace testsupport {

const char* toString(Dialect dialect)
{
    return dialect == Dialect::Sqlite ? "Sqlite" : "Postgres";
}

std::ostream& operator<<(std::ostream& stream, Dialect dialect)
{
    return stream << toString(dialect);
}

// GoogleTest allows only letters, digits and underscores in these names, so the texts of
// toString() must keep to them.
std::string dialectName(const ::testing::TestParamInfo<Dialect>& info)
{
    return toString(info.param);
}

DialectDatabase::DialectDatabase(Dialect dialect)
    : m_dialect(dialect)
{
    // An ASSERT cannot return from a constructor, so the test goes on after this failure.
    EXPECT_TRUE(m_folder.isValid()) << "no temporary folder for the SQLite file";
}

Dialect DialectDatabase::dialect() const
{
    return m_dialect;
}

std::unique_ptr<qel::db::QtBaseDatabase> DialectDatabase::create(const std::string& name,
                                                                 const zef::net::StableLinkPolicySettings& policy) const
{
    if (m_dialect == Dialect::Sqlite) {
        auto database = std::make_unique<qel::db::QtSqliteDatabase>(name, policy, nullptr);
        database->setupConnection(sqliteFile());
        return database;
    }
    auto database = std::make_unique<qel::db::QtPsqlDatabase>(name, policy, nullptr);
    // Without settings the connection comes back unconfigured, not null.
    if (const auto settings = pgTestSettings()) {
        database->setupConnection(settings->host.toStdString(), settings->database.toStdString(),
                                  settings->user.toStdString(), settings->password.toStdString(), settings->port);
    }
    return database;
}

std::unique_ptr<qel::db::QtBaseDatabase> DialectDatabase::open(const std::string& name,
                                                               const zef::net::StableLinkPolicySettings& policy) const
{
    auto database = create(name, policy);
    if (!database->syncConnect()) {
        // ADD_FAILURE does not end the test, so the caller must check for null before using the
        // result.
        ADD_FAILURE() << "cannot open " << toString(m_dialect) << " database '" << name
                      << "': " << database->databaseError();
        return nullptr;
    }
    return database;
}

std::unique_ptr<qel::db::QtBaseDatabase> DialectDatabase::createUnopenable(
    const std::string& name, const zef::net::StableLinkPolicySettings& policy) const
{
    if (m_dialect == Dialect::Sqlite) {
        auto database = std::make_unique<qel::db::QtSqliteDatabase>(name, policy, nullptr);
        // SQLite creates a missing file but not a missing folder, hence the extra level in the
        // path.
        database->setupConnection(m_folder.filePath("missing/archive.db").toStdString());
        return database;
    }
    auto database = std::make_unique<qel::db::QtPsqlDatabase>(name, policy, nullptr);
    if (const auto settings = pgTestSettings()) {
        // Host, user, password and port stay the configured ones, so that the database name is
        // what makes the connect fail.
        database->setupConnection(settings->host.toStdString(), "qel_no_such_database", settings->user.toStdString(),
                                  settings->password.toStdString(), settings->port);
    }
    return database;
}

std::string DialectDatabase::sqliteFile() const
{
    return m_folder.filePath("archive.db").toStdString();
}

} // namespace testsupport
