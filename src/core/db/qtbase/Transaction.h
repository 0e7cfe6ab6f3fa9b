#pragma once

#include <gsl/gsl>

namespace qel::db {

class Database;

// Scoped transaction inside a taken connection lock: rolled back at destruction unless committed.
class Transaction
{
public:
    // Begins a transaction; a failed begin is only in the connection's log.
    explicit Transaction(gsl::not_null<Database*> database);
    ~Transaction();

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Commits once and gives the commit's result; later calls do nothing and give the same result.
    // A failed commit has been rolled back by the connection and is not rolled back again.
    bool commit();

private:
    gsl::not_null<Database*> m_database;
    bool m_committed = false;
    bool m_commitResult = false;
};

} // namespace qel::db
