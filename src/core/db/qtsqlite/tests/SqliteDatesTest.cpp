/*
 * Checks what SQLite stores for date-times, dates and text, and what the result getters make of
 * it. The parameterised suites put one text into a new one-column table, select it back and
 * compare the value and the warnings logged while reading. Two more tests cover text that SQLite
 * formats itself and a bound local time. The last two open databases of their own: one for an
 * embedded NUL, one for foreign keys across a closed and reopened connection.
 */
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/tests/DbTestKit.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <optional>

namespace qel::db::testing {
namespace {

using appkit::logger::SeverityLevel;

// SQLite hands date-times back as the text that was stored; one table of stored texts and what they read as.
struct DateTimeTextCase
{
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    std::optional<const char*> text; // empty: NULL
    QDateTime expected;              // invalid: not a date-time
    const char* warning;             // nullptr: no record
};

QDateTime utc(int hour, int minute, int second, int msec = 0)
{
    return QDateTime(QDate(2024, 3, 5), QTime(hour, minute, second, msec), Qt::UTC);
}

class SqliteTimes : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_database = m_databases.open("DB for dates");
        ASSERT_TRUE(m_database);
        m_statement = m_database->createStatement();
        ASSERT_TRUE(m_statement->execute("CREATE TABLE times (ts DATETIME)"));
    }

    // No text gives a null QString, while "" gives an empty one that is not null, so the Null and
    // Empty cases reach bind as different values. A failed assertion here leaves only this
    // function, not the test that called it.
    void store(const std::optional<const char*>& text)
    {
        ASSERT_TRUE(m_statement->prepare("INSERT INTO times (ts) VALUES (:ts)"));
        m_statement->bind(":ts", text ? QString::fromUtf8(*text) : QString());
        ASSERT_TRUE(m_statement->execute());
    }

    // Members are destroyed in reverse order, so the statement goes before its database, and the
    // database before the holder that opened it.
    Databases m_databases{Dialect::Sqlite};
    std::unique_ptr<QtBaseDatabase> m_database;
    std::unique_ptr<SqlStatement> m_statement;
};

class SqliteDateTimeText : public SqliteTimes, public ::testing::WithParamInterface<DateTimeTextCase>
{
};

TEST_P(SqliteDateTimeText, ReadsAsUtcOrWarns)
{
    const auto& row = GetParam();
    store(row.text);
    auto result = m_statement->runSelect("SELECT ts FROM times");
    ASSERT_TRUE(result->next());
    // Started after the row is stored and selected, so that the records compared below belong to
    // the reading of the value.
    LogCapture log;
    // Whatever the process's own zone: a text without a designator is UTC, also at an hour that the
    // local zone skips when its clocks go forward.
    const LocalTimeZone zone("Europe/Berlin");
    const QDateTime value = result->getDateTime(0);
    if (row.expected.isValid()) {
        EXPECT_EQ(value, row.expected);
        // Equality of QDateTime compares instants, so 11:11 in Berlin would equal 10:11 UTC; the
        // time spec and the clock time are therefore checked on their own.
        EXPECT_EQ(value.timeSpec(), Qt::UTC);
        EXPECT_EQ(value.time(), row.expected.time());
    } else {
        EXPECT_FALSE(value.isValid());
    }
    const auto warnings = log.messages(SeverityLevel::WARNING);
    if (row.warning) {
        EXPECT_EQ(warnings, std::vector<std::string>{row.warning});
    } else {
        EXPECT_TRUE(warnings.empty());
    }
}

