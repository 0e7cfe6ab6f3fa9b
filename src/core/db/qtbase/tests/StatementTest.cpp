/*
 * Checks the whole path of a value through a statement in both dialects: the name made for it, its
 * bind, the execution, the row read back and the records left in the log. The usual order is to
 * create a statement, make the table, prepare, bind, execute, then select and step with next().
 * Tables of cases hold the SQL or small functions that bind, run or check, so that one test body
 * serves many values, and those suites cross every case with both dialects. LogCapture collects
 * everything logged while it lives, so it is opened after the steps whose records a test does not
 * want.
 */
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/tests/DbTestKit.h"
#include "testsupport/LogCapture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <set>

namespace qel::db::testing {
namespace {

using appkit::logger::SeverityLevel;

// The one instant behind the date-time cases. Other inputs spell it differently, such as
// 13:11:12.345 at three hours east of UTC, and must come back equal to it. The 345 milliseconds
// show whether the fraction survives.
const QDateTime utcTime(QDate(2024, 3, 5), QTime(10, 11, 12, 345), Qt::UTC);

// Picks the TRACE records of statements out of the log, in order. Searching backwards from
// position 0 can match at the very start only, so rfind(...) == 0 means "starts with" and a text
// that merely contains the words is left out.
std::vector<std::string> sqlRecords(const LogCapture& log)
{
    std::vector<std::string> result;
    for (const auto& message : log.messages(SeverityLevel::TRACE)) {
        if (message.rfind("SQL query: ", 0) == 0) {
            result.push_back(message);
        }
    }
    return result;
}

// The same selection for the records of binds. Both kinds share the TRACE level, so each test
// tells them apart by their prefix and is not disturbed by other TRACE records.
std::vector<std::string> bindRecords(const LogCapture& log)
{
    std::vector<std::string> result;
    for (const auto& message : log.messages(SeverityLevel::TRACE)) {
        if (message.rfind("Bind: ", 0) == 0) {
            result.push_back(message);
        }
    }
    return result;
}

// Bind names need no connection: a statement of either dialect makes the same names.
struct BindNamesCase
{
    const char* name;
    int count;
    std::vector<std::string> expected;
};

class BindNames : public OpenDatabaseTest
{
};

TEST_P(BindNames, NameIsColonAndNameAndListsAreNumbered)
{
    auto statement = m_database->createStatement();
    EXPECT_EQ(statement->toBindName("source_id"), ":source_id");
    // The colon is put in front without a check of the name, so an empty name gives a lone colon
    // and not an error.
    EXPECT_EQ(statement->toBindName(""), ":");
    // Numbering starts at 0 and is added even when the list has one name: count 1 gives ":tag0",
    // not ":tag". A count of zero or below gives an empty list.
    const std::vector<BindNamesCase> cases{
        {"tag", 3, {":tag0", ":tag1", ":tag2"}},
        {"tag", 1, {":tag0"}},
        {"tag", 0, {}},
        {"tag", -4, {}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(statement->toBindNames(row.name, row.count), row.expected) << row.count;
    }
    // Twelve names pass the step to two digits: the numbers are not padded, so ":tag10" follows
    // ":tag9".
    const auto twelve = statement->toBindNames("tag", 12);
    ASSERT_EQ(twelve.size(), 12u);
    EXPECT_EQ(twelve[10], ":tag10");
    EXPECT_EQ(twelve[11], ":tag11");
}

// Here ":tag1" is the beginning of ":tag10" and ":tag11". A statement that matched placeholders by
// their start would give those two the wrong value, and "v10" or "v11" would be missing from the
// rows found.
TEST_P(BindNames, NumberedNamesBindAnInListOfTwelve)
{
    auto statement = m_database->createStatement();
    const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
    ASSERT_TRUE(statement->execute(m_databases->createValuesTable()));
    ASSERT_TRUE(statement->prepare("INSERT INTO bound_values (t) VALUES (:t)"));
    // Fourteen rows for twelve names: "v12" and "v13" must stay out of the result, which shows
    // that the IN list really filters.
    for (int i = 0; i < 14; ++i) {
        statement->bind(":t", "v" + std::to_string(i));
        ASSERT_TRUE(statement->execute());
    }
    const auto names = statement->toBindNames("tag", 12);
    std::string list;
    for (const auto& name : names) {
        // The separator goes before every name but the first, so the list reads ":tag0, :tag1,
        // ..." with no comma left over at either end.
        list += (list.empty() ? "" : ", ") + name;
    }
    ASSERT_TRUE(statement->prepare("SELECT t FROM bound_values WHERE t IN (" + list + ")"));
    for (std::size_t i = 0; i < names.size(); ++i) {
        statement->bind(names[i], "v" + std::to_string(i));
    }
    // Without a text, runSelect runs the statement prepared last with the values bound to it.
    auto result = statement->runSelect();
    // A set, because a SELECT without ORDER BY promises no order of rows.
    std::set<std::string> found;
    while (result->next()) {
        found.insert(result->getString(0));
    }
    std::set<std::string> expected;
    for (int i = 0; i < 12; ++i) {
        expected.insert("v" + std::to_string(i));
    }
    EXPECT_EQ(found, expected);
}

// A long IN list, selected twice with the names bound in opposite orders: each name keeps its own value.
TEST_P(BindNames, NumberedNamesBindALongInListInAnyOrder)
{
    auto statement = m_database->createStatement();
    const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
    ASSERT_TRUE(statement->execute(m_databases->createValuesTable()));
    ASSERT_TRUE(statement->prepare("INSERT INTO bound_values (t) VALUES (:t)"));
    // Sixty rows, "v0" to "v59", cover both selections below: "v0" to "v44" first, then "v15" to
    // "v59".
    for (int i = 0; i < 60; ++i) {
        statement->bind(":t", "v" + std::to_string(i));
        ASSERT_TRUE(statement->execute());
    }
    const auto names = statement->toBindNames("tag", 45);
    std::string list;
    for (const auto& name : names) {
        list += (list.empty() ? "" : ", ") + name;
    }
    ASSERT_TRUE(statement->prepare("SELECT t FROM bound_values WHERE t IN (" + list + ")"));
    // Runs the prepared select with whatever is bound at the time of the call. The argument does
    // not bind anything; it only says which 45 values to expect, so the caller must have bound the
    // names to match. For 15 the expected set is "v15" to "v59".
    const auto select = [&](int firstValue) {
        std::set<std::string> found;
        auto result = statement->runSelect();
        while (result->next()) {
            found.insert(result->getString(0));
        }
        std::set<std::string> expected;
        for (std::size_t i = 0; i < names.size(); ++i) {
            expected.insert("v" + std::to_string(firstValue + static_cast<int>(i)));
        }
        EXPECT_EQ(found, expected) << firstValue;
    };
    for (std::size_t i = 0; i < names.size(); ++i) {
        statement->bind(names[i], "v" + std::to_string(i));
    }
    select(0);
    // The counter is unsigned, so it is compared before it is lowered: the body sees 44 down to 0
    // and the loop ends. A condition of i >= 0 would always hold. The first bind is ":tag44" to
    // "v59", the last ":tag0" to "v15".
    for (std::size_t i = names.size(); i-- > 0;) {
        statement->bind(names[i], "v" + std::to_string(15 + i));
    }
    select(15);
}

INSTANTIATE_TEST_SUITE_P(Dialects, BindNames, ::testing::Values(Dialect::Sqlite, Dialect::Postgres), dialectName);

// One typed value bound into its column and read back.
struct RoundTripCase
{
    // Forms the end of the test's name after the dialect, as in "Sqlite_IntMax". GoogleTest
    // accepts letters, digits and underscores there and wants each name in a suite once.
    const char* name;
    // A column of bound_values. It goes into the SQL as it stands and also serves as the bind
    // name: "ts" gives "INSERT INTO bound_values (ts) VALUES (:ts)".
    const char* column;
    // The second argument is the bind name with its colon.
    std::function<void(SqlStatement&, const std::string&)> bind;
    // Called with the result already on its row; the value is column 0, the only one selected.
    std::function<void(const SelectResult&)> check;
};

// The test parameter is a tuple: the dialect at index 0, the case at index 1.
class BoundValues : public OpenDatabaseCaseTest<RoundTripCase>
{
protected:
    BoundValues()
        : OpenDatabaseCaseTest("DB for values")
    {
    }
};

TEST_P(BoundValues, ReadBackAsBound)
{
    const auto& row = std::get<1>(GetParam());
    const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
    ASSERT_TRUE(lock.isLocked());
    auto statement = m_database->createStatement();
    ASSERT_TRUE(statement->execute(m_databases->createValuesTable()));
    const std::string column = row.column;
    ASSERT_TRUE(statement->prepare("INSERT INTO bound_values (" + column + ") VALUES (:" + column + ")"));
    row.bind(*statement, ":" + column);
    ASSERT_TRUE(statement->execute());
    // Checked before the select, because the same statement object runs that next and the count
    // speaks of a statement's own last run.
    EXPECT_EQ(statement->rowsAffected(), std::optional<int>(1));

    auto result = statement->runSelect("SELECT " + column + " FROM bound_values");
    ASSERT_TRUE(result->next());
    row.check(*result);
    // The table was new, so the one insert must have left exactly one row.
    EXPECT_FALSE(result->next());
}

// The checks are the same for both dialects, so a difference in how they store a value must not
// reach the reader. 9007199254740993 is 2 to the power of 53 plus 1, the first whole number a
// double cannot hold; a path through double would return 9007199254740992. The byte array names
// its length of 7, since without it the text would end at the zero byte in the middle.
const RoundTripCase roundTripCases[] = {
    {"IntMax", "i", [](SqlStatement& s, const std::string& n) { s.bind(n, 2147483647); },
     [](const SelectResult& r) {
         EXPECT_FALSE(r.isNull(0));
         EXPECT_EQ(r.getInt(0), 2147483647);
     }},
    {"IntNegative", "i", [](SqlStatement& s, const std::string& n) { s.bind(n, -5); },
     [](const SelectResult& r) { EXPECT_EQ(r.getInt(0), -5); }},
    {"LongBeyondDoublePrecision", "l",
     [](SqlStatement& s, const std::string& n) { s.bind(n, 9007199254740993LL); },
     [](const SelectResult& r) { EXPECT_EQ(r.getLong64(0), 9007199254740993LL); }},
    {"Double", "d", [](SqlStatement& s, const std::string& n) { s.bind(n, 1234567.891); },
     [](const SelectResult& r) { EXPECT_DOUBLE_EQ(r.getDouble(0), 1234567.891); }},
    {"QStringNonAscii", "t", [](SqlStatement& s, const std::string& n) { s.bind(n, QString::fromUtf8(u8"Grüße, 東京")); },
     [](const SelectResult& r) {
         EXPECT_EQ(r.getQString(0), QString::fromUtf8(u8"Grüße, 東京"));
         EXPECT_EQ(r.getString(0), std::string(u8"Grüße, 東京"));
     }},
    {"StdStringUtf8", "t", [](SqlStatement& s, const std::string& n) { s.bind(n, std::string(u8"Ærøskøbing ✓")); },
     [](const SelectResult& r) {
         EXPECT_EQ(r.getString(0), std::string(u8"Ærøskøbing ✓"));
         EXPECT_EQ(r.getQString(0), QString::fromUtf8(u8"Ærøskøbing ✓"));
     }},
    {"EmptyTextIsNotNull", "t", [](SqlStatement& s, const std::string& n) { s.bind(n, std::string()); },
     [](const SelectResult& r) {
         // An empty std::string is a value of no characters and is stored as such, not turned into
         // NULL.
         EXPECT_FALSE(r.isNull(0));
         EXPECT_EQ(r.getString(0), "");
     }},
    {"NullQStringIsNull", "t", [](SqlStatement& s, const std::string& n) { s.bind(n, QString()); },
     [](const SelectResult& r) {
         // A default QString is null as well as empty, and the bind keeps that difference by
         // storing NULL. getString gives "" here and for the empty text above, so it takes isNull
         // to tell the two apart.
         EXPECT_TRUE(r.isNull(0));
         EXPECT_EQ(r.getString(0), "");
     }},
    {"BytesWithZeros", "b",
     [](SqlStatement& s, const std::string& n) { s.bind(n, QByteArray("\x89PNG\0\x01\xff", 7)); },
     [](const SelectResult& r) { EXPECT_EQ(r.getQByteArray(0), QByteArray("\x89PNG\0\x01\xff", 7)); }},
    {"DateTimeUtc", "ts", [](SqlStatement& s, const std::string& n) { s.bind(n, utcTime); },
     [](const SelectResult& r) {
         const auto value = r.getDateTime(0);
         EXPECT_EQ(value, utcTime);
         EXPECT_EQ(value.timeSpec(), Qt::UTC);
         EXPECT_EQ(value.time().msec(), 345);
     }},
    {"DateTimeWithOffsetIsTheSameInstant", "ts",
     [](SqlStatement& s, const std::string& n) {
         // The offset is in seconds, 3 * 3600 = 10800. 13:11:12.345 less three hours is
         // 10:11:12.345 UTC, the instant the check expects; the offset itself is not kept.
         s.bind(n, QDateTime(QDate(2024, 3, 5), QTime(13, 11, 12, 345), Qt::OffsetFromUTC, 3 * 3600));
     },
     [](const SelectResult& r) {
         EXPECT_EQ(r.getDateTime(0), utcTime);
         EXPECT_EQ(r.getDateTime(0).timeSpec(), Qt::UTC);
     }},
    {"DateTimeLocalIsTheSameInstant", "ts",
     [](SqlStatement& s, const std::string& n) { s.bind(n, utcTime.toLocalTime()); },
     [](const SelectResult& r) { EXPECT_EQ(r.getDateTime(0), utcTime); }},
    {"InvalidDateTimeIsNull", "ts", [](SqlStatement& s, const std::string& n) { s.bind(n, QDateTime()); },
     [](const SelectResult& r) { EXPECT_TRUE(r.isNull(0)); }},
};

INSTANTIATE_TEST_SUITE_P(Values, BoundValues,
                         ::testing::Combine(::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                                            ::testing::ValuesIn(roundTripCases)),
                         [](const auto& info) {
                             // Both branches are made std::string, because the case name is a
                             // plain character pointer and two such pointers cannot be joined with
                             // +.
                             return (std::get<0>(info.param) == Dialect::Sqlite ? std::string("Sqlite_")
                                                                                : std::string("Postgres_"))
                                 + std::get<1>(info.param).name;
                         });

// What each bind writes into the log.
struct BindLogCase
{
    const char* name;
    std::function<void(SqlStatement&)> bind;
    // The complete "Bind: " records in order. An empty list requires that the bind writes none.
    std::vector<std::string> expected;
};

// One byte followed by 200 characters of two bytes each, 401 bytes in all. The leading "a" puts
// every later character on an odd offset, so the one at offsets 255 and 256 lies across a cut at
// 256 bytes. The record must then stop at 255 bytes: the "a" and 127 whole characters. It must
// stay defined above bindLogCases, which reads it while being initialized; objects at this level
// of one file are set up in the order they are written.
const std::string longUtf8 = "a" + [] {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += u8"é";
    }
    return text;
}();

// A double is logged with six significant digits, so 1234567.891 becomes 1.23457e+06, although the
// stored value stays exact enough to read back above. Date-times are logged as the caller passed
// them: no suffix for local time, "Z" for UTC, the offset otherwise. In the escaped case the line
// break becomes \x0a and a backslash is doubled, so that an escape can be told from the same
// characters in the text and a value never continues on a new log line.
const BindLogCase bindLogCases[] = {
    {"Int", [](SqlStatement& s) { s.bind(":i", 5); }, {"Bind: :i 5"}},
    {"Long", [](SqlStatement& s) { s.bind(":l", 1234567890123LL); }, {"Bind: :l 1234567890123"}},
    {"DoubleTenth", [](SqlStatement& s) { s.bind(":d", 0.1); }, {"Bind: :d 0.1"}},
    {"DoubleHalf", [](SqlStatement& s) { s.bind(":d", 0.5); }, {"Bind: :d 0.5"}},
    {"DoubleSixDigits", [](SqlStatement& s) { s.bind(":d", 1234567.891); }, {"Bind: :d 1.23457e+06"}},
    {"QString", [](SqlStatement& s) { s.bind(":t", QString::fromUtf8(u8"Grüße")); }, {u8"Bind: :t Grüße"}},
    {"StdStringKeepsItsBytes", [](SqlStatement& s) { s.bind(":t", std::string(u8"東京")); }, {u8"Bind: :t 東京"}},
    {"DateTimeLocalAsPassed",
     [](SqlStatement& s) { s.bind(":ts", QDateTime(QDate(2024, 3, 5), QTime(10, 11, 12, 345), Qt::LocalTime)); },
     {"Bind: :ts 2024-03-05T10:11:12.345"}},
    {"DateTimeUtc", [](SqlStatement& s) { s.bind(":ts", utcTime); }, {"Bind: :ts 2024-03-05T10:11:12.345Z"}},
    {"DateTimeOffsetAsPassed",
     [](SqlStatement& s) {
         // The same instant as utcTime, but the record keeps 13:11 and +03:00; the conversion to
         // UTC concerns the stored value and not the log.
         s.bind(":ts", QDateTime(QDate(2024, 3, 5), QTime(13, 11, 12, 345), Qt::OffsetFromUTC, 3 * 3600));
     },
     {"Bind: :ts 2024-03-05T13:11:12.345+03:00"}},
    {"BytesAreNeverLogged", [](SqlStatement& s) { s.bind(":b", QByteArray("secret", 6)); }, {}},
    {"LongTextIsCutTo256Bytes", [](SqlStatement& s) { s.bind(":t", std::string(300, 'x')); },
     {"Bind: :t " + std::string(256, 'x')}},
    {"CutNeverSplitsACharacter", [](SqlStatement& s) { s.bind(":t", longUtf8); },
     {"Bind: :t " + longUtf8.substr(0, 255)}},
    {"TextOfSeveralLinesIsEscaped", [](SqlStatement& s) { s.bind(":t", std::string("dev\n[FATAL] a\\b")); },
     {"Bind: :t dev\\x0a[FATAL] a\\\\b"}},
};

class BindLog : public ::testing::TestWithParam<std::tuple<Dialect, BindLogCase>>
{
};

TEST_P(BindLog, WritesTheValueAsPassed)
{
    const auto dialect = std::get<0>(GetParam());
    QEL_REQUIRE_DIALECT(dialect);
    Databases databases(dialect);
    auto database = databases.create("DB for binds");
    auto statement = database->createStatement();
    LogCapture log;
    // Nothing has been prepared or executed, so the record has to come from the bind call itself.
    std::get<1>(GetParam()).bind(*statement);
    EXPECT_EQ(bindRecords(log), std::get<1>(GetParam()).expected);
}

INSTANTIATE_TEST_SUITE_P(Values, BindLog,
                         ::testing::Combine(::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                                            ::testing::ValuesIn(bindLogCases)),
                         [](const auto& info) {
                             return (std::get<0>(info.param) == Dialect::Sqlite ? std::string("Sqlite_")
                                                                                : std::string("Postgres_"))
                                 + std::get<1>(info.param).name;
                         });

// How every bound date-time is stored: UTC in both dialects, as "Z" text in SQLite.
class StoredDateTime : public OpenDatabaseTest
{
};

TEST_P(StoredDateTime, IsTheUtcInstant)
{
    // Three spellings of one instant: in UTC, in the machine's own zone and with a fixed offset.
    const QDateTime inputs[] = {
        utcTime,
        utcTime.toLocalTime(),
        QDateTime(QDate(2024, 3, 5), QTime(13, 11, 12, 345), Qt::OffsetFromUTC, 3 * 3600),
    };
    // PostgreSQL prints a timestamp with a space and no zone, while SQLite gives back the very
    // text that was stored, with its "T" and "Z".
    const std::string expected =
        dialect() == Dialect::Sqlite ? "2024-03-05T10:11:12.345Z" : "2024-03-05 10:11:12.345";
    const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
    auto statement = m_database->createStatement();
    ASSERT_TRUE(statement->execute(m_databases->createValuesTable()));
    ASSERT_TRUE(statement->prepare("INSERT INTO bound_values (ts) VALUES (:ts)"));
    for (const auto& input : inputs) {
        statement->bind(":ts", input);
        ASSERT_TRUE(statement->execute());
    }
    // Read as text and not through getDateTime, which could turn differently stored forms into the
    // same instant and hide the difference.
    auto result = statement->runSelect("SELECT CAST(ts AS TEXT) FROM bound_values");
    int rows = 0;
    while (result->next()) {
        EXPECT_EQ(result->getString(0), expected);
        ++rows;
    }
    // Without the count, a select that returned nothing would pass, since the loop would check no
    // row.
    EXPECT_EQ(rows, 3);
}

INSTANTIATE_TEST_SUITE_P(Dialects, StoredDateTime, ::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                         dialectName);

// Runs, preparations, failures and their records.
class Statements : public OpenDatabaseTest
{
protected:
    // Builds the start of an error record. Tests compare only this start, because what follows is
    // the message of the database and differs between dialects.
    std::string errorPrefix(const std::string& what) const { return std::string(name) + " : " + what; }
};

TEST_P(Statements, ExecuteAndSelectWriteTheSqlRecord)
{
    auto statement = m_database->createStatement();
    const std::string create = m_databases->createValuesTable();
    LogCapture log;
    ASSERT_TRUE(statement->execute(create));
    auto result = statement->runSelect("SELECT 1 + 1");
    ASSERT_TRUE(result->next());
    EXPECT_EQ(result->getInt(0), 2);
    // The whole list is compared, so a missing record, an extra one or a changed order fails the
    // test.
    EXPECT_EQ(sqlRecords(log), (std::vector<std::string>{"SQL query: " + create, "SQL query: SELECT 1 + 1"}));
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty());
}

TEST_P(Statements, InvalidSelectIsAnEmptyResultWithItsErrorRecord)
{
    auto statement = m_database->createStatement();
    LogCapture log;
    // The misspelt keyword is intended: it is a syntax error in both dialects.
    auto result = statement->runSelect("SELEC 1");
    // A failed select still returns an object, so a caller can loop on next() without testing for
    // null; the failure shows as no rows and an error record.
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->next());
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(errorPrefix("Error run query: SELEC 1 error: "), 0), 0u) << errors[0];
    // Something must follow the prefix: the reason given by the database.
    EXPECT_GT(errors[0].size(), errorPrefix("Error run query: SELEC 1 error: ").size());
    // The "SQL query: " record belongs to statements that ran; a failed one leaves its text in the
    // error record instead.
    EXPECT_TRUE(sqlRecords(log).empty());
}

