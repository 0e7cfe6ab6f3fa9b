#pragma once

#include <gsl/gsl>

#include <string>

namespace qel::db {

class Database;

// Scoped savepoint inside a transaction of a taken connection lock: what was written after it is rolled back at
// destruction unless it was released, and the transaction goes on. So one failed part of a transaction undoes
// itself alone, also on PostgreSQL, where a failed statement otherwise spoils the rest of the transaction.
class Savepoint
{
public:
    // The name is a plain SQL identifier of the program's own, never outside text.
    Savepoint(gsl::not_null<Database*> database, std::string name);
    ~Savepoint();

    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    // The savepoint was set; when it was not (also when no transaction is open), nothing is rolled back at the
    // end.
    bool isSet() const;
    // Keeps what was written since the savepoint as part of the transaction; true when that succeeded. When it
    // did not, the destructor still rolls back to the savepoint.
    bool release();

private:
    bool execute(const std::string& sql);

    gsl::not_null<Database*> m_database;
    std::string m_name;
    bool m_set = false;
    bool m_released = false;
};

} // namespace qel::db
