/*
 * Runs the rule manager against a fake platform and checks the requests it sends, the list it
 * holds and the signals it emits. The fixture connects a link, notes each signal as a short text
 * in heard, and keeps the last names it read in held. A test sets the fake's answers first, then
 * calls the manager, then waits for the connection's report of the outcome, since answers arrive
 * through the event loop. Reading the list sends a request of its own, so load leaves the fake
 * refusing further loads.
 */
#include "FakePlatform.h"

#include "tav.action.rule.client/RuleManagerApiAdapter.h"
#include "tav.action.rule.client/RuleVsJson.h"

#include "testsupport/LogCapture.h"

#include "json/JsonConverter.h"

#include <QJsonDocument>
#include <QMetaType>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <ostream>
#include <string>
#include <vector>

namespace rule_manager_api_adapter_test {

using namespace fake_platform;
using appkit::logger::SeverityLevel;
using tav::action::rule::client::RuleManagerApiAdapter;
using tav::action::rule::core::Activation;
using tav::action::rule::core::Rule;
using tav::action::rule::core::RuleIdentifier;
using tav::action::rule::core::RuleManagerSignals;
using tav::action::rule::core::Rules;
using tav::action::rule::core::RuleToUpdate;
using testsupport::LogCapture;
using zef::rest::HttpWsConnection;
using zef::rest::OperationResult;

// Without a duration the rule has no activation at all; with one, the activation has no finish
// actions. rule("b", 5) and rule("b") are therefore different rules.
Rule rule(const std::string& name, std::optional<long long> duration = std::nullopt)
{
    Rule r;
    r.name = name;
    if (duration) {
        r.activation = Activation{*duration, {}};
    }
    return r;
}

std::vector<std::string> namesOf(const std::vector<Rule>& rules)
{
    std::vector<std::string> names;
    for (const auto& r : rules) {
        names.push_back(r.name);
    }
    return names;
}

// Builds the reply with the converters the manager reads it with, so tests of good replies need
// not spell out the format. Bad replies are written by hand.
std::string listOf(const std::vector<Rule>& rules)
{
    return QJsonDocument(json::toJson(Rules{rules}).toObject()).toJson().toStdString();
}

// Waits until the connection has reported this outcome for this path.
bool waitForReport(QSignalSpy& reports, const std::string& path, OperationResult::Value result)
{
    // Searches all reports collected so far, not just the newest, so a report that came before the
    // wait began, or between reports for other paths, still counts.
    const auto reported = [&]() {
        for (const auto& report : reports) {
            if (report.at(0).toString().toStdString() == path
                && report.at(1).value<OperationResult::Value>() == result) {
                return true;
            }
        }
        return false;
    };
    while (!reported()) {
        // A successful wait means only that some report arrived, perhaps for another path, so the
        // loop checks again. The time limit applies to each wait and not to the sum of them.
        if (!reports.wait(waitMs)) {
            return reported();
        }
    }
    return true;
}

// Each test gets its own fake, link and manager. Signals are noted in the order they are emitted,
// so one comparison with heard checks their number, order and arguments.
class RuleManagerApiAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The link has to be up before the first request: on a link that was never connected,
        // operations are reported as UNAUTHORIZED and nothing is sent.
        ASSERT_TRUE(link.connect());
        RuleManagerSignals* s = manager->ruleManagerSignals();
        const auto note = [this](const std::string& event) { heard.push_back(event); };
        // A new list is noted with its size, as "updated 2", while a changed rule is noted further
        // down with its old and new names, as "updated b c".
        QObject::connect(s, &RuleManagerSignals::rulesUpdated, [note](const Rules& r) {
            note("updated " + std::to_string(r.rules.size()));
        });
        QObject::connect(s, &RuleManagerSignals::ruleAdded, [note](const Rule& r) { note("added " + r.name); });
        QObject::connect(s, &RuleManagerSignals::ruleAboutToRemove,
                         [note](const RuleIdentifier& r) { note("about to remove " + r.name); });
        QObject::connect(s, &RuleManagerSignals::ruleRemoved,
                         [note](const RuleIdentifier& r) { note("removed " + r.name); });
        QObject::connect(s, &RuleManagerSignals::ruleAboutToUpdate, [note](const RuleToUpdate& r) {
            note("about to update " + r.oldName + " " + r.newRule.name);
        });
        QObject::connect(s, &RuleManagerSignals::ruleUpdated,
                         [note](const RuleToUpdate& r) { note("updated " + r.oldName + " " + r.newRule.name); });
        QObject::connect(s, &RuleManagerSignals::runTest, [note](const Rule& r) {
            // The duration is added only when there is an activation, so the text shows which of
            // two rules with the same name was announced.
            note("test " + r.name + (r.activation ? " " + std::to_string(r.activation->duration) : ""));
        });
    }

    // Loads the list from this reply and waits until it has been handled; later loads are refused, so
    // that reading the list does not change it.
    void load(const std::string& reply)
    {
        fake.setAnswer("rule/find_all", jsonAnswer(reply));
        QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
        manager->loadObjects();
        ASSERT_TRUE(waitForReport(reports, "rule/find_all", OperationResult::SUCCESS));
        fake.setAnswer("rule/find_all", {500, "later loads are refused", "text/plain"});
        QSignalSpy refusals(&link.connection(), &HttpWsConnection::operationResultReceived);
        // Takes the names into held from the list the load above has left, and sends the one
        // request whose refusal is awaited next.
        refreshHeld();
        // No load is left under way that a later answer could serve.
        ASSERT_TRUE(waitForReport(refusals, "rule/find_all", OperationResult::UNKNOWN));
        // Forgets the signals of the load itself, so that heard holds only what the test causes
        // afterwards.
        heard = {};
    }

    // The list as the manager holds it, kept in held; asking for it sends a load that is refused.
    std::vector<std::string> refreshHeld()
    {
        // The names come from the list held at the time of the call; the request that rules()
        // sends cannot affect this result, whatever its answer.
        held = namesOf(manager->rules());
        return held;
    }

    // Runs one operation and waits for its successful report.
    void run(const std::string& path, const std::function<void()>& operation)
    {
        // The spy must exist before the operation starts, since it records only what is emitted
        // during its life.
        QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
        operation();
        ASSERT_TRUE(waitForReport(reports, path, OperationResult::SUCCESS));
    }

    // Looks the name up without asking the platform.
    bool has(const std::string& name)
    {
        // The end of the manager's list is private, so a lookup that must fail supplies it:
        // findRule gives the end iterator for a name it does not find. The two results differ
        // exactly when the name is in the list.
        return manager->findRule(name) != manager->findRule("\x01 no rule has this name");
    }

    FakeDeviceService fake;
    PlatformLink link{fake};
    LogCapture log;
    // Declared after fake and link, so it is destroyed before them and the client it points to
    // outlives it.
    std::unique_ptr<RuleManagerApiAdapter> manager = std::make_unique<RuleManagerApiAdapter>(&link.client());
    std::vector<std::string> held;
    std::vector<std::string> heard;
};