TEST_P(Statements, EmptyScriptListSucceedsSilently)
{
    auto statement = m_database->createStatement();
    LogCapture log;
    EXPECT_TRUE(statement->executeScripts({}));
    EXPECT_TRUE(log.records().empty());
}

TEST_P(Statements, ScriptsStopAtTheFirstFailure)
{
    auto statement = m_database->createStatement();
    const std::vector<std::string> scripts{m_databases->createTable("first_table (a INTEGER)"),
                                           "INSERT INTO no_such_table VALUES (1)",
                                           m_databases->createTable("third_table (a INTEGER)")};
    LogCapture log;
    // The middle script names a table that does not exist. The first has run by then and the third
    // must not be reached.
    EXPECT_FALSE(statement->executeScripts(scripts));
    EXPECT_EQ(sqlRecords(log), std::vector<std::string>{"SQL query: " + scripts[0]});
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(errorPrefix("Error execute query: INSERT INTO no_such_table VALUES (1) error: "), 0), 0u)
        << errors[0];
    // The first table is still there, so a failure does not undo the scripts before it, and the
    // third was never made. These two runs write records of their own, which is why the log is
    // examined before them.
    EXPECT_TRUE(statement->execute("SELECT a FROM first_table"));
    EXPECT_FALSE(statement->execute("SELECT a FROM third_table"));
}

