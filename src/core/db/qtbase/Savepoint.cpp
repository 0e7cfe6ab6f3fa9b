#include "core/db/qtbase/Savepoint.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/SqlStatement.h"

namespace qel::db {

Savepoint::Savepoint(gsl::not_null<Database*> database, std::string name)
    : m_database(database)
    , m_name(std::move(name))
{
    // Outside a transaction a savepoint begins one of its own, and its release would commit it alone: after a
    // transaction the database ended itself, the parts written next would be stored while the caller, whose
    // commit then fails, takes them for lost and writes them again.
    m_set = m_database->insideTransaction() && execute("SAVEPOINT " + m_name);
}

Savepoint::~Savepoint()
{
    if (!m_set || m_released) {
        return;
    }
    // The savepoint outlives ROLLBACK TO; released, it leaves no trace in the transaction.
    if (execute("ROLLBACK TO SAVEPOINT " + m_name)) {
        execute("RELEASE SAVEPOINT " + m_name);
    }
}

bool Savepoint::isSet() const
{
    return m_set;
}

bool Savepoint::release()
{
    if (m_set && !m_released) {
        m_released = execute("RELEASE SAVEPOINT " + m_name);
    }
    return m_released;
}

bool Savepoint::execute(const std::string& sql)
{
    return m_database->createStatement()->execute(sql);
}

} // namespace qel::db