// A stated offset is taken off the written time: 10:11:12+03:00 is 07:11:12 UTC, and
// 10:11:12.345-01:30 is 11:41:12.345. 24:00 on 4 March is 00:00 on the 5th. Berlin's clocks jump
// from 02:00 to 03:00 on 31 March 2024, so 02:30 does not exist there, and a detour through local
// time would move it.
INSTANTIATE_TEST_SUITE_P(
    Texts, SqliteDateTimeText,
    ::testing::Values(
        DateTimeTextCase{"UtcWithZ", "2024-03-05T10:11:12.345Z", utc(10, 11, 12, 345), nullptr},
        // The bound form with fields out of range reads as the general parser reads it.
        DateTimeTextCase{"BoundFormOnADayThatIsNot", "2024-02-30T10:11:12.345Z", QDateTime(),
                         "String isn't valid for date time: 2024-02-30T10:11:12.345Z"},
        DateTimeTextCase{"BoundFormAtTheEndOfTheDay", "2024-03-04T24:00:00.000Z", utc(0, 0, 0), nullptr},
        DateTimeTextCase{"BoundFormWithALetterForADigit", "2024-03-05T10:1x:12.345Z", QDateTime(),
                         "String isn't valid for date time: 2024-03-05T10:1x:12.345Z"},
        DateTimeTextCase{"BlankInsteadOfT", "2024-03-05 10:11:12.345", utc(10, 11, 12, 345), nullptr},
        DateTimeTextCase{"NoDesignatorIsUtc", "2024-03-05T10:11:12", utc(10, 11, 12), nullptr},
        DateTimeTextCase{"PositiveOffsetApplied", "2024-03-05T10:11:12+03:00", utc(7, 11, 12), nullptr},
        DateTimeTextCase{"NegativeOffsetApplied", "2024-03-05T10:11:12.345-01:30", utc(11, 41, 12, 345), nullptr},
        DateTimeTextCase{"DateAloneIsMidnight", "2024-03-05", utc(0, 0, 0), nullptr},
        DateTimeTextCase{"InTheLocalDaylightSavingGap", "2024-03-31 02:30:00.000",
                         QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC), nullptr},
        DateTimeTextCase{"DateAloneOnTheLocalDaylightSavingDay", "2024-03-31",
                         QDateTime(QDate(2024, 3, 31), QTime(0, 0), Qt::UTC), nullptr},
        DateTimeTextCase{"Empty", "", QDateTime(), "String isn't valid for date time: "},
        DateTimeTextCase{"Null", std::nullopt, QDateTime(), "String isn't valid for date time: "},
        DateTimeTextCase{"Garbage", "05.03.2024 10:11", QDateTime(),
                         "String isn't valid for date time: 05.03.2024 10:11"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text has a blank for the "T" and no "Z", and it comes from an expression, not from a column
// declared DATETIME.
TEST_F(SqliteTimes, StrftimeTextReadsAsUtc)
{
    auto result = m_statement->runSelect("SELECT strftime('%Y-%m-%d %H:%M:%f', '2024-03-05T10:11:12.345Z')");
    ASSERT_TRUE(result->next());
    EXPECT_EQ(result->getString(0), "2024-03-05 10:11:12.345");
    EXPECT_EQ(result->getDateTime(0), utc(10, 11, 12, 345));
}

// Covers the way in as well: the raw text shows the form that was stored, and the getter shows
// that reading it gives the same instant while Berlin is still the process's zone.
TEST_F(SqliteTimes, LocalTimeIsStoredAsItsUtcInstant)
{
    const LocalTimeZone zone("Europe/Berlin");
    ASSERT_TRUE(m_statement->prepare("INSERT INTO times (ts) VALUES (:ts)"));
    // 11:11:12.345 in Berlin in March is 10:11:12.345 UTC.
    m_statement->bind(":ts", QDateTime(QDate(2024, 3, 5), QTime(11, 11, 12, 345), Qt::LocalTime));
    ASSERT_TRUE(m_statement->execute());
    auto result = m_statement->runSelect("SELECT ts FROM times");
    ASSERT_TRUE(result->next());
    EXPECT_EQ(result->getString(0), "2024-03-05T10:11:12.345Z");
    EXPECT_EQ(result->getDateTime(0), utc(10, 11, 12, 345));
}

struct DateTextCase
{
    std::optional<const char*> text;
    QDate expected;
    const char* warning;
};

class SqliteDateText : public SqliteTimes, public ::testing::WithParamInterface<DateTextCase>
{
};

// NULL is expected to warn like an unparsable text, with nothing after the colon, and to give the
// invalid date.
TEST_P(SqliteDateText, ReadsAsDateOrWarns)
{
    const auto& row = GetParam();
    store(row.text);
    auto result = m_statement->runSelect("SELECT ts FROM times");
    ASSERT_TRUE(result->next());
    LogCapture log;
    EXPECT_EQ(result->getDate(0), row.expected);
    const auto warnings = log.messages(SeverityLevel::WARNING);
    if (row.warning) {
        EXPECT_EQ(warnings, std::vector<std::string>{row.warning});
    } else {
        EXPECT_TRUE(warnings.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, SqliteDateText,
                         ::testing::Values(DateTextCase{"2024-03-05", QDate(2024, 3, 5), nullptr},
                                           DateTextCase{"05.03.2024", QDate(), "String isn't valid for date: 05.03.2024"},
                                           DateTextCase{std::nullopt, QDate(), "String isn't valid for date: "}));

// PostgreSQL's text holds no NUL: the statement stores U+FFFD in its place on both dialects.
TEST(SqliteText, EmbeddedNulIsStoredAsTheReplacementCharacter)
{
    Databases databases(Dialect::Sqlite);
    auto database = databases.open("DB for text");
    ASSERT_TRUE(database);
    auto statement = database->createStatement();
    ASSERT_TRUE(statement->execute("CREATE TABLE texts (t TEXT)"));
    ASSERT_TRUE(statement->prepare("INSERT INTO texts (t) VALUES (:t)"));
    // The length is passed because the literal holds a NUL: without it the conversion would stop
    // after "ab".
    statement->bind(":t", QString::fromUtf8("ab\0cd", 5));
    ASSERT_TRUE(statement->execute());
    auto result = statement->runSelect("SELECT t FROM texts");
    ASSERT_TRUE(result->next());
    // The literal is split because a hex escape takes in the hex digits that follow it, and "c"
    // and "d" are such digits.
    EXPECT_EQ(result->getString(0), "ab\xEF\xBF\xBD"
                                    "cd");
    EXPECT_EQ(result->getQString(0), QString::fromUtf8("ab\xEF\xBF\xBD"
                                                       "cd"));
}

// SQLite switches foreign key enforcement per connection, and it is off unless the library was
// built otherwise, so the setting has to be made again on reopening. Closing and opening the
// database here puts that to the test.
TEST(SqliteForeignKeys, CascadesHoldAfterAReopen)
{
    Databases databases(Dialect::Sqlite);
    auto database = databases.open("DB for cascades");
    ASSERT_TRUE(database);
    {
        // The block ends the statement before the database is closed, so that it does not outlive
        // the connection it was made for.
        auto statement = database->createStatement();
        ASSERT_TRUE(statement->execute("CREATE TABLE sources (source_id INTEGER PRIMARY KEY)"));
        ASSERT_TRUE(statement->execute("CREATE TABLE messages (source_id INTEGER NOT NULL, FOREIGN KEY (source_id) "
                                       "REFERENCES sources (source_id) ON DELETE CASCADE)"));
    }
    database->closeDatabase();
    database->openDatabase();
    ASSERT_TRUE(database->isConnected());

    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    auto statement = database->createStatement();
    ASSERT_TRUE(statement->execute("INSERT INTO sources (source_id) VALUES (1)"));
    ASSERT_TRUE(statement->execute("INSERT INTO messages (source_id) VALUES (1)"));
    // Enforced: a message of an unknown source is refused.
    EXPECT_FALSE(statement->execute("INSERT INTO messages (source_id) VALUES (2)"));
    ASSERT_TRUE(statement->execute("DELETE FROM sources WHERE source_id = 1"));
    auto result = statement->runSelect("SELECT COUNT(*) FROM messages");
    ASSERT_TRUE(result->next());
    // One message was stored and the second was refused, so 0 means that the cascade removed the
    // first.
    EXPECT_EQ(result->getInt(0), 0);
}

} // namespace
} // namespace qel::db::testing