TEST_P(Statements, FailedPrepareWritesOnlyItsErrorRecord)
{
    auto statement = m_database->createStatement();
    const std::string sql = "SELECT a FROM no_such_table WHERE a = :a";
    LogCapture log;
    // Both dialects look up the table while preparing, so the failure comes from prepare and no
    // execution is needed to see it.
    EXPECT_FALSE(statement->prepare(sql));
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(errorPrefix("Error prepare query: " + sql + " error: "), 0), 0u) << errors[0];
    EXPECT_TRUE(sqlRecords(log).empty());
}

TEST_P(Statements, PreparedStatementIsLoggedOnceAndReusedForABatch)
{
    auto statement = m_database->createStatement();
    ASSERT_TRUE(statement->execute(m_databases->createValuesTable()));
    const std::string sql = "INSERT INTO bound_values (i, t) VALUES (:i, :t)";
    LogCapture log;
    ASSERT_TRUE(statement->prepare(sql));
    for (int i = 0; i < 3; ++i) {
        statement->bind(":i", i);
        statement->bind(":t", "row " + std::to_string(i));
        ASSERT_TRUE(statement->execute());
    }
    // The statement is logged when it is prepared and not on its three executions. The count
    // select further down would add a record, so this check comes first.
    EXPECT_EQ(sqlRecords(log), std::vector<std::string>{"SQL query: " + sql});
    // Three rows of two binds each make six records: binds are logged every time, unlike the
    // statement.
    EXPECT_EQ(bindRecords(log).size(), 6u);
    auto result = statement->runSelect("SELECT COUNT(*) FROM bound_values");
    ASSERT_TRUE(result->next());
    EXPECT_EQ(result->getInt(0), 3);
}

