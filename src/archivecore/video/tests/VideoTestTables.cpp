/*
 * Builds the two tables the video tests need in the chosen SQL dialect, and keeps a database
 * connection locked from a second thread. The provider only forwards to the tables it made. The
 * lock holder's two threads talk through two flags under one mutex and one condition variable.
 */
#include "VideoTestTables.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/dao/psql/PsqlDeviceSourcesTable.h"
#include "archivecore/dao/psql/PsqlHlsSegmentsTable.h"
#include "archivecore/dao/sqlite/SqliteDeviceSourcesTable.h"
#include "archivecore/dao/sqlite/SqliteHlsSegmentsTable.h"
#include "core/db/qtbase/SqlStatement.h"

#include <stdexcept>

namespace qel::archive::video::tests {

VideoTablesProvider::VideoTablesProvider(Dialect dialect, gsl::not_null<qel::db::Database*> database)
{
    if (dialect == Dialect::Sqlite) {
        sources = std::make_unique<dao::sqlite::SqliteDeviceSourcesTable>(database);
        hls = std::make_unique<dao::sqlite::SqliteHlsSegmentsTable>(database);
    } else {
        sources = std::make_unique<dao::psql::PsqlDeviceSourcesTable>(database);
        hls = std::make_unique<dao::psql::PsqlHlsSegmentsTable>(database);
    }
}

VideoTablesProvider::~VideoTablesProvider() = default;

bool VideoTablesProvider::initDataTables()
{
    // The segments table is initialised only when the sources table succeeded, because && stops at
    // the first false.
    return sources->init() && hls->init();
}

bool VideoTablesProvider::missing()
{
    throw std::logic_error("not part of this test provider");
}

LockHolder::LockHolder(qel::db::Database& database)
    : thread([this, &database] {
        // The lock lives on this thread's stack, so the connection stays locked until the lambda
        // returns, which is after released is set.
        const auto lock = database.lockConnectionWithoutTimeout(QEL_SOURCE_LOCATION());
        std::unique_lock<std::mutex> guard(mutex);
        locked = lock.isLocked();
        changed.notify_all();
        changed.wait(guard, [this] { return released; });
    })
{
    std::unique_lock<std::mutex> guard(mutex);
    // The constructor returns only once the thread has reported the lock as held, so a test can
    // rely on it from the next statement.
    changed.wait(guard, [this] { return locked; });
}

LockHolder::~LockHolder()
{
    release();
}

void LockHolder::release()
{
    {
        // Setting the flag under the mutex keeps the wake-up from falling between the thread's
        // check of released and its wait.
        std::lock_guard<std::mutex> guard(mutex);
        released = true;
    }
    changed.notify_all();
    // After the first join the thread is no longer joinable, so an explicit release() followed by
    // the destructor joins once.
    if (thread.joinable()) {
        thread.join();
    }
}

} // namespace qel::archive::video::tests