TEST_F(RuleManagerApiAdapterTest, RegistersTheRecordTypesUnderTheirFullNames)
{
    for (const char* name : {"tav::action::rule::core::Rules", "tav::action::rule::core::Rule",
                             "tav::action::rule::core::RuleIdentifier", "tav::action::rule::core::RuleToUpdate"}) {
        // QMetaType::type looks a name up at run time and gives UnknownType for one that was not
        // registered. The fixture has already built a manager, and its constructor does the
        // registering.
        EXPECT_NE(QMetaType::type(name), QMetaType::UnknownType) << name;
    }
}

TEST_F(RuleManagerApiAdapterTest, RulesAsksEachTimeAndGivesWhatIsHeld)
{
    fake.setAnswer("rule/find_all", jsonAnswer(listOf({rule("a")})));
    QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
    // Both calls return before the event loop has run, so neither can see an answer yet, though
    // each has sent its request. Only the call after the two reports finds "a".
    EXPECT_TRUE(manager->rules().empty());
    EXPECT_TRUE(manager->rules().empty());
    ASSERT_TRUE(waitForCount(reports, 2));
    const auto sent = requestsTo(fake, "GET", "rule/find_all");
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_TRUE(sent[0].params.empty());
    EXPECT_EQ(namesOf(manager->rules()), std::vector<std::string>{"a"});
}