TEST_P(Statements, LaterBindOfTheSameNameReplacesTheValue)
{
    auto statement = m_database->createStatement();
    ASSERT_TRUE(statement->execute(m_databases->createValuesTable()));
    ASSERT_TRUE(statement->prepare("INSERT INTO bound_values (i) VALUES (:i)"));
    statement->bind(":i", 1);
    statement->bind(":i", 2);
    ASSERT_TRUE(statement->execute());
    auto result = statement->runSelect("SELECT i FROM bound_values");
    ASSERT_TRUE(result->next());
    EXPECT_EQ(result->getInt(0), 2);
}

// Names that share a start or a length, a name used twice in the text, and a batch whose rows bind the
// names in different orders: every placeholder gets the value last bound to its own name, on every execution.
struct NamedBindCase
{
    const char* name;
    std::string sql;
    // The names bound for the integer columns i and l and the text column t.
    std::vector<std::string> names;
};

// The entries of names follow the columns i, l, t, whatever order the SQL uses. In
// LongerNamesFirst the SQL lists them backwards, so binding by position instead of by name would
// mix up the values. In RepeatedName i and l share ":n", so one row binds that name twice and the
// later value must fill both columns.
const std::vector<NamedBindCase> namedBindCases{
    {"PrefixNames", "INSERT INTO bound_values (i, l, t) VALUES (:n, :n1, :n10)", {":n", ":n1", ":n10"}},
    {"LongerNamesFirst", "INSERT INTO bound_values (t, l, i) VALUES (:value_t, :value_, :value)",
     {":value", ":value_", ":value_t"}},
    {"SameLengthNames", "INSERT INTO bound_values (i, l, t) VALUES (:tel_time, :tel_data, :tel_tag)",
     {":tel_time", ":tel_data", ":tel_tag"}},
    {"RepeatedName", "INSERT INTO bound_values (i, l, t) VALUES (:n, :n, :n1)", {":n", ":n", ":n1"}},
};

