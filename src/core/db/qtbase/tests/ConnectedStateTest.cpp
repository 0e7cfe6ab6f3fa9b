#include "core/db/qtbase/QtBaseDatabase.h"
#include "core/db/qtbase/tests/DbTestKit.h"

#include <QSqlDatabase>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

struct pg_conn;

namespace {

// Set on the threads that stand for sessions asking from outside the database thread.
thread_local bool onReaderThread = false;
std::atomic<long long> driverReadsFromReaders{0};

using StatusFunction = int (*)(const pg_conn*);

StatusFunction libpqStatus()
{
    static const StatusFunction function = []() -> StatusFunction {
        void* library = dlopen("libpq.so.5", RTLD_LAZY | RTLD_NOLOAD);
        return library != nullptr ? reinterpret_cast<StatusFunction>(dlsym(library, "PQstatus")) : nullptr;
    }();
    return function;
}

} // namespace

// The executable exports this one, so the PostgreSQL driver's isOpen() lands here before libpq's:
// a reader thread that gets here reads a driver connection that the database thread may be freeing,
// which the sanitizer cannot see inside the uninstrumented driver.
extern "C" int PQstatus(const pg_conn* connection)
{
    if (onReaderThread) {
        ++driverReadsFromReaders;
    }
    const StatusFunction status = libpqStatus();
    // CONNECTION_BAD when libpq is not there.
    return status != nullptr ? status(connection) : 1;
}

namespace qel::db::testing {
namespace {

using namespace std::chrono_literals;

// Calls isConnected() in a loop on a thread of its own and keeps what it read last.
class Reader
{
public:
    explicit Reader(const QtBaseDatabase& database)
        : m_thread([this, &database] {
            onReaderThread = true;
            while (!m_stop.load()) {
                m_lastSeen.store(database.isConnected());
                ++m_reads;
                // Leaves room for the database thread where cores are few.
                std::this_thread::yield();
            }
        })
    {
    }

    ~Reader()
    {
        m_stop.store(true);
        m_thread.join();
    }

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    long long reads() const { return m_reads.load(); }
    bool lastSeen() const { return m_lastSeen.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_lastSeen{false};
    std::atomic<long long> m_reads{0};
    std::thread m_thread;
};

// Spins until every reader has finished two more reads, so that one of them began after the call:
// each has then seen the state the connection's thread left.
bool waitForFreshReads(const std::deque<Reader>& readers, std::chrono::milliseconds timeout)
{
    std::vector<long long> before;
    for (const auto& reader : readers) {
        before.push_back(reader.reads());
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        while (readers[i].reads() < before[i] + 2) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
    }
    return true;
}

class ConnectedState : public ::testing::TestWithParam<Dialect>
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        m_databases.emplace(GetParam());
    }

    std::optional<Databases> m_databases;
};

// Sessions ask whether their connection is up from their own threads, while the database thread
// closes and reopens it: the answer must follow every open and close, and reading it must never
// touch a driver connection that the database thread is freeing.
TEST_P(ConnectedState, ReadFromOtherThreadsWhileTheConnectionReconnects)
{
    constexpr int readerCount = 4;
    constexpr int cycles = 30;
    auto database = m_databases->create("read from threads");
    ASSERT_FALSE(database->isConnected());
    if (GetParam() == Dialect::Postgres) {
        // The stand-in sees a driver read from a reader thread, so that its count below can fail.
        onReaderThread = true;
        QSqlDatabase::database(database->qtConnectionName(), false).isOpen();
        onReaderThread = false;
        ASSERT_GT(driverReadsFromReaders.exchange(0), 0) << "libpq's PQstatus is not reached through the test";
    }

    std::deque<Reader> readers;
    for (int i = 0; i < readerCount; ++i) {
        readers.emplace_back(*database);
    }
    ASSERT_TRUE(waitForFreshReads(readers, 5s));

    for (int cycle = 0; cycle < cycles; ++cycle) {
        database->openDatabase();
        // The state check writes the state too; for an open connection it stays.
        database->checkDatabaseState();
        ASSERT_TRUE(database->isConnected()) << "cycle " << cycle;
        ASSERT_TRUE(waitForFreshReads(readers, 5s)) << "cycle " << cycle;
        for (const auto& reader : readers) {
            ASSERT_TRUE(reader.lastSeen()) << "cycle " << cycle;
        }
        database->closeDatabase();
        database->checkDatabaseState();
        ASSERT_FALSE(database->isConnected()) << "cycle " << cycle;
        ASSERT_TRUE(waitForFreshReads(readers, 5s)) << "cycle " << cycle;
        for (const auto& reader : readers) {
            ASSERT_FALSE(reader.lastSeen()) << "cycle " << cycle;
        }
    }
    readers.clear();
    EXPECT_EQ(driverReadsFromReaders.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Dialects, ConnectedState, ::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                         dialectName);

} // namespace
} // namespace qel::db::testing
