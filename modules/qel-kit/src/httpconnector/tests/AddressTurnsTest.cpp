#include "httpconnector/AddressTurns.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace addressturnstest {

using Item = std::pair<std::string, int>;

// What comes out of the turns until none waits.
std::vector<Item> drain(http::AddressTurns<Item>& turns)
{
    std::vector<Item> out;
    while (turns.front() != nullptr)
    {
        out.push_back(turns.takeFront());
    }
    return out;
}

// One address's many items never keep another's waiting: the addresses take turns, each in its order of arrival.
TEST(AddressTurns, AddressesTakeTurnsEachInItsOrder)
{
    http::AddressTurns<Item> turns([](const Item&) { return true; });
    for (int i = 0; i < 4; ++i)
    {
        turns.push("a", {"a", i});
    }
    turns.push("b", {"b", 0});
    turns.push("c", {"c", 0});
    turns.push("b", {"b", 1});
    EXPECT_EQ(turns.size(), 7u);
    const std::vector<Item> expected{{"a", 0}, {"b", 0}, {"c", 0}, {"a", 1}, {"b", 1}, {"a", 2}, {"a", 3}};
    EXPECT_EQ(drain(turns), expected);
    EXPECT_EQ(turns.size(), 0u);
}

// An item that no longer waits is dropped at its turn, and one taken out by its kind leaves the others in turns.
TEST(AddressTurns, ItemsThatNoLongerWaitOrAreTakenOutLeaveTheTurns)
{
    std::set<Item> gone;
    http::AddressTurns<Item> turns([&gone](const Item& item) { return gone.count(item) == 0; });
    turns.push("a", {"a", 0});
    turns.push("a", {"a", 1});
    turns.push("b", {"b", 0});
    turns.push("c", {"c", 0});
    turns.push("c", {"c", 1});
    gone.insert({"a", 0});
    const std::vector<Item> taken = turns.takeWhere([](const Item& item) { return item.first == "c"; });
    EXPECT_EQ(taken, (std::vector<Item>{{"c", 0}, {"c", 1}}));
    EXPECT_EQ(drain(turns), (std::vector<Item>{{"a", 1}, {"b", 0}}));
    turns.push("d", {"d", 0});
    turns.clear();
    EXPECT_EQ(turns.front(), nullptr);
}

} // namespace addressturnstest
