/*
 * Checks ObjectManagerApiAdapter over the fake platform link: which proxies exist, what findAll
 * gives and whether objectsUpdated is emitted when a list is accepted, rejected or applied in
 * part. Most tests compose a reply with unit and list, pass it to load, which waits until it is
 * handled, and then look at the manager and the updated spy. Whether a proxy holds its topics is
 * found out by subscribing the same topic on the client.
 */
#include "FakePlatform.h"

#include "tav.meta.client/ObjectApiAdapter.h"
#include "tav.meta.client/ObjectManagerApiAdapter.h"

#include "testsupport/LogCapture.h"

#include "qttypes/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace object_manager_api_adapter_test {

using namespace fake_platform;
using appkit::logger::SeverityLevel;
using fake_device_service::waitUntil;
using tav::meta::client::ObjectManagerApiAdapter;
using tav::meta::core::Argument;
using tav::meta::core::Object;
using tav::meta::core::ObjectManagerSignals;
using tav::meta::core::ObjectsData;
using testsupport::LogCapture;
using zef::rest::HttpWsConnection;

// One listed object with the given signals.
std::string unit(const std::string& id, const std::string& name, const std::vector<std::string>& signalNames = {})
{
    std::string signalList;
    for (const auto& signal : signalNames) {
        // Two signals named rang give {"name": "rang"},{"name": "rang"}. The names go in
        // unescaped, so they must not contain quotes or backslashes.
        signalList += std::string(signalList.empty() ? "" : ",") + R"({"name": ")" + signal + R"("})";
    }
    return R"({"id": ")" + id + R"(", "name": ")" + name + R"(", "type": "Lamp", "signals": [)" + signalList + "]}";
}

std::string list(const std::vector<std::string>& units)
{
    std::string text;
    for (const auto& u : units) {
        text += (text.empty() ? "" : ",") + u;
    }
    return R"({"periphery_units": [)" + text + "]}";
}

std::vector<std::string> idsOf(const ObjectsData& objects)
{
    std::vector<std::string> ids;
    for (const auto& object : objects.peripheryUnits) {
        ids.push_back(object.id);
    }
    return ids;
}

class ObjectManagerApiAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(link.connect());
    }

    // Answers the list with this text and waits until the reply has been handled.
    void load(const std::string& reply)
    {
        fake.setAnswer("periphery_unit/find_all", jsonAnswer(reply));
        // A new spy for each load, so that a count of 1 means this reply and not an earlier one.
        QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
        manager->loadObjects();
        // A fatal failure here leaves only load; the calling test goes on.
        ASSERT_TRUE(waitForCount(reports, 1));
    }

    std::set<std::string> visited() const
    {
        std::set<std::string> ids;
        // The const reference selects the const overload. Through the unique_ptr the manager stays
        // mutable even in this const method, so the call further down reaches the other overload.
        const ObjectManagerApiAdapter& constant = *manager;
        constant.forEachObject([&ids](const Object& object) { ids.insert(object.id()); });
        std::set<std::string> mutableIds;
        manager->forEachObject([&mutableIds](Object& object) { mutableIds.insert(object.id()); });
        EXPECT_EQ(ids, mutableIds);
        return ids;
    }

    // Each member needs the ones before it: the manager uses the link's client, and the spy
    // watches the signals object owned by the manager. Destruction runs in the reverse order.
    FakeDeviceService fake;
    PlatformLink link{fake};
    LogCapture log;
    std::unique_ptr<ObjectManagerApiAdapter> manager = std::make_unique<ObjectManagerApiAdapter>(&link.client());
    QSignalSpy updated{manager->objectManagerSignals(), &ObjectManagerSignals::objectsUpdated};
};

TEST_F(ObjectManagerApiAdapterTest, FindAllAsksEachTimeAndGivesWhatIsHeld)
{
    fake.setAnswer("periphery_unit/find_all", jsonAnswer(list({unit("A", "a")})));
    EXPECT_TRUE(manager->findAll().peripheryUnits.empty());
    EXPECT_TRUE(manager->findAll().peripheryUnits.empty());
    // Two updates show that both calls sent a request of their own and that both replies were
    // applied.
    ASSERT_TRUE(waitForCount(updated, 2));
    const auto sent = requestsTo(fake, "GET", "periphery_unit/find_all");
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_TRUE(sent[0].params.empty());
    // This call returns what the earlier replies brought; its own reply is not awaited.
    EXPECT_EQ(idsOf(manager->findAll()), std::vector<std::string>{"A"});
    EXPECT_EQ(manager->find("never"), nullptr);
}