class NamedBinds : public OpenDatabaseCaseTest<NamedBindCase>
{
protected:
    NamedBinds()
        : OpenDatabaseCaseTest("DB for named binds")
    {
    }
};

TEST_P(NamedBinds, EveryPlaceholderGetsTheValueOfItsName)
{
    const auto& names = std::get<1>(GetParam()).names;
    const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
    auto statement = m_database->createStatement();
    ASSERT_TRUE(statement->execute(m_databases->createValuesTable()));
    ASSERT_TRUE(statement->prepare(std::get<1>(GetParam()).sql));
    // One inner list per row, holding column indexes in the order they are bound: {2, 1, 0} binds
    // t, then l, then i.
    const std::vector<std::vector<std::size_t>> orders{{0, 1, 2}, {2, 1, 0}, {1, 2, 0}, {2, 0, 1}};
    // Per row, the value each column should hold: that of the last bind of its name.
    std::vector<std::vector<int>> expected;
    for (std::size_t row = 0; row < orders.size(); ++row) {
        // Keyed by name and not by column, since two columns can share a name. With RepeatedName
        // the second row binds t to 103, then ":n" to 102 and again to 101, so 101 is expected in
        // both i and l.
        std::map<std::string, int> lastBound;
        for (const std::size_t column : orders[row]) {
            // Distinct for every row and column, so that a value bound to the wrong name shows.
            const int value = static_cast<int>(row * 100 + column + 1);
            lastBound[names[column]] = value;
            // Each column gets its own overload: int, long long or text. With a shared name, the
            // later bind may thus also change the type of the value.
            if (column == 0) {
                statement->bind(names[column], value);
            } else if (column == 1) {
                statement->bind(names[column], static_cast<long long>(value));
            } else {
                statement->bind(names[column], std::to_string(value));
            }
        }
        ASSERT_TRUE(statement->execute()) << row;
        expected.push_back({lastBound[names[0]], lastBound[names[1]], lastBound[names[2]]});
    }
    // The values grow by 100 from row to row, so sorting by i returns the rows in the order they
    // were inserted. For RepeatedName i is 2, 101, 201 and 302.
    auto result = statement->runSelect("SELECT i, l, t FROM bound_values ORDER BY i");
    for (std::size_t row = 0; row < orders.size(); ++row) {
        ASSERT_TRUE(result->next()) << row;
        EXPECT_EQ(result->getInt(0), expected[row][0]) << row;
        EXPECT_EQ(result->getLong64(1), expected[row][1]) << row;
        EXPECT_EQ(result->getString(2), std::to_string(expected[row][2])) << row;
    }
    EXPECT_FALSE(result->next());
}

