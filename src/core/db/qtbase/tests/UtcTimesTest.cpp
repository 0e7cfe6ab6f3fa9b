#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/tests/DbTestKit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <tuple>

namespace qel::db::testing {
namespace {

// Instants whose UTC fields, or whose New York form, the host's zone could get wrong: an hour that New
// York skips when its clocks go forward, one it passes twice when they go back, and ordinary times.
struct UtcTimeCase
{
    const char* name;
    QDateTime instant;
    // How PostgreSQL writes the stored TIMESTAMP as text (trailing zeros of the fraction dropped).
    const char* postgresText;
};

// Names the case in test output instead of its bytes.
void PrintTo(const UtcTimeCase& row, std::ostream* out)
{
    *out << row.name;
}

QDateTime utc(int year, int month, int day, int hour, int minute, int second, int msec)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

const UtcTimeCase utcTimeCases[] = {
    {"Winter", utc(2026, 1, 15, 12, 0, 0, 250), "2026-01-15 12:00:00.25"},
    {"Summer", utc(2026, 7, 1, 3, 4, 5, 678), "2026-07-01 03:04:05.678"},
    {"FieldsAtTheStartOfTheSpringGap", utc(2026, 3, 8, 2, 0, 0, 0), "2026-03-08 02:00:00"},
    {"FieldsInTheSpringGap", utc(2026, 3, 8, 2, 30, 0, 123), "2026-03-08 02:30:00.123"},
    {"FirstLocalHourAfterTheGap", utc(2026, 3, 8, 7, 30, 0, 0), "2026-03-08 07:30:00"},
    {"FieldsInTheRepeatedAutumnHour", utc(2026, 11, 1, 1, 30, 0, 500), "2026-11-01 01:30:00.5"},
    {"RepeatedHourFirstPass", utc(2026, 11, 1, 5, 30, 0, 0), "2026-11-01 05:30:00"},
    {"RepeatedHourSecondPass", utc(2026, 11, 1, 6, 30, 0, 0), "2026-11-01 06:30:00"},
};

class UtcTimes : public ::testing::TestWithParam<std::tuple<Dialect, UtcTimeCase>>
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(dialect());
        m_databases.emplace(dialect());
        m_database = m_databases->open("DB for dates");
        ASSERT_TRUE(m_database) << "the test database did not open";
        m_statement = m_database->createStatement();
        ASSERT_TRUE(m_statement->execute(m_databases->createValuesTable()));
    }

    void TearDown() override
    {
        m_statement.reset();
        m_database.reset();
        m_databases.reset();
    }

    Dialect dialect() const { return std::get<0>(GetParam()); }
    const UtcTimeCase& row() const { return std::get<1>(GetParam()); }

    // How the dialect stores the instant: the TIMESTAMP's text, or ISO text in UTC.
    std::string storedText() const
    {
        return dialect() == Dialect::Postgres ? row().postgresText
                                              : row().instant.toString(Qt::ISODateWithMs).toStdString();
    }

    void expectUtcInstant(const QDateTime& value) const
    {
        EXPECT_TRUE(value.isValid());
        EXPECT_EQ(value, row().instant);
        EXPECT_EQ(value.timeSpec(), Qt::UTC);
        EXPECT_EQ(value.date(), row().instant.date());
        EXPECT_EQ(value.time(), row().instant.time());
    }

    // Set by each test itself, before anything is read, whatever zone the run was started in.
    LocalTimeZone m_zone{"America/New_York"};
    std::optional<Databases> m_databases;
    std::unique_ptr<QtBaseDatabase> m_database;
    std::unique_ptr<SqlStatement> m_statement;
};

TEST_P(UtcTimes, BoundInAnyFormIsStoredAsItsUtcFieldsAndReadBackAsTheSameUtcInstant)
{
    const QDateTime& instant = row().instant;
    const QDateTime forms[] = {instant, instant.toLocalTime(), instant.toOffsetFromUtc(-5 * 3600)};
    ASSERT_TRUE(m_statement->prepare("INSERT INTO bound_values (i, ts) VALUES (:i, :ts)"));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(forms[i].isValid()) << i;
        m_statement->bind(":i", i);
        m_statement->bind(":ts", forms[i]);
        ASSERT_TRUE(m_statement->execute()) << i;
    }
    auto result = m_statement->runSelect("SELECT i, ts, CAST(ts AS TEXT) FROM bound_values ORDER BY i");
    int rows = 0;
    while (result->next()) {
        SCOPED_TRACE(result->getInt(0));
        EXPECT_EQ(result->getString(2), storedText());
        expectUtcInstant(result->getDateTime(1));
        ++rows;
    }
    EXPECT_EQ(rows, 3);
}

TEST_P(UtcTimes, StoredUtcFieldsReadBackAsThatUtcInstant)
{
    // Written as the dialect's literal, so that only the read is tested.
    const std::string literal = dialect() == Dialect::Postgres ? "TIMESTAMP '" + storedText() + "'"
                                                               : "'" + storedText() + "'";
    ASSERT_TRUE(m_statement->execute("INSERT INTO bound_values (ts) VALUES (" + literal + ")"));
    auto result = m_statement->runSelect("SELECT ts FROM bound_values");
    ASSERT_TRUE(result->next());
    expectUtcInstant(result->getDateTime(0));
    // The same row found by the instant bound in UTC and in local time.
    for (const QDateTime& bound : {row().instant, row().instant.toLocalTime()}) {
        ASSERT_TRUE(m_statement->prepare("SELECT COUNT(*) FROM bound_values WHERE ts = :ts"));
        m_statement->bind(":ts", bound);
        auto count = m_statement->runSelect();
        ASSERT_TRUE(count->next());
        EXPECT_EQ(count->getInt(0), 1) << bound.toString(Qt::ISODateWithMs).toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UtcTimes,
                         ::testing::Combine(::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                                            ::testing::ValuesIn(utcTimeCases)),
                         [](const auto& info) {
                             return std::string(testsupport::toString(std::get<0>(info.param))) + "_"
                                 + std::get<1>(info.param).name;
                         });

} // namespace
} // namespace qel::db::testing