// One reply to a load and what it should lead to. For a rejected reply, rules names the list held
// before it, since that one has to stay.
struct LoadCase
{
    const char* name;
    const char* reply;
    std::vector<std::string> rules;  // the list after the reply
    bool rejected;
};

// GoogleTest prints a parameter with this operator in its messages; without it, it would show the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const LoadCase& c)
{
    return os << c.name;
}

class RuleLoad : public RuleManagerApiAdapterTest, public ::testing::WithParamInterface<LoadCase>
{
};

TEST_P(RuleLoad, ReplacesTheListOrIsRejectedWhole)
{
    const auto& c = GetParam();
    // Starting from "old" separates the outcomes: an accepted empty reply leaves no names, a
    // rejected one leaves "old". From an empty list the two would look alike.
    load(listOf({rule("old")}));
    load(c.reply);
    EXPECT_EQ(held, c.rules);
    // A rejected reply is logged exactly once, however many rules it holds, because the first
    // failure ends the reading.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Can't cast rules from json: "), c.rejected ? 1 : 0) << log.dump();
}

// The first two replies show that a missing and a null list both read as empty. In the reply
// without a duration, "x" is valid and comes first but is not kept either, because the list is
// replaced only after every rule has been read.
INSTANTIATE_TEST_SUITE_P(Replies, RuleLoad,
    ::testing::Values(LoadCase{"EmptyObject", "{}", {}, false},
                      LoadCase{"NullRules", R"({"rules": null})", {}, false},
                      LoadCase{"TwoRules", R"({"rules": [{"name": "x"}, {"name": "y"}]})", {"x", "y"}, false},
                      LoadCase{"ActivationWithoutDuration",
                               R"({"rules": [{"name": "x"}, {"name": "y", "activation": {"finish_actions": []}}]})",
                               {"old"}, true},
                      LoadCase{"RulesNotAnArray", R"({"rules": {"name": "x"}})", {"old"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuleManagerApiAdapterTest, ALoadAnnouncesTheNewList)
{
    fake.setAnswer("rule/find_all", jsonAnswer(listOf({rule("x"), rule("y")})));
    QSignalSpy updated(manager->ruleManagerSignals(), &RuleManagerSignals::rulesUpdated);
    manager->loadObjects();
    // Waits for the signal itself, not for the connection's report, so the spy is sure to hold the
    // arguments read next.
    ASSERT_TRUE(waitForCount(updated, 1));
    EXPECT_EQ(namesOf(updated.at(0).at(0).value<Rules>().rules), (std::vector<std::string>{"x", "y"}));
}

TEST_F(RuleManagerApiAdapterTest, ARejectedLoadAnnouncesNothing)
{
    load(R"({"rules": [{"name": "y", "activation": {}}]})");
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Can't cast rules from json: "), 1) << log.dump();
}

TEST_F(RuleManagerApiAdapterTest, AReceiverThatThrowsOnANewListIsLoggedAndTheListStaysReplaced)
{
    // Connected after the fixture's own receivers and called directly, so the exception leaves
    // through the emit into the manager's reply handler. The list was stored before the signal
    // went out and therefore stays.
    QObject::connect(manager->ruleManagerSignals(), &RuleManagerSignals::rulesUpdated,
                     [](const Rules&) { throw std::runtime_error("receiver broke"); });
    load(listOf({rule("x")}));
    EXPECT_EQ(held, std::vector<std::string>{"x"});
    // The text before the colon is the same as for an unreadable reply, since one catch block
    // handles both; what follows is the receiver's own message.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Can't cast rules from json: receiver broke"), 1) << log.dump();
}

// Runs one sequence of operations over a list that starts as a, b and checks the names after each
// step. Later expectations depend on the earlier steps, so their order matters.
TEST_F(RuleManagerApiAdapterTest, EveryAnsweredOperationChangesTheListWithTheValuesSent)
{
    for (const char* path : {"rule/add", "rule/update", "rule/delete", "rule/test"}) {
        // The answers hold nothing about rules, so whatever appears in the list must come from the
        // values sent.
        fake.setAnswer(path, jsonAnswer(R"({"ignored": true})"));
    }
    load(listOf({rule("a"), rule("b", 5)}));
    // Whether the first "a" still comes before "b", and whether "b" is still there, at each signal.
    std::vector<bool> firstAStays;
    std::vector<bool> bStays;
    RuleManagerSignals* s = manager->ruleManagerSignals();
    // Compares the positions of the first "a" and of "b". Before the removal the list is a, b, a,
    // and 0 < 1 gives true; afterwards it is b, a, and 1 < 0 gives false. Both names are present
    // at each removal in this test, so no end iterator takes part.
    const auto firstA = [&](const RuleIdentifier&) {
        firstAStays.push_back(manager->findRule("a") < manager->findRule("b"));
    };
    QObject::connect(s, &RuleManagerSignals::ruleAboutToRemove, firstA);
    QObject::connect(s, &RuleManagerSignals::ruleRemoved, firstA);
    const auto b = [&](const RuleToUpdate&) { bStays.push_back(has("b")); };
    QObject::connect(s, &RuleManagerSignals::ruleAboutToUpdate, b);
    QObject::connect(s, &RuleManagerSignals::ruleUpdated, b);

    // The same name as a rule already held, but with a duration of 9, so the list then has two
    // rules named "a" that can be told apart.
    Rule added = rule("a", 9);
    run("rule/add", [&]() { manager->add(added); });
    // Changes only the local variable; the manager sent and stored its own copy, so the list still
    // shows "a".
    added.name = "changed after the call";
    EXPECT_EQ(refreshHeld(), (std::vector<std::string>{"a", "b", "a"}));
    run("rule/delete", [&]() { manager->remove({"a"}); });
    EXPECT_EQ(refreshHeld(), (std::vector<std::string>{"b", "a"}));
    // The platform accepts this although the list has no such rule. Both removal signals are still
    // sent, and the list stays b, a.
    run("rule/delete", [&]() { manager->remove({"missing"}); });
    EXPECT_EQ(refreshHeld(), (std::vector<std::string>{"b", "a"}));
    // The new rule takes the place of the old one, so "c" stands where "b" stood instead of at the
    // end.
    run("rule/update", [&]() { manager->update({"b", rule("c", 7)}); });
    EXPECT_EQ(refreshHeld(), (std::vector<std::string>{"c", "a"}));
    // An update of an unknown name is announced as well, but "d" is not added.
    run("rule/update", [&]() { manager->update({"missing", rule("d")}); });
    EXPECT_EQ(refreshHeld(), (std::vector<std::string>{"c", "a"}));
    run("rule/test", [&]() { manager->test({"a"}); });
    // Unlike a removal or an update, a test of an unknown rule has nothing to announce, so heard
    // gets no entry for it.
    run("rule/test", [&]() { manager->test({"missing"}); });
    EXPECT_EQ(refreshHeld(), (std::vector<std::string>{"c", "a"}));

    // The 9 in the last entry shows that the remaining "a" is the added one; the loaded "a" had no
    // activation and would have been noted as "test a".
    EXPECT_EQ(heard,
              (std::vector<std::string>{"added a", "about to remove a", "removed a", "about to remove missing",
                                        "removed missing", "about to update b c", "updated b c",
                                        "about to update missing d", "updated missing d", "test a 9"}));
    // "About to" comes while the list is still as it was, the other signal once it has changed; the
    // first removal takes the first "a" only, the second one finds nothing.
    EXPECT_EQ(firstAStays, (std::vector<bool>{true, false, false, false}));
    // Before the first update "b" is still there, and after it "c" has replaced it. The second
    // update finds "b" already gone at both signals.
    EXPECT_EQ(bStays, (std::vector<bool>{true, false, false, false}));
    // The body is compared with a freshly built rule, since added has been renamed by now.
    EXPECT_EQ(bodyOf(requestsTo(fake, "POST", "rule/add").at(0)), json::toJson(rule("a", 9)).toObject());
    EXPECT_EQ(bodyOf(requestsTo(fake, "POST", "rule/delete").at(0)), jsonOf(R"({"name": "a"})"));
    EXPECT_EQ(bodyOf(requestsTo(fake, "PUT", "rule/update").at(0)),
              json::toJson(RuleToUpdate{"b", rule("c", 7)}).toObject());
    EXPECT_EQ(bodyOf(requestsTo(fake, "POST", "rule/test").at(0)), jsonOf(R"({"name": "a"})"));
}

// One operation that the platform refuses. The manager is passed in because the cases are built
// before any fixture exists.
struct FailureCase
{
    const char* name;
    const char* path;
    std::function<void(RuleManagerApiAdapter&)> operation;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c)
{
    return os << c.name;
}

class RuleFailure : public RuleManagerApiAdapterTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(RuleFailure, ChangesNothingAndAnnouncesNothing)
{
    const auto& c = GetParam();
    // Both rules matter: each operation would show if it took effect, as a third name, a changed
    // or missing "a", or an announced test.
    load(listOf({rule("a"), rule("b")}));
    fake.setAnswer(c.path, {500, "refused", "text/plain"});
    QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
    c.operation(*manager);
    // An answer with status 500 is reported as UNKNOWN. Waiting for that report ensures the
    // refusal has arrived before the list is checked.
    ASSERT_TRUE(waitForReport(reports, c.path, OperationResult::UNKNOWN));
    EXPECT_EQ(refreshHeld(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "rule"), 0) << log.dump();
}

// The three operations on an existing rule all name "a", which the test loads first, so the
// refusal is the only reason for nothing to happen.
const std::vector<FailureCase> failures{
    {"Add", "rule/add", [](RuleManagerApiAdapter& m) { m.add(rule("c")); }},
    {"Update", "rule/update", [](RuleManagerApiAdapter& m) { m.update({"a", rule("c")}); }},
    {"Delete", "rule/delete", [](RuleManagerApiAdapter& m) { m.remove({"a"}); }},
    {"Test", "rule/test", [](RuleManagerApiAdapter& m) { m.test({"a"}); }},
};

INSTANTIATE_TEST_SUITE_P(Operations, RuleFailure, ::testing::ValuesIn(failures),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RuleManagerApiAdapterTest, ConnectionDownSendsNothingAndChangesNothing)
{
    FakeDeviceService quiet;
    // Never connected, unlike the fixture's link, and it has a fake of its own, so the requests
    // counted at the end can only come from this manager.
    PlatformLink down(quiet);
    RuleManagerApiAdapter offline(&down.client());
    int emitted = 0;
    // These two signals have the same argument type and so fit in one list and one lambda; the
    // others need a connection each.
    for (auto signal : {&RuleManagerSignals::ruleAdded, &RuleManagerSignals::runTest}) {
        QObject::connect(offline.ruleManagerSignals(), signal, [&emitted](const Rule&) { ++emitted; });
    }
    QObject::connect(offline.ruleManagerSignals(), &RuleManagerSignals::ruleRemoved,
                     [&emitted](const RuleIdentifier&) { ++emitted; });
    QObject::connect(offline.ruleManagerSignals(), &RuleManagerSignals::ruleUpdated,
                     [&emitted](const RuleToUpdate&) { ++emitted; });
    QSignalSpy reports(&down.connection(), &HttpWsConnection::operationResultReceived);
    offline.add(rule("a"));
    offline.update({"a", rule("b")});
    offline.remove({"a"});
    offline.test({"a"});
    // There is no wait here: on a link that is down, each operation is reported before the call
    // returns, so all four reports are already there.
    ASSERT_EQ(reports.count(), 4);
    for (const auto& report : reports) {
        EXPECT_EQ(report.at(1).value<OperationResult::Value>(), OperationResult::UNAUTHORIZED);
    }
    // Asking for the rules tries a load as well, so it comes after the reports have been counted,
    // and the check on the fake's requests covers that load too.
    EXPECT_TRUE(offline.rules().empty());
    EXPECT_EQ(emitted, 0);
    EXPECT_TRUE(quiet.requests().empty());
}

TEST_F(RuleManagerApiAdapterTest, ABrokenLinkChangesNothing)
{
    PlatformLink broken(fake, refusingEndpoint());
    // Connecting succeeds here, so the operations are attempted and fail on the way; they are
    // reported as UNKNOWN, not as UNAUTHORIZED like those on a link that was never connected.
    ASSERT_TRUE(broken.connect());
    RuleManagerApiAdapter cut(&broken.client());
    int emitted = 0;
    for (auto signal : {&RuleManagerSignals::ruleAdded, &RuleManagerSignals::runTest}) {
        QObject::connect(cut.ruleManagerSignals(), signal, [&emitted](const Rule&) { ++emitted; });
    }
    QObject::connect(cut.ruleManagerSignals(), &RuleManagerSignals::rulesUpdated,
                     [&emitted](const Rules&) { ++emitted; });
    QObject::connect(cut.ruleManagerSignals(), &RuleManagerSignals::ruleRemoved,
                     [&emitted](const RuleIdentifier&) { ++emitted; });
    QObject::connect(cut.ruleManagerSignals(), &RuleManagerSignals::ruleUpdated,
                     [&emitted](const RuleToUpdate&) { ++emitted; });
    QSignalSpy reports(&broken.connection(), &HttpWsConnection::operationResultReceived);
    cut.loadObjects();
    cut.add(rule("a"));
    cut.update({"a", rule("b")});
    cut.remove({"a"});
    cut.test({"a"});
    // These failures arrive through the event loop, so they have to be awaited: one for the load
    // and one for each of the four operations.
    ASSERT_TRUE(waitForCount(reports, 5));
    for (const auto& report : reports) {
        EXPECT_EQ(report.at(1).value<OperationResult::Value>(), OperationResult::UNKNOWN);
    }
    EXPECT_EQ(emitted, 0);
    // Two different names can give the same iterator only when both are missing and both lookups
    // give the end. Looking them up sends no request, which rules() would do.
    EXPECT_EQ(cut.findRule("a"), cut.findRule("b"));
}

TEST_F(RuleManagerApiAdapterTest, AnAnswerAfterTheManagerIsGoneIsDropped)
{
    // The last value makes the fake hold the answer back until releaseHeld, so the test decides
    // what happens between request and answer.
    fake.setAnswer("rule/add", {200, "{}", "application/json", true});
    fake.setAnswer("rule/find_all", {200, listOf({rule("a")}), "application/json", true});
    QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
    manager->add(rule("a"));
    manager->loadObjects();
    // Both requests must have reached the fake before the manager goes, so that their answers are
    // still outstanding at that moment.
    ASSERT_TRUE(fake.waitForRequests(2, waitMs));
    manager.reset();
    fake.releaseHeld();
    // The connection outlives the manager and still reports both outcomes, which shows that the
    // answers did arrive. Had a handler run, "added a" or "updated 1" would be in heard.
    ASSERT_TRUE(waitForCount(reports, 2));
    EXPECT_TRUE(heard.empty());
}

TEST_F(RuleManagerApiAdapterTest, SignalsCrossThreadsQueued)
{
    fake.setAnswer("rule/add", jsonAnswer("{}"));
    QObject receiver;
    std::vector<std::string> received;
    // The queued connection is asked for explicitly, because a receiver on the emitting thread
    // would otherwise be called directly. Qt then copies the rule into an event, and the lambda
    // runs when the receiver's event loop delivers it.
    QObject::connect(manager->ruleManagerSignals(), &RuleManagerSignals::ruleAdded, &receiver,
                     [&received](const Rule& r) { received.push_back(r.name); }, Qt::QueuedConnection);
    manager->add(rule("queued"));
    // Waits on received and not on the connection's report, because the queued call is delivered
    // separately and may still be pending when the report comes.
    ASSERT_TRUE(fake_device_service::waitUntil([&]() { return !received.empty(); }, waitMs));
    EXPECT_EQ(received, std::vector<std::string>{"queued"});
}

} // namespace rule_manager_api_adapter_test