INSTANTIATE_TEST_SUITE_P(Cases, NamedBinds,
                         ::testing::Combine(::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                                            ::testing::ValuesIn(namedBindCases)),
                         [](const auto& info) {
                             return (std::get<0>(info.param) == Dialect::Sqlite ? std::string("Sqlite_")
                                                                                : std::string("Postgres_"))
                                 + std::get<1>(info.param).name;
                         });

TEST_P(Statements, FailedPreparedExecutionsWriteTheirErrorRecords)
{
    auto statement = m_database->createStatement();
    ASSERT_TRUE(statement->execute(m_databases->createTable("strict_values (a INTEGER NOT NULL)")));
    const std::string insert = "INSERT INTO strict_values (a) VALUES (:a)";
    ASSERT_TRUE(statement->prepare(insert));
    // A null QString binds NULL. The bind itself succeeds; the NOT NULL column refuses the value
    // on execution.
    statement->bind(":a", QString());
    LogCapture log;
    EXPECT_FALSE(statement->execute());
    // After a failure there is no count at all, which differs from a run that changed 0 rows.
    EXPECT_EQ(statement->rowsAffected(), std::nullopt);

    // Overflows at run time in both dialects.
    const std::string select = "SELECT abs(CAST(:a AS BIGINT))";
    ASSERT_TRUE(statement->prepare(select));
    // The lowest 64-bit number, -9223372036854775808, has no positive counterpart in 64 bits, so
    // abs fails while running although the statement prepares well.
    statement->bind(":a", std::numeric_limits<long long>::min());
    auto result = statement->runSelect();
    EXPECT_FALSE(result->next());

    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 2u);
    // The two records differ by a space after "query:", present for execute and absent for a
    // select. The comparison is exact, so both forms are fixed here.
    EXPECT_EQ(errors[0].rfind(errorPrefix("Error execute prepared query: " + insert + " error :"), 0), 0u)
        << errors[0];
    EXPECT_EQ(errors[1].rfind(errorPrefix("Error execute prepared query:" + select + " error :"), 0), 0u)
        << errors[1];
}

// A statement of 100 KB (a long list, many rows) leaves records of its first KiB, on one line, at every level.
struct LongStatementCase
{
    const char* name;
    // Runs one statement that carries the filler and must leave exactly one record containing it
    // at the given level. Other records may appear as long as they do not hold the filler.
    std::function<void(SqlStatement&, const std::string& filler)> run;
    SeverityLevel level;
};

class LongStatements : public OpenDatabaseCaseTest<LongStatementCase>
{
protected:
    LongStatements()
        : OpenDatabaseCaseTest("DB for long statements")
    {
    }
};

TEST_P(LongStatements, RecordHoldsTheStatementsFirstKibOnOneLine)
{
    const auto lock = m_database->lockConnection(QEL_SOURCE_LOCATION());
    auto statement = m_database->createStatement();
    // Used by the prepared insert among the cases, which needs a NOT NULL column to fail on; the
    // others leave it alone.
    ASSERT_TRUE(statement->execute(m_databases->createTable("strict_values (a INTEGER NOT NULL)")));
    const std::string filler(100000, 'x');
    LogCapture log;
    std::get<1>(GetParam()).run(*statement, filler);

    const auto records = log.messages(std::get<1>(GetParam()).level);
    std::vector<std::string> statementRecords;
    for (const auto& record : records) {
        // Eight x in a row mark the records that quote the statement and pass over the rest, such
        // as those of binds, which share the TRACE level.
        if (record.find("xxxxxxxx") != std::string::npos) {
            statementRecords.push_back(record);
        }
    }
    // The dump is cut for the failure message, which could otherwise print the whole 100 KB.
    ASSERT_EQ(statementRecords.size(), 1u) << log.dump().substr(0, 4000);
    const std::string& record = statementRecords.front();
    // The upper limit leaves room for the prefix and the database's message beside 1024 bytes of
    // the statement; that message may quote the statement too and must not bring its length back.
    // The lower limit shows that the text was cut and not dropped.
    EXPECT_LT(record.size(), 1600u) << record.substr(0, 2000);
    EXPECT_GT(record.size(), 1000u) << record;
    // Error messages of a database may span several lines, so the record as a whole is searched
    // for a line break.
    EXPECT_EQ(record.find('\n'), std::string::npos) << record.substr(0, 2000);
}

