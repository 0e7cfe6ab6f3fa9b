#include "httpconnector/AddressTable.h"
#include "httpconnector/RoomOrder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace roomordertest {

using http::RoomPlace;
using Kind = RoomPlace::Kind;
using Clock = std::chrono::steady_clock;

// One connection placed in the order.
struct Placed
{
    const char* address;
    bool vouched;
    Kind kind;
    // Since, in ms after a common start.
    int since;
    std::uint64_t unread = 0;
};

struct OrderCase
{
    const char* name;
    std::vector<Placed> placed;
    const char* newcomer;
    // The index of the connection closed for the newcomer in `placed`; -1 for none.
    int victim;
};

std::ostream& operator<<(std::ostream& os, const OrderCase& c)
{
    return os << c.name;
}

class RoomOrderVictims : public ::testing::TestWithParam<OrderCase>
{
};

// Whoever holds the places, the one rule of both servers picks the connection closed for a newcomer; the places an
// address holds are those placed here.
TEST_P(RoomOrderVictims, PickTheConnectionThatGoesFirst)
{
    const Clock::time_point start = Clock::now();
    http::RoomOrder<int> order;
    std::map<std::string, std::size_t> holds;
    for (std::size_t i = 0; i < GetParam().placed.size(); ++i)
    {
        const Placed& one = GetParam().placed[i];
        RoomPlace place;
        place.vouched = one.vouched;
        place.kind = one.kind;
        place.since = start + std::chrono::milliseconds(one.since);
        place.unread = one.unread;
        place.id = i;
        order.add(place, one.address, static_cast<int>(i));
        ++holds[one.address];
    }
    const auto victim = order.victimFor(GetParam().newcomer, holds[GetParam().newcomer],
                                        [&holds](const std::string& address) { return holds[address]; });
    if (GetParam().victim < 0)
    {
        EXPECT_FALSE(victim) << *victim;
        return;
    }
    ASSERT_TRUE(victim);
    EXPECT_EQ(*victim, GetParam().victim);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoomOrderVictims,
    ::testing::Values(
        OrderCase{"TheLongestIdleFirst",
                  {{"a", false, Kind::Idle, 10}, {"b", false, Kind::Idle, 5}, {"c", false, Kind::Idle, 7}},
                  "n", 1},
        OrderCase{"IdleBeforeReading",
                  {{"a", false, Kind::Reading, 0, 100}, {"b", false, Kind::Idle, 50}},
                  "n", 1},
        OrderCase{"ReadingBeforeWaiting",
                  {{"a", false, Kind::Waiting, 0}, {"b", false, Kind::Reading, 50, 10}},
                  "n", 1},
        OrderCase{"WaitingWhenNothingElse", {{"a", false, Kind::Waiting, 0}}, "n", 0},
        OrderCase{"WithoutTokenBeforeWithOne",
                  {{"a", true, Kind::Idle, 0}, {"b", false, Kind::Reading, 50, 10}, {"c", false, Kind::Waiting, 60}},
                  "n", 1},
        OrderCase{"WithATokenIdleBeforeReading",
                  {{"a", true, Kind::Reading, 0, 10}, {"b", true, Kind::Idle, 50}},
                  "n", 1},
        OrderCase{"AReaderOfTheAddressHoldingTheMostReaders",
                  {{"a", false, Kind::Reading, 0, 900},
                   {"b", false, Kind::Reading, 10, 10},
                   {"b", false, Kind::Reading, 20, 20},
                   {"c", false, Kind::Reading, 30, 900}},
                  "n", 2},
        OrderCase{"ReadersOfAnAddressTheMostUnreadFirst",
                  {{"b", false, Kind::Reading, 10, 100}, {"b", false, Kind::Reading, 5, 50}},
                  "n", 0},
        // An address holding none takes the place of one that holds only one.
        OrderCase{"NoneFromOneHoldingOne",
                  {{"a", false, Kind::Reading, 0, 10}, {"b", false, Kind::Reading, 5, 10}},
                  "n", 0},
        // An address holding some never takes from one holding only one more, nor from itself.
        OrderCase{"SomeFromOneHoldingTwoMore",
                  {{"a", false, Kind::Idle, 0},
                   {"b", false, Kind::Idle, 1},
                   {"b", false, Kind::Idle, 2},
                   {"c", false, Kind::Idle, 3},
                   {"c", false, Kind::Idle, 4},
                   {"c", false, Kind::Idle, 5}},
                  "a", 3},
        OrderCase{"SomeAndNoneHoldingTwoMore",
                  {{"a", false, Kind::Idle, 0}, {"b", false, Kind::Idle, 1}, {"b", false, Kind::Reading, 2, 10}},
                  "a", -1},
        OrderCase{"NothingPlaced", {}, "n", -1}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// A connection taken out is never picked; one placed again is picked at its new place.
TEST(RoomOrder, ConnectionsTakenOutOrPlacedAgain)
{
    const Clock::time_point start = Clock::now();
    http::RoomOrder<int> order;
    RoomPlace idle;
    idle.since = start;
    idle.id = 1;
    RoomPlace reading;
    reading.kind = Kind::Reading;
    reading.since = start;
    reading.id = 2;
    order.add(idle, "a", 1);
    order.add(reading, "b", 2);
    const auto none = [](const std::string&) { return std::size_t{1}; };
    EXPECT_EQ(order.victimFor("n", 0, none), 1);
    order.remove(idle, "a");
    EXPECT_EQ(order.victimFor("n", 0, none), 2);
    order.remove(reading, "b");
    reading.kind = Kind::Idle;
    order.add(reading, "b", 2);
    EXPECT_EQ(order.victimFor("n", 0, none), 2);
    order.remove(reading, "b");
    EXPECT_FALSE(order.victimFor("n", 0, none));
}

struct ShareCase
{
    std::size_t holds;
    std::size_t places;
    std::size_t addresses;
    // The most connections an address holds.
    std::size_t mostHeld;
    bool mayTakeRoom;
};

class RoomShares : public ::testing::TestWithParam<ShareCase>
{
};

// An address holding none always has room made for it, whatever the number of addresses; one holding some while
// it holds less than its fair share and another address holds two more than it.
TEST_P(RoomShares, AreMadeForTheAddressesUnderTheirShare)
{
    const ShareCase& c = GetParam();
    EXPECT_EQ(http::mayTakeRoom(c.holds, c.places, c.addresses, c.mostHeld), c.mayTakeRoom);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoomShares,
                         ::testing::Values(ShareCase{0, 1024, 1201, 1, true}, ShareCase{0, 16, 17, 1, true},
                                           ShareCase{1, 1024, 1000, 3, true}, ShareCase{1, 1024, 1100, 3, false},
                                           ShareCase{2, 1024, 1000, 4, false}, ShareCase{1, 4, 3, 3, true},
                                           ShareCase{2, 16, 8, 4, false}, ShareCase{1, 16, 8, 3, true},
                                           // Under its share, but no address could give it a place.
                                           ShareCase{1, 1024, 1000, 2, false}, ShareCase{1, 16, 8, 2, false}));

// The table of a server's addresses says whether a full total makes room for the connection an address was
// admitted just now: not for an address under its share while none holds two more, so that such connections are
// closed at once rather than waiting for a search that finds no connection to close.
TEST(AddressTable, MakesRoomWhereAnotherAddressCanGiveIt)
{
    http::AddressTable table(32);
    for (const char* address : {"a", "a", "b", "c", "n"})
    {
        ASSERT_TRUE(table.admit(address));
    }
    EXPECT_TRUE(table.mayTakeRoom("n", 5));
    ASSERT_TRUE(table.admit("b"));
    EXPECT_FALSE(table.mayTakeRoom("b", 8));
    ASSERT_TRUE(table.admit("a"));
    EXPECT_TRUE(table.mayTakeRoom("b", 8));
    table.release("a");
    EXPECT_FALSE(table.mayTakeRoom("b", 8));
    EXPECT_EQ(table.holds("a"), 2u);
    table.release("b");
    EXPECT_TRUE(table.mayTakeRoom("b", 8));
}

} // namespace roomordertest
