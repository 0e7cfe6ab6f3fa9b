#include "DaoTestSupport.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SqlStatement.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qel::archive::dao::tests {
namespace {

using appkit::logger::SeverityLevel;

// A "sources" table as files and schemas made before its index was unique hold it.
struct OlderLayoutCase
{
    const char* name;
    // source_id and text, in the order stored.
    std::vector<std::pair<int, std::string>> rows;
    // The texts stored more than once.
    std::vector<std::string> duplicated;
};

void PrintTo(const OlderLayoutCase& layout, std::ostream* stream)
{
    *stream << layout.name;
}

class SourcesTableOfAnOlderLayout : public DialectCaseTest<OlderLayoutCase>
{
protected:
    // The table and its plain index of the same name, with the case's rows under their own ids.
    void createOlderLayout()
    {
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        const auto statement = db->createStatement();
        ASSERT_TRUE(statement->executeScripts(
            dialect() == Dialect::Sqlite
                ? std::vector<std::string>{"CREATE TABLE sources ( source_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                           "source_unique TEXT NOT NULL )",
                                           "CREATE INDEX source_unique_index ON sources( source_unique )"}
                : std::vector<std::string>{"CREATE TABLE qel_archive.sources ( source_id SERIAL PRIMARY KEY, "
                                           "source_unique TEXT NOT NULL )",
                                           "CREATE INDEX sources_source_id_indx ON qel_archive.sources "
                                           "USING btree (source_unique)"}));
        ASSERT_TRUE(statement->prepare("INSERT INTO " + table("sources")
                                       + " ( source_id, source_unique ) VALUES ( :source_id, :source_unique )"));
        for (const auto& [id, text] : testCase().rows) {
            statement->bind(":source_id", id);
            statement->bind(":source_unique", text);
            ASSERT_TRUE(statement->execute());
        }
        if (dialect() == Dialect::Postgres && !testCase().rows.empty()) {
            // The ids were given, so the sequence goes on after the highest, as it would have.
            ASSERT_TRUE(statement->execute("SELECT setval(pg_get_serial_sequence('qel_archive.sources', "
                                           "'source_id'), (SELECT MAX(source_id) FROM qel_archive.sources))"));
        }
    }

    // 1 for a unique index of the table's index name, 0 for a plain one, -1 when there is none.
    long long indexUniqueness()
    {
        return queryNumber(dialect() == Dialect::Sqlite
                               ? "SELECT \"unique\" FROM pragma_index_list('sources') "
                                 "WHERE name = 'source_unique_index'"
                               : "SELECT CASE WHEN i.indisunique THEN 1 ELSE 0 END FROM pg_index i "
                                 "JOIN pg_class c ON c.oid = i.indexrelid "
                                 "WHERE c.relname = 'sources_source_id_indx' "
                                 "AND c.relnamespace = 'qel_archive'::regnamespace");
    }

    std::map<std::string, int> lowestIds() const
    {
        std::map<std::string, int> lowest;
        for (const auto& [id, text] : testCase().rows) {
            const auto found = lowest.find(text);
            if (found == lowest.end() || id < found->second) {
                lowest[text] = id;
            }
        }
        return lowest;
    }
};

TEST_P(SourcesTableOfAnOlderLayout, GetsTheUniqueIndexUnlessATextIsStoredTwiceAndAnswersTheLowestId)
{
    createOlderLayout();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(indexUniqueness(), 0);
    const auto lowest = lowestIds();
    const auto rowsBefore = static_cast<long long>(testCase().rows.size());

    LogCapture log;
    ASSERT_TRUE(tables.sources->init());
    const auto warnings = log.messages(SeverityLevel::WARNING);

    if (testCase().duplicated.empty()) {
        EXPECT_EQ(indexUniqueness(), 1);
        EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
        EXPECT_EQ(indexUniqueness(), 0);
        EXPECT_EQ(warnings.size(), 1u);
        for (const auto& [text, id] : lowest) {
            if (warnings.size() != 1u) {
                break;
            }
            const bool duplicated = std::find(testCase().duplicated.begin(), testCase().duplicated.end(), text)
                != testCase().duplicated.end();
            EXPECT_EQ(warnings.front().find("'" + text + "'") != std::string::npos, duplicated)
                << text << " in: " << warnings.front();
        }
    }
    EXPECT_EQ(rowCount("sources"), rowsBefore);

    // Read from the table, not from a cache.
    auto fresh = makeTables(dialect(), db.get()).sources;
    for (const auto& [text, id] : lowest) {
        EXPECT_EQ(fresh->findSourceId(QString::fromStdString(text)), id) << text;
    }

    // A stored text keeps its id and gets no further row; a new one gets a row of its own.
    for (const auto& [text, id] : lowest) {
        EXPECT_EQ(tables.sources->ensureSourceId(QString::fromStdString(text)), id) << text;
        if (testCase().duplicated.empty()) {
            tables.sources->insert(QString::fromStdString(text));
        }
    }
    EXPECT_EQ(rowCount("sources"), rowsBefore);
    const auto added = tables.sources->ensureSourceId("camera-new");
    ASSERT_TRUE(added);
    for (const auto& [text, id] : lowest) {
        EXPECT_NE(*added, id) << text;
    }
    EXPECT_EQ(rowCount("sources"), rowsBefore + 1);

    // Opening the table again changes nothing.
    LogCapture again;
    ASSERT_TRUE(makeTables(dialect(), db.get()).sources->init());
    EXPECT_EQ(indexUniqueness(), testCase().duplicated.empty() ? 1 : 0);
    EXPECT_EQ(again.messages(SeverityLevel::WARNING).size(), testCase().duplicated.empty() ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, SourcesTableOfAnOlderLayout,
    ::testing::Combine(
        bothDialects(),
        ::testing::Values(OlderLayoutCase{"Empty", {}, {}},
                          OlderLayoutCase{"EachTextOnce", {{7, "radar-1"}, {3, "camera-2"}}, {}},
                          // A text's higher id stored first: only the lookup's order finds the lowest.
                          OlderLayoutCase{"TextsStoredTwice",
                                          {{7, "radar-1"}, {5, "camera-2"}, {3, "radar-1"}, {6, "radar-3"},
                                           {4, "camera-2"}},
                                          {"camera-2", "radar-1"}})),
    dialectCaseName<OlderLayoutCase>);

} // namespace
} // namespace qel::archive::dao::tests
