/*
 * Gives the database tests their connection policies, tables and scoped helpers. Databases builds
 * or opens a connection for one dialect, and the fixture keeps both for the length of a test.
 * LockHolder occupies a connection's lock from a second thread, while waitUntil keeps the calling
 * thread's Qt events running. ShortLockWait and LocalTimeZone change state that other code in the
 * process shares and reset it in their destructors, so their scope has to cover the code under
 * test.
 */
#include "core/db/qtbase/tests/DbTestKit.h"

#include <QEventLoop>
#include <QTimer>

#include <ctime>

namespace qel::db::testing {

zef::net::StableLinkPolicySettings databasePolicy()
{
    zef::net::StableLinkPolicySettings settings;
    settings.connectingDelay = std::chrono::milliseconds(1000);
    settings.connectingTimeout = std::chrono::milliseconds(10000);
    settings.respondingTimeout = std::chrono::milliseconds(2000);
    settings.notRespondingAction = zef::net::StableLinkNotRespondingAction::Reconnect;
    return settings;
}

zef::net::StableLinkPolicySettings fastRetryPolicy()
{
    auto settings = databasePolicy();
    settings.connectingDelay = std::chrono::milliseconds(100);
    return settings;
}

std::unique_ptr<QtBaseDatabase> Databases::create(const std::string& name,
                                                  const zef::net::StableLinkPolicySettings& policy) const
{
    return DialectDatabase::create(name, policy);
}

std::unique_ptr<QtBaseDatabase> Databases::open(const std::string& name) const
{
    return DialectDatabase::open(name, fastRetryPolicy());
}

std::string Databases::createTable(const std::string& nameAndColumns) const
{
    return (dialect() == Dialect::Postgres ? "CREATE TEMP TABLE " : "CREATE TABLE ") + nameAndColumns;
}

std::string Databases::createValuesTable() const
{
    if (dialect() == Dialect::Postgres) {
        return createTable("bound_values (i INTEGER, l BIGINT, d DOUBLE PRECISION, t TEXT, b BYTEA, "
                           "ts TIMESTAMP, dt DATE)");
    }
    return createTable("bound_values (i INTEGER, l INTEGER, d REAL, t TEXT, b BLOB, ts DATETIME, dt DATE)");
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    if (condition()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    QTimer deadline;
    bool reached = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            reached = true;
            loop.quit();
        }
    });
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.setSingleShot(true);
    poll.start(10);
    deadline.start(static_cast<int>(timeout.count()));
    loop.exec();
    // The condition may come true between the last 10 ms poll and the deadline, so it is asked
    // once more before the wait counts as failed.
    return reached || condition();
}

LockHolder::LockHolder(Database& database)
{
    std::promise<bool> locked;
    auto lockedFuture = locked.get_future();
    auto releaseFuture = m_release.get_future();
    // The promise moves into the thread: it must outlive set_value, which may still run after get() returned.
    m_thread = std::thread([&database, locked = std::move(locked), releaseFuture = std::move(releaseFuture)]() mutable {
        const auto lock = database.lockConnection(QEL_SOURCE_LOCATION());
        locked.set_value(lock.isLocked());
        // Keeps the lock in scope until release() sets the promise; the lock goes as the lambda
        // returns.
        releaseFuture.wait();
    });
    // Blocks until the thread's attempt has ended, so isLocked() is settled once the constructor
    // returns, with false when the lock was not obtained.
    m_locked = lockedFuture.get();
}

LockHolder::~LockHolder()
{
    release();
}

bool LockHolder::isLocked() const
{
    return m_locked;
}

void LockHolder::release()
{
    // The destructor calls this again after an explicit release; a second set_value() or join()
    // would throw.
    if (!m_released) {
        m_released = true;
        m_release.set_value();
        m_thread.join();
    }
}

ShortLockWait::ShortLockWait(std::chrono::milliseconds wait)
{
    LockDatabase::setWaitTimeoutForTesting(wait);
}

ShortLockWait::~ShortLockWait()
{
    // Goes back to the default, not to the value found at construction, so an inner object would
    // also end an outer one's shortened wait.
    LockDatabase::setWaitTimeoutForTesting(LockDatabase::defaultWaitTimeout);
}

// An unset TZ and an empty one both read as an empty array, so the flag is kept to tell them apart
// on restoring.
LocalTimeZone::LocalTimeZone(const char* zone)
    : m_previous(qgetenv("TZ"))
    , m_hadPrevious(qEnvironmentVariableIsSet("TZ"))
{
    qputenv("TZ", zone);
    tzset();
}

LocalTimeZone::~LocalTimeZone()
{
    if (m_hadPrevious) {
        qputenv("TZ", m_previous);
    } else {
        qunsetenv("TZ");
    }
    tzset();
}

void OpenDatabaseTest::SetUp()
{
    QEL_REQUIRE_DIALECT(dialect());
    m_databases.emplace(dialect());
    m_database = m_databases->open(name);
    ASSERT_TRUE(m_database) << "the test database did not open";
}

void OpenDatabaseTest::TearDown()
{
    // The connection goes before the Databases object that opened it.
    m_database.reset();
    m_databases.reset();
}

} // namespace qel::db::testing
