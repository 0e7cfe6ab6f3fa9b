#pragma once

#include <string>

namespace qel::db {
class Database;
}

namespace qel::archive::dao::psql {

// The PostgreSQL schema "qel_archive" that holds every archive table and view.
class PsqlArchiveSchema
{
public:
    PsqlArchiveSchema() = delete;

    static std::string schemaName();
    // The name qualified with the schema: "qel_archive." followed by the name.
    static std::string tableName(const std::string& name);
    // Creates the schema owned by, and granted to, the role the connection logged in as.
    // Runs without the connection lock: only during schema preparation.
    static bool init(qel::db::Database& database);
};

} // namespace qel::archive::dao::psql
