#pragma once

#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/HlsSegmentsTable.h"
#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/dao/TelemetryTable.h"
#include "archivecore/dao/VersionTable.h"
#include "archivecore/dao/base/TableWrites.h"
#include "core/db/qtbase/QtBaseDatabase.h"
#include "testsupport/DialectDatabase.h"
#include "testsupport/LogCapture.h"

#include <QDateTime>

#include <gsl/gsl>

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>

namespace qel::archive::dao::tests {

// The time the tables' test rows are laid out from.
inline const QDateTime T0(QDate(2024, 3, 5), QTime(10, 0, 0, 0), Qt::UTC);

using testsupport::bothDialects;
using testsupport::Dialect;
using testsupport::dialectName;
using testsupport::LogCapture;

// The array statements' byte budget for the scope; the default (0) again at its end, so that no other test
// runs with it.
class ArrayByteBudget
{
public:
    explicit ArrayByteBudget(std::size_t bytes)
    {
        base::setArrayByteBudget(bytes);
    }
    ~ArrayByteBudget()
    {
        base::setArrayByteBudget(0);
    }
    ArrayByteBudget(const ArrayByteBudget&) = delete;
    ArrayByteBudget& operator=(const ArrayByteBudget&) = delete;
};

// The tables of this store on one connection in one dialect.
struct Tables
{
    std::unique_ptr<VersionTable> versions;
    std::unique_ptr<DeviceSourcesTable> sources;
    std::unique_ptr<BroadcastMessagesTable> broadcastMessages;
    std::unique_ptr<TelemetryTable> telemetry;
    std::unique_ptr<SegmentsTable> segments;
    std::unique_ptr<HlsSegmentsTable> hls;
};

Tables makeTables(Dialect dialect, gsl::not_null<qel::db::Database*> database);

// Every case runs on a fresh SQLite file in a temporary folder and on the private PostgreSQL server,
// whose schema "qel_archive" is dropped and created anew for each case.
class DialectFixture
{
protected:
    void setUpDialect(Dialect dialect);
    void tearDownDialect();

    Dialect dialect() const;
    // A further connection to the same database (another session).
    std::unique_ptr<qel::db::QtBaseDatabase> openConnection(const std::string& name);
    // Creates every table of this store on the connection, in the provider's order.
    static void initTables(Tables& tables);

    // Runs a single-value query (such as SELECT COUNT(*)) under the lock; -1 when it gives no row.
    long long queryNumber(const std::string& sql);
    // The name of a table as the dialect's SQL names it.
    std::string table(const std::string& name) const;
    long long rowCount(const std::string& name);
    // Deletes one source's row directly, as another part of the system would.
    void deleteSourceRow(int sourceId);

private:
    // Before the connections, so that it outlives them.
    std::optional<testsupport::DialectDatabase> database;
    Dialect currentDialect = Dialect::Sqlite;
    int connectionNumber = 0;

protected:
    std::unique_ptr<qel::db::QtBaseDatabase> db;
    Tables tables;
};

class DialectTest : public ::testing::TestWithParam<Dialect>, public DialectFixture
{
protected:
    void SetUp() override
    {
        setUpDialect(GetParam());
    }
    void TearDown() override
    {
        tearDownDialect();
    }
};

// A table of cases, each run on both dialects.
template <class Case>
class DialectCaseTest : public ::testing::TestWithParam<std::tuple<Dialect, Case>>, public DialectFixture
{
protected:
    void SetUp() override
    {
        setUpDialect(std::get<0>(this->GetParam()));
    }
    void TearDown() override
    {
        tearDownDialect();
    }
    const Case& testCase() const
    {
        return std::get<1>(this->GetParam());
    }
};

// "<dialect>_<case name>" for tables of cases whose records have a member `name`.
template <class Case>
std::string dialectCaseName(const ::testing::TestParamInfo<std::tuple<Dialect, Case>>& info)
{
    return std::string(testsupport::toString(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

// Creates every table of the store before each case.
template <class Fixture>
class WithTables : public Fixture
{
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        if (!this->db || ::testing::Test::HasFatalFailure()) {
            return;
        }
        this->initTables(this->tables);
    }
};

// ... and stores the source "radar-1", whose id the per-source tables' cases write with.
template <class Fixture>
class WithSource : public WithTables<Fixture>
{
protected:
    void SetUp() override
    {
        WithTables<Fixture>::SetUp();
        if (!this->db || ::testing::Test::HasFatalFailure()) {
            return;
        }
        const auto source = this->tables.sources->ensureSourceId("radar-1");
        ASSERT_TRUE(source);
        sourceId = *source;
    }

    int sourceId = 0;
};

} // namespace qel::archive::dao::tests