const LongStatementCase longStatementCases[] = {
    {"FailedSelect", [](SqlStatement& s, const std::string& x) { s.runSelect("SELEC '" + x + "'"); },
     SeverityLevel::ERROR},
    {"FailedExecute",
     [](SqlStatement& s, const std::string& x) { s.execute("INSERT INTO no_such_table VALUES ('" + x + "')"); },
     SeverityLevel::ERROR},
    {"FailedPrepare",
     [](SqlStatement& s, const std::string& x) { s.prepare("SELECT a FROM no_such_table WHERE a = '" + x + "'"); },
     SeverityLevel::ERROR},
    {"FailedPreparedExecution",
     [](SqlStatement& s, const std::string& x) {
         // The WHERE compares the filler with an empty text and is always true: it makes the
         // statement long without changing what it does. The bound NULL then meets the NOT NULL
         // column. A failing ASSERT leaves only this function, so the test body still goes on to
         // look for the record.
         ASSERT_TRUE(s.prepare("INSERT INTO strict_values (a) SELECT CAST(:a AS INTEGER) WHERE '" + x + "' <> ''"));
         s.bind(":a", QString());
         EXPECT_FALSE(s.execute());
     },
     SeverityLevel::ERROR},
    {"FailedPreparedSelect",
     [](SqlStatement& s, const std::string& x) {
         ASSERT_TRUE(s.prepare("SELECT abs(CAST(:a AS BIGINT)) WHERE '" + x + "' <> ''"));
         s.bind(":a", std::numeric_limits<long long>::min());
         // A prepared select that fails on execution shows it by an empty result, so next() is
         // what gets checked.
         EXPECT_FALSE(s.runSelect()->next());
     },
     SeverityLevel::ERROR},
    {"TraceOfARun", [](SqlStatement& s, const std::string& x) { s.runSelect("SELECT '" + x + "' <> ''"); },
     SeverityLevel::TRACE},
};

INSTANTIATE_TEST_SUITE_P(Cases, LongStatements,
                         ::testing::Combine(::testing::Values(Dialect::Sqlite, Dialect::Postgres),
                                            ::testing::ValuesIn(longStatementCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == Dialect::Sqlite ? "Sqlite_" : "Postgres_")
                                 + std::get<1>(info.param).name;
                         });

TEST_P(Statements, RowsAffectedCountsChangedRows)
{
    auto statement = m_database->createStatement();
    // Before any run the count is absent and not 0.
    EXPECT_EQ(statement->rowsAffected(), std::nullopt);
    ASSERT_TRUE(statement->execute(m_databases->createValuesTable()));
    ASSERT_TRUE(statement->execute("INSERT INTO bound_values (i) VALUES (1), (2), (3), (4)"));
    ASSERT_TRUE(statement->prepare("UPDATE bound_values SET i = 0 WHERE i < :limit"));
    statement->bind(":limit", 4);
    ASSERT_TRUE(statement->execute());
    // Of the rows 1, 2, 3 and 4 the condition i < 4 takes three; a count kept from the insert
    // would be 4.
    EXPECT_EQ(statement->rowsAffected(), std::optional<int>(3));
}

// SQLite tells an insert's new row by its row id; PostgreSQL keeps none (its inserts say their key with RETURNING).
// A batch streamed by COPY on PostgreSQL: every kind of value reads back as bound, a placeholder not bound
// again keeps its value, the count is the rows stored. SQLite has no such form and sends nothing.
TEST_P(Statements, CopyStoresEveryKindOfValueOnPostgresOnly)
{
    auto statement = m_database->createStatement();
    ASSERT_TRUE(statement->execute(m_databases->createValuesTable()));
    const std::string sql = "COPY bound_values ( i, l, d, t, b, ts ) FROM STDIN";
    // The names stand in the same order as the columns in the COPY text, which has no placeholders
    // of its own to tie the two together.
    const std::vector<std::string> names = {":i", ":l", ":d", ":t", ":b", ":ts"};
    if (dialect() == Dialect::Sqlite) {
        LogCapture log;
        EXPECT_FALSE(statement->takesCopy());
        // The refusal is silent: it returns false and leaves no record, so a caller can ask
        // takesCopy first and choose another form.
        EXPECT_FALSE(statement->prepareCopy(sql, names));
        EXPECT_TRUE(log.records().empty());
        return;
    }
    // Full of characters that mean something in COPY's text format: a tab separates columns, a
    // line break ends a row, a backslash starts an escape and \N stands for NULL. Each has to come
    // back as plain text.
    const std::string text = "tab\there\nline\rreturn \\ back \\N \"quoted\" NULL \xE2\x82\xAC";
    // The length is given because the array starts with a zero byte, where a plain character
    // pointer would be taken to end.
    const QByteArray bytes("\x00\x01\\\t\n\xff", 6);
    LogCapture log;
    ASSERT_TRUE(statement->takesCopy());
    ASSERT_TRUE(statement->prepareCopy(sql, names));
    statement->bind(":i", -7);
    statement->bind(":l", 9007199254740993LL);
    statement->bind(":d", 0.1);
    statement->bind(":t", text);
    statement->bind(":b", bytes);
    statement->bind(":ts", utcTime);
    // Closes the first row with the values bound so far; executeArrays below finishes the batch.
    statement->endArrayRow();
    // Only the number again: the others keep their values.
    statement->bind(":i", 8);
    statement->endArrayRow();
    ASSERT_TRUE(statement->executeArrays());
    EXPECT_EQ(statement->rowsAffected(), std::optional<int>(2));
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();

    auto result = statement->runSelect("SELECT i, l, d, t, b, ts FROM bound_values ORDER BY i");
    // Sorted by i, the row with -7 comes first. Apart from i both rows are compared with the same
    // values, which shows that the second row took them over.
    for (const int i : {-7, 8}) {
        SCOPED_TRACE("row " + std::to_string(i));
        ASSERT_TRUE(result->next());
        EXPECT_EQ(result->getInt(0), i);
        EXPECT_EQ(result->getLong64(1), 9007199254740993LL);
        // Compared exactly: 0.1 must return as the same double, with no digits lost on the way,
        // unlike in the bind's log record.
        EXPECT_EQ(result->getDouble(2), 0.1);
        EXPECT_EQ(result->getString(3), text);
        EXPECT_EQ(result->getQByteArray(4), bytes);
        EXPECT_EQ(result->getDateTime(5), utcTime);
    }
    EXPECT_FALSE(result->next());
}