TEST_F(ObjectManagerApiAdapterTest, AListBuildsOneProxyPerObject)
{
    load(list({unit("A", "first", {"switched"}), unit("B", "second")}));
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(idsOf(updated.at(0).at(0).value<ObjectsData>()), (std::vector<std::string>{"A", "B"}));
    Object* a = manager->find("A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name(), "first");
    EXPECT_EQ(a->type().signalList.size(), 1U);
    EXPECT_NE(dynamic_cast<tav::meta::client::ObjectApiAdapter*>(a), nullptr);
    EXPECT_EQ(visited(), (std::set<std::string>{"A", "B"}));
    // The exception shows that the proxy did subscribe its signal, under the object id and the
    // signal name.
    EXPECT_THROW(link.client().subscribe("A/switched", [](const QJsonObject&) {}), exception::DuplicateEntity);
}

TEST_F(ObjectManagerApiAdapterTest, ObjectsNoLongerListedAreDropped)
{
    // Only C has a signal, so that its topic can be tried after C has been dropped.
    load(list({unit("A", "a"), unit("B", "b"), unit("C", "c", {"rang"})}));
    load(list({unit("A", "a"), unit("B", "b")}));
    ASSERT_EQ(updated.count(), 2);
    EXPECT_EQ(idsOf(updated.at(1).at(0).value<ObjectsData>()), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(manager->find("C"), nullptr);
    EXPECT_EQ(visited(), (std::set<std::string>{"A", "B"}));
    // The dropped proxy gave its topic back.
    EXPECT_NO_THROW(link.client().subscribe("C/rang", [](const QJsonObject&) {}));
}

TEST_F(ObjectManagerApiAdapterTest, AnEmptyListDropsEveryProxy)
{
    load(list({unit("A", "a", {"switched"})}));
    // An empty array is a valid list and clears the manager, unlike the missing or null list in
    // RejectedList.
    load(R"({"periphery_units": []})");
    ASSERT_EQ(updated.count(), 2);
    EXPECT_TRUE(updated.at(1).at(0).value<ObjectsData>().peripheryUnits.empty());
    EXPECT_EQ(manager->find("A"), nullptr);
    EXPECT_TRUE(visited().empty());
    EXPECT_TRUE(manager->findAll().peripheryUnits.empty());
}

struct RejectedCase
{
    const char* name;
    const char* reply;
    // A text that the error record must contain as well: the name of the field that could not be
    // read.
    const char* detail;
};

std::ostream& operator<<(std::ostream& os, const RejectedCase& c)
{
    return os << c.name;
}

class RejectedList : public ObjectManagerApiAdapterTest, public ::testing::WithParamInterface<RejectedCase>
{
};

TEST_P(RejectedList, IsLoggedAndChangesNothing)
{
    load(list({unit("A", "a", {"switched"})}));
    // The address is kept to show that a rejected reply leaves the very same proxy, not an equal
    // one built anew.
    Object* before = manager->find("A");
    log.clear();
    load(GetParam().reply);
    // The one update comes from the first load.
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Can't cast ObjectsData from json: "), 1) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, GetParam().detail), 1) << log.dump();
    EXPECT_EQ(manager->find("A"), before);
    EXPECT_EQ(visited(), std::set<std::string>{"A"});
    EXPECT_EQ(idsOf(manager->findAll()), std::vector<std::string>{"A"});
}

// In the last case the list itself is readable and only its unit is incomplete; the whole reply is
// still refused, so B appears nowhere.
INSTANTIATE_TEST_SUITE_P(Replies, RejectedList,
    ::testing::Values(RejectedCase{"EmptyObject", "{}", "periphery_units"},
                      RejectedCase{"NullList", R"({"periphery_units": null})", "periphery_units"},
                      RejectedCase{"UnitWithoutType", R"({"periphery_units": [{"id": "B", "name": "b"}]})", "type"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObjectManagerApiAdapterTest, AReceiverThatThrowsIsLoggedAndTheListStaysApplied)
{
    // The receiver runs inside the emit, so its exception reaches the catch in handleFindAll and
    // gets the same record text as a parse error, though the list was already applied.
    QObject::connect(manager->objectManagerSignals(), &ObjectManagerSignals::objectsUpdated,
                     [](const ObjectsData&) { throw std::runtime_error("receiver broke"); });
    load(list({unit("A", "a")}));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Can't cast ObjectsData from json: receiver broke"), 1) << log.dump();
    EXPECT_NE(manager->find("A"), nullptr);
    EXPECT_EQ(idsOf(manager->findAll()), std::vector<std::string>{"A"});
}

TEST_F(ObjectManagerApiAdapterTest, ARepeatedIdKeepsBothDescriptionsAndTheLaterProxy)
{
    // Both units want the topic A/switched. The first proxy has to be gone before the second is
    // built, or the build would throw and no update would be announced.
    load(list({unit("A", "first", {"switched"}), unit("A", "second", {"switched"})}));
    ASSERT_EQ(updated.count(), 1);
    EXPECT_EQ(idsOf(updated.at(0).at(0).value<ObjectsData>()), (std::vector<std::string>{"A", "A"}));
    ASSERT_NE(manager->find("A"), nullptr);
    EXPECT_EQ(manager->find("A")->name(), "second");
    EXPECT_EQ(visited(), std::set<std::string>{"A"});
}

TEST_F(ObjectManagerApiAdapterTest, SlotsOfARebuiltProxyAreGone)
{
    load(list({unit("A", "a", {"switched"})}));
    int oldCalls = 0;
    manager->find("A")->connect("switched", "s", [&oldCalls](std::vector<Argument>) { ++oldCalls; });
    // The same list again still replaces the proxy, so whoever connected a slot has to connect it
    // again after each update.
    load(list({unit("A", "a", {"switched"})}));
    int newCalls = 0;
    manager->find("A")->connect("switched", "s", [&newCalls](std::vector<Argument>) { ++newCalls; });
    sendMessage(fake, jsonOf(R"({"type": "A/switched", "data": []})"));
    ASSERT_TRUE(waitUntil([&]() { return newCalls == 1; }, waitMs));
    EXPECT_EQ(oldCalls, 0);
}

TEST_F(ObjectManagerApiAdapterTest, AFailingObjectLeavesTheOnesBeforeItRebuiltAndNoProxyOfItsOwn)
{
    load(list({unit("A", "old-a"), unit("C", "old-c")}));
    log.clear();
    // A is rebuilt as new-a. B subscribes rang, fails on the repeated name and gets no proxy. The
    // loop ends there, so C keeps old-c, and the update count stays at 1 from the first load.
    load(list({unit("A", "new-a"), unit("B", "b", {"rang", "rang"}), unit("C", "new-c")}));
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Can't cast ObjectsData from json: "), 1) << log.dump();
    EXPECT_EQ(manager->find("A")->name(), "new-a");
    EXPECT_EQ(manager->find("B"), nullptr);
    EXPECT_EQ(manager->find("C")->name(), "old-c");
    // The failed proxy gave back the topic it had taken.
    EXPECT_NO_THROW(link.client().subscribe("B/rang", [](const QJsonObject&) {}));
}

TEST_F(ObjectManagerApiAdapterTest, AListReplyAfterTheManagerIsGoneIsDropped)
{
    // The answer is held back until releaseHeld, so the manager can be destroyed while its request
    // is open.
    fake.setAnswer("periphery_unit/find_all", {200, list({unit("A", "a", {"switched"})}), "application/json", true});
    QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
    manager->loadObjects();
    ASSERT_TRUE(fake.waitForRequests(1, waitMs));
    manager.reset();
    fake.releaseHeld();
    ASSERT_TRUE(waitForCount(reports, 1));
    // Nothing was built for the reply: the topic is free.
    EXPECT_NO_THROW(link.client().subscribe("A/switched", [](const QJsonObject&) {}));
}

TEST_F(ObjectManagerApiAdapterTest, APropertyReplyAfterAReloadDoesNotReachTheNewProxy)
{
    // Only the property answer is held; the lists loaded below are answered at once.
    fake.setAnswer("periphery_unit/get_property", {200, R"({"value": "on"})", "application/json", true});
    load(list({unit("A", "a", {"propertyChanged"})}));
    int changed = 0;
    manager->find("A")->property("level");
    // The two requests are the list and the property read.
    ASSERT_TRUE(fake.waitForRequests(2, waitMs));
    load(list({unit("A", "a", {"propertyChanged"})}));
    manager->find("A")->connect("propertyChanged", "s", [&changed](std::vector<Argument>) { ++changed; });
    // Made after the second load, so that it counts only the report of the released property
    // reply.
    QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
    log.clear();
    fake.releaseHeld();
    ASSERT_TRUE(waitForCount(reports, 1));
    // The new proxy has the same id, but the reply is tied to the old proxy's guard, which expired
    // in the reload.
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(manager->find("A")->data().propertyValues.empty());
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Set property"), 0) << log.dump();
}

} // namespace object_manager_api_adapter_test
