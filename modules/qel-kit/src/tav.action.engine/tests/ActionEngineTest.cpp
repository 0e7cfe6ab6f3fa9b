/*
 * Runs ActionEngine against a fake platform that serves both the REST answers and the feed. A test
 * sets the answers, builds the engine from the fake's endpoints and then waits, which lets the
 * event loop bring the connection up and the loads go out. Taking the feed down and bringing it
 * back forces a second CONNECTED and so a second load. Results are read from the managers, from
 * spies on their signals and on the connection's reports, and from the requests the fake received.
 */
#include "FakePlatform.h"

#include "tav.action.engine/ActionEngine.h"
#include "tav.action.rule.client/RuleManagerApiAdapter.h"
#include "tav.meta.client/ObjectManagerApiAdapter.h"
#include "tav.periphery.binding.client/SourcePinManagerApiAdapter.h"

#include "testsupport/LogCapture.h"

#include "httpconnector/Call.h"
#include "httpconnector/HttpClient.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace action_engine_test {

using namespace fake_platform;
using namespace std::chrono_literals;
using appkit::logger::SeverityLevel;
using fake_device_service::waitUntil;
using tav::action::engine::ActionEngine;
using testsupport::LogCapture;
using zef::rest::ConnectionState;
using zef::rest::HttpWsConnection;
using zef::rest::OperationResult;

// Listed in the order loadObjects() asks, rules, objects, source pins, since the tests compare the
// order as well as the paths.
const std::vector<std::string> loads{"/api/v1/rule/find_all", "/api/v1/periphery_unit/find_all",
                                     "/api/v1/binding/find_all"};

// A quick restart after the feed is lost, so that a reconnection takes milliseconds.
const zef::rest::ConnectionTimings quickRestart{5000ms, 4000ms, 50ms};

// The third member is the optional feed endpoint; with it the connection can reach CONNECTED.
zef::rest::ServerEntrySettings entryOf(const FakeDeviceService& fake)
{
    return {fake.httpEndpoint(), QStringLiteral("operator"), fake.feedEndpoint()};
}

// The requests the engine's connection has made and not yet finished, in the order they were made.
std::vector<std::string> pendingPaths(const ActionEngine& engine)
{
    std::vector<std::string> paths;
    // Unfinished calls are direct children of the HTTP client, and Qt lists children in the order
    // they were added, which gives the order of the requests.
    const auto calls = engine.connection()->httpClient()->findChildren<http::Call*>(QString(),
                                                                                     Qt::FindDirectChildrenOnly);
    for (const http::Call* call : calls) {
        paths.push_back(call->path(1).toStdString());
    }
    return paths;
}

class ActionEngineTest : public ::testing::Test
{
protected:
    // Answers every load, held until releaseHeld(), so that the requests stay pending meanwhile.
    void answerLoads(bool held)
    {
        // Each list has one entry with a name of its own, so a test can tell which load filled a
        // manager. The signal "switched" of lamp1 is the one ObjectProxiesFollowTheEngine connects
        // to.
        fake.setAnswer("rule/find_all", {200, R"({"rules": [{"name": "r1"}]})", "application/json", held});
        fake.setAnswer("periphery_unit/find_all",
            {200, R"({"periphery_units": [{"id": "lamp1", "type": "Lamp", "signals": [{"name": "switched"}]}]})",
             "application/json", held});
        fake.setAnswer("binding/find_all", {200, R"({"data": [{"name": "b1"}]})", "application/json", held});
    }

    // As fixture members, the fake and the log exist before a test builds its engine and are still
    // there when that engine goes at the end of the test body.
    FakeDeviceService fake;
    LogCapture log;
};