// PostgreSQL only: SQLite has no COPY (the case above shows it sends nothing there).
class Copies : public Statements
{
};

// A value the server refuses fails the copy whole as a refusal, with the server's reason, and the connection
// goes on; a copy left open is abandoned by the next statement, storing nothing.
TEST_P(Copies, RefusedOrAbandonedCopyStoresNothingAndTheConnectionGoesOn)
{
    auto statement = m_database->createStatement();
    ASSERT_TRUE(statement->execute(m_databases->createValuesTable()));
    const std::string sql = "COPY bound_values ( i, t ) FROM STDIN";
    LogCapture log;
    ASSERT_TRUE(statement->prepareCopy(sql, {":i", ":t"}));
    statement->bind(":i", 1);
    statement->bind(":t", std::string("first"));
    statement->endArrayRow();
    // The bind takes a text for an integer column without complaint; the server rejects it, so the
    // failure appears in executeArrays.
    statement->bind(":i", std::string("not a number"));
    statement->endArrayRow();
    EXPECT_FALSE(statement->executeArrays());
    EXPECT_TRUE(statement->refusedData());
    EXPECT_NE(statement->refusal().find("not a number"), std::string::npos) << statement->refusal();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, errorPrefix("Error execute copy: " + sql + " error :")), 1) << log.dump();

    // The same statement is prepared again after the failure, so a refused copy must leave both it
    // and the connection usable.
    ASSERT_TRUE(statement->prepareCopy(sql, {":i", ":t"}));
    statement->bind(":i", 2);
    statement->endArrayRow();
    // The open copy has one closed row but no executeArrays. This select must end it first and
    // then still be answered on the same connection.
    auto result = statement->runSelect("SELECT COUNT(*) FROM bound_values");
    ASSERT_TRUE(result->next());
    // Neither the good first row of the refused copy nor the row of the abandoned one is stored.
    EXPECT_EQ(result->getInt(0), 0);
    // The refusal of the earlier copy is not carried over to later statements.
    EXPECT_FALSE(statement->refusedData());
}

// GoogleTest ties a TEST_P to the suite it names, so deriving from Statements brings in its
// helpers without running its tests a second time.
INSTANTIATE_TEST_SUITE_P(Dialects, Copies, ::testing::Values(Dialect::Postgres), dialectName);

TEST_P(Statements, LastInsertIdIsTheNewRowIdOnSqliteOnly)
{
    auto statement = m_database->createStatement();
    ASSERT_TRUE(statement->execute(m_databases->createValuesTable()));
    ASSERT_TRUE(statement->execute("INSERT INTO bound_values (i) VALUES (1), (2)"));
    ASSERT_TRUE(statement->prepare("INSERT INTO bound_values (i) VALUES (:i)"));
    statement->bind(":i", 3);
    ASSERT_TRUE(statement->execute());
    if (GetParam() == Dialect::Sqlite) {
        // Two rows are already in the new table, so the next row id is 3. The bound value is 3 as
        // well, but the id does not come from it.
        EXPECT_EQ(statement->lastInsertId(), std::optional<long long>(3));
    } else {
        EXPECT_EQ(statement->lastInsertId(), std::nullopt);
    }
    // A new statement on the same connection has inserted nothing and reports nothing: the id
    // belongs to the statement.
    EXPECT_EQ(m_database->createStatement()->lastInsertId(), std::nullopt);
}

TEST_P(Statements, ResultOutlivesItsStatement)
{
    std::unique_ptr<SelectResult> result;
    {
        // The inner block destroys the statement before the first next(), so the result must
        // itself keep alive what it reads from.
        auto statement = m_database->createStatement();
        result = statement->runSelect("SELECT 'kept'");
    }
    ASSERT_TRUE(result->next());
    EXPECT_EQ(result->getString(0), "kept");
}

TEST_P(Statements, FailureOnAClosedConnectionReportsItInterrupted)
{
    // The spy listens from before the close, so the single signal expected below counts for the
    // close and the failing statement together.
    QSignalSpy interrupted(m_database.get(), &QtBaseDatabase::databaseInterrupted);
    m_database->closeDatabase();
    LogCapture log;
    auto statement = m_database->createStatement();
    EXPECT_FALSE(statement->execute("SELECT 1"));
    // At once, from the failing statement, without waiting for the state check.
    EXPECT_EQ(interrupted.count(), 1);
    EXPECT_EQ(log.count(SeverityLevel::INFO, std::string("Database connection interrupted for '") + name + "'"), 1);
}

TEST_P(Statements, SqlErrorOnAnOpenConnectionIsNoInterruption)
{
    QSignalSpy interrupted(m_database.get(), &QtBaseDatabase::databaseInterrupted);
    auto statement = m_database->createStatement();
    EXPECT_FALSE(statement->execute("SELECT a FROM no_such_table"));
    // A failed statement alone is no sign of a lost connection; the signal is for a connection
    // that is really gone, as in the test above.
    EXPECT_EQ(interrupted.count(), 0);
    EXPECT_TRUE(m_database->isConnected());
}

INSTANTIATE_TEST_SUITE_P(Dialects, Statements, ::testing::Values(Dialect::Sqlite, Dialect::Postgres), dialectName);

} // namespace
} // namespace qel::db::testing
