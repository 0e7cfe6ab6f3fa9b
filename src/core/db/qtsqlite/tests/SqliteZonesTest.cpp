/*
 * Calls zones_contain through SQL on a newly opened database, which shows both that opening
 * registers the function and what it answers. The arguments of a case are pasted in as SQL text,
 * so it can pass NULL as easily as a number. The cases range from points inside, outside and on
 * the border to unreadable zones and NULL arguments.
 */
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/db/qtbase/tests/DbTestKit.h"

#include <gtest/gtest.h>

#include <string>

namespace qel::db::testing {
namespace sqlite_zones_test {

struct ZoneCall
{
    const char* name;
    const char* zones; // SQL text of the first argument
    const char* longitude;
    const char* latitude;
    int answer; // -1: NULL
};

class SqliteZones : public ::testing::TestWithParam<ZoneCall>
{
};

// The track search's zone condition, asked of a freshly opened connection directly.
TEST_P(SqliteZones, EveryConnectionAnswersTheZoneFunction)
{
    Databases databases(Dialect::Sqlite);
    const auto database = databases.open("DB for zones");
    ASSERT_TRUE(database);
    const ZoneCall& call = GetParam();
    const auto statement = database->createStatement();
    // The function gives 1, 0 or NULL; IFNULL turns NULL into -1, so that unreadable zones are
    // told from a point outside.
    const auto result = statement->runSelect(std::string("SELECT IFNULL ( zones_contain ( ") + call.zones + ", "
                                             + call.longitude + ", " + call.latitude + " ), -1 )");
    ASSERT_TRUE(result && result->next());
    EXPECT_EQ(result->getInt(0), call.answer);
}

// The single quotes belong to the value, since it is pasted into the statement as a literal.
const char* const square = "'MULTIPOLYGON( ((0 0, 2 0, 2 2, 0 2, 0 0)) )'";

INSTANTIATE_TEST_SUITE_P(
    Calls, SqliteZones,
    ::testing::Values(ZoneCall{"Inside", square, "1", "1", 1}, ZoneCall{"OnTheEdge", square, "2", "1", 0},
                      ZoneCall{"OnACorner", square, "0", "0", 0}, ZoneCall{"Outside", square, "3", "1", 0},
                      ZoneCall{"ExponentsAndBlanks", "'MULTIPOLYGON(((0 0,2e0 0,2 2.0E+0,0 2)))'", "1", "1", 1},
                      ZoneCall{"NotAMultipolygon", "'POLYGON((0 0, 2 0, 2 2, 0 2, 0 0))'", "1", "1", -1},
                      ZoneCall{"CutShort", "'MULTIPOLYGON( ((0 0, 2 0, 2'", "1", "1", -1},
                      ZoneCall{"NoZones", "NULL", "1", "1", -1}, ZoneCall{"NoLongitude", square, "NULL", "1", -1}),
    [](const ::testing::TestParamInfo<ZoneCall>& info) { return std::string(info.param.name); });

} // namespace sqlite_zones_test
} // namespace qel::db::testing