TEST_F(ActionEngineTest, ReloadsRulesObjectsAndSourcePinsOnEveryConnectedOnly)
{
    // Held answers keep the first three requests pending across the reconnection, so each recorded
    // state can show what had been sent by then.
    answerLoads(true);
    auto engine = std::make_unique<ActionEngine>(entryOf(fake), quickRestart);
    // Connected after the engine's own handler, so that it sees what that handler sent.
    std::vector<std::pair<ConnectionState::Value, std::vector<std::string>>> seen;
    QObject::connect(engine->connection(), &HttpWsConnection::stateChanged,
                     [&](ConnectionState::Value state) { seen.emplace_back(state, pendingPaths(*engine)); });
    QSignalSpy states(engine->connection(), &HttpWsConnection::stateChanged);
    const auto connectedCount = [&]() {
        return std::count_if(seen.begin(), seen.end(),
                             [](const auto& s) { return s.first == ConnectionState::CONNECTED; });
    };
    ASSERT_TRUE(waitUntil([&]() { return connectedCount() == 1; }, waitMs));
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    fake.takeFeedDown();
    // Waits for the loss to be recorded before the feed returns, so that a DISCONNECTED entry lies
    // between the two CONNECTED ones. The list cannot be empty here, as it already holds the first
    // CONNECTED.
    ASSERT_TRUE(waitUntil([&]() { return seen.back().first == ConnectionState::DISCONNECTED; }, waitMs));
    ASSERT_TRUE(fake.bringFeedBack());
    ASSERT_TRUE(waitUntil([&]() { return connectedCount() == 2; }, waitMs));

    // The first three calls are still listed when the second three are made, so the second
    // CONNECTED sees six paths.
    std::vector<std::string> twice = loads;
    twice.insert(twice.end(), loads.begin(), loads.end());
    int connected = 0;
    for (const auto& [state, pending] : seen) {
        if (state == ConnectionState::CONNECTED) {
            // The increment comes before the comparison, so the first CONNECTED is held against
            // loads and the second against twice.
            EXPECT_EQ(pending, ++connected == 1 ? loads : twice);
        } else {
            // Nothing new while connecting or disconnected.
            EXPECT_EQ(pending.size(), connected == 1 ? 3U : 0U) << ConnectionState::toQString(state).toStdString();
        }
    }
    EXPECT_EQ(seen.front().first, ConnectionState::CONNECTING);

    // Of the first connection's loads two took the client's reading places and the third waited: the second
    // connection's load alike replaced it (reported as cancelled), so the platform is asked five times.
    QSignalSpy reports(engine->connection(), &HttpWsConnection::operationResultReceived);
    fake.releaseHeld();
    // Five answered (the cancellation may be heard here too, before or after the release).
    ASSERT_TRUE(waitUntil([&]() { return fake.requests().size() >= 5 && reports.count() >= 5; }, waitMs));
    ASSERT_TRUE(waitForCount(reports, 5));
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 5U);
    for (const auto& path : loads) {
        const auto asked = std::count_if(requests.begin(), requests.end(),
                                         [&path](const auto& request) { return request.path == path; });
        // Two connections asked for three loads each, but the waiting one was replaced before it
        // was sent: 2 + 2 + 1 = 5 requests, with the last path asked for once.
        EXPECT_EQ(asked, path == loads.back() ? 1 : 2) << path;
    }
    EXPECT_EQ(engine->ruleManager()->rules().at(0).name, "r1");
    EXPECT_NE(engine->objectManager()->find("lamp1"), nullptr);
    EXPECT_EQ(engine->sourcePinManager()->sourcePins().at(0).name, "b1");
}

TEST_F(ActionEngineTest, AReconnectionReplacesEveryListWithThePlatformsNewOne)
{
    answerLoads(false);
    auto engine = std::make_unique<ActionEngine>(entryOf(fake), quickRestart);
    QSignalSpy rules(engine->ruleManager()->ruleManagerSignals(),
                     &tav::action::rule::core::RuleManagerSignals::rulesUpdated);
    QSignalSpy objects(engine->objectManager()->objectManagerSignals(),
                       &tav::meta::core::ObjectManagerSignals::objectsUpdated);
    QSignalSpy pins(engine->sourcePinManager()->sourcePinManagerSignals(),
                    &tav::periphery::binding::core::SourcePinManagerSignals::sourcePinsUpdated);
    // Waiting for the first lists ties the first emission of each spy to the first connection and
    // the second to the reconnection.
    ASSERT_TRUE(waitForCount(rules, 1) && waitForCount(objects, 1) && waitForCount(pins, 1));
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));

    fake.takeFeedDown();
    // The answers change while the feed is down, so the load made on the next CONNECTED is the one
    // that meets them.
    fake.setAnswer("rule/find_all", jsonAnswer(R"({"rules": [{"name": "r2"}]})"));
    fake.setAnswer("periphery_unit/find_all", jsonAnswer(R"({"periphery_units": [{"id": "lamp2", "type": "Lamp"}]})"));
    fake.setAnswer("binding/find_all", jsonAnswer(R"({"data": []})"));
    ASSERT_TRUE(fake.bringFeedBack());
    ASSERT_TRUE(waitForCount(rules, 2) && waitForCount(objects, 2) && waitForCount(pins, 2));

    // The first index picks the second emission, the next its only argument read here, the new
    // list itself.
    EXPECT_EQ(rules.at(1).at(0).value<tav::action::rule::core::Rules>().rules.at(0).name, "r2");
    // The old object has to be gone, which tells a replaced list from a merged one.
    EXPECT_EQ(engine->objectManager()->find("lamp1"), nullptr);
    EXPECT_NE(engine->objectManager()->find("lamp2"), nullptr);
    // An empty answer counts as a new list too: it is signalled and clears what was there.
    EXPECT_TRUE(pins.at(1).at(0).value<tav::periphery::binding::core::SourcePins>().empty());
}

