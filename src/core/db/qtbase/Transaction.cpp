/*
 * Begins a transaction on construction and ends it through commit() or the destructor.
 */
#include "core/db/qtbase/Transaction.h"

#include "core/db/qtbase/Database.h"

namespace qel::db {

Transaction::Transaction(gsl::not_null<Database*> database)
    : m_database(database)
{
    m_database->beginTransaction();
}

Transaction::~Transaction()
{
    if (!m_committed) {
        m_database->rollbackTransaction();
    }
}

bool Transaction::commit()
{
    if (!m_committed) {
        // Marks the attempt, not its success, so the destructor leaves a failed commit alone.
        m_committed = true;
        m_commitResult = m_database->commitTransaction();
    }
    return m_commitResult;
}

} // namespace qel::db