TEST_F(ActionEngineTest, LoadObjectsAsksInOrderWhateverTheState)
{
    // No feed endpoint: the connection never comes up.
    zef::rest::ServerEntrySettings settings{fake.httpEndpoint(), QStringLiteral("operator"), std::nullopt};
    ActionEngine engine(settings);
    EXPECT_EQ(engine.connection()->webSocketSettings(), http::ConnectionSettings{});
    QSignalSpy reports(engine.connection(), &HttpWsConnection::operationResultReceived);
    engine.loadObjects();
    // Counted without a wait: the three refusals are reported before loadObjects() returns.
    ASSERT_EQ(reports.count(), 3);
    for (std::size_t i = 0; i < loads.size(); ++i) {
        // A report names its path without the prefix, so "rule/find_all" has to become
        // "/api/v1/rule/find_all" to match.
        EXPECT_EQ("/api/v1/" + reports.at(static_cast<int>(i)).at(0).toString().toStdString(), loads[i]);
        EXPECT_EQ(reports.at(static_cast<int>(i)).at(1).value<OperationResult::Value>(), OperationResult::UNAUTHORIZED);
    }
    // The refusals come from the connection itself, so not one request reaches the platform.
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ActionEngineTest, ManagersAreOwnedByTheEngineAlone)
{
    auto engine = std::make_unique<ActionEngine>(entryOf(fake));
    const auto rules = engine->ruleManagerWeak();
    const auto objects = engine->objectManagerWeak();
    const auto pins = engine->sourcePinManagerWeak();
    EXPECT_EQ(rules.lock().get(), engine->ruleManager().get());
    EXPECT_EQ(objects.lock().get(), engine->objectManager().get());
    EXPECT_EQ(pins.lock().get(), engine->sourcePinManager().get());
    // The pointers locked above were temporaries and ended with their statements, so a count of 1
    // leaves the engine as the only owner.
    EXPECT_EQ(rules.use_count(), 1);
    EXPECT_EQ(objects.use_count(), 1);
    EXPECT_EQ(pins.use_count(), 1);
    engine.reset();
    EXPECT_TRUE(rules.expired());
    EXPECT_TRUE(objects.expired());
    EXPECT_TRUE(pins.expired());
}

TEST_F(ActionEngineTest, RepliesThatArriveWhileTheEngineGoesReachNoManager)
{
    answerLoads(true);
    auto engine = std::make_unique<ActionEngine>(entryOf(fake), quickRestart);
    // Two and not three, because the client reads two requests at a time: with both answers held,
    // the third load stays waiting and never reaches the fake.
    ASSERT_TRUE(waitUntil([this]() { return fake.requests().size() >= 2; }, waitMs));
    // Taken as a weak pointer, so that the test does not itself keep the manager alive past the
    // engine.
    const auto objects = engine->objectManagerWeak();
    // The connection's HTTP client hands the answers of its last requests to their callbacks while it
    // goes, after the managers have gone.
    fake.releaseHeld();
    // No wait stands between the release and this line, since a running event loop could let the
    // managers take the replies while they still live.
    engine.reset();
    EXPECT_TRUE(objects.expired());
    EXPECT_EQ(log.count(SeverityLevel::ERROR, ""), 0) << log.dump();
}

TEST_F(ActionEngineTest, ObjectProxiesFollowTheEngine)
{
    answerLoads(false);
    auto engine = std::make_unique<ActionEngine>(entryOf(fake), quickRestart);
    QSignalSpy updated(engine->objectManager()->objectManagerSignals(),
                       &tav::meta::core::ObjectManagerSignals::objectsUpdated);
    // The object list has to be in before find("lamp1") can give a proxy, and the feed client has
    // to be connected before the message below is sent, or nobody would receive it.
    ASSERT_TRUE(waitForCount(updated, 1));
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    int calls = 0;
    engine->objectManager()->find("lamp1")->connect("switched", "s",
                                                    [&calls](std::vector<tav::meta::core::Argument>) { ++calls; });
    // The message type joins the object's id and the signal's name with a slash, and that is how
    // it finds the callback connected to "switched" on lamp1.
    sendMessage(fake, jsonOf(R"({"type": "lamp1/switched", "data": []})"));
    ASSERT_TRUE(waitUntil([&]() { return calls == 1; }, waitMs));
}

} // namespace action_engine_test
