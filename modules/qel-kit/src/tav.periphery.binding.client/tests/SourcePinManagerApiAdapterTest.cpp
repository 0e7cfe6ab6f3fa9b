/*
 * Runs SourcePinManagerApiAdapter against a fake device service and checks the requests it sends,
 * the list it holds and the signals it emits. The fixture connects a link, builds the manager on
 * that link's client and notes the manager's signals as text lines in heard, so one vector shows
 * both content and order. Over a live link the answers come later, so a test sets the fake's
 * answer, starts the operation and waits for the connection's report before it looks at the list.
 * Reading the list sends a load of its own, which load() arranges to be refused.
 */
#include "FakePlatform.h"

#include "tav.periphery.binding.client/SourcePinManagerApiAdapter.h"
#include "tav.periphery.binding.client/SourcePinVsJson.h"

#include "testsupport/LogCapture.h"

#include "json/JsonConverter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaType>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace source_pin_manager_api_adapter_test {

using namespace fake_platform;
using appkit::logger::SeverityLevel;
using tav::periphery::binding::client::SourcePinManagerApiAdapter;
using tav::periphery::binding::core::Pin;
using tav::periphery::binding::core::SourcePin;
using tav::periphery::binding::core::SourcePinIdentifier;
using tav::periphery::binding::core::SourcePinManagerSignals;
using tav::periphery::binding::core::SourcePins;
using tav::periphery::binding::core::SourcePinToUpdate;
using testsupport::LogCapture;
using zef::rest::HttpWsConnection;
using zef::rest::OperationResult;

// A complete record derived from its name: binding("a", 9) has the source "src-a" and the digital
// pin 9. Two calls with the same arguments compare equal, so tests can state expected lists
// without keeping the objects they sent.
SourcePin binding(const std::string& name, std::uint32_t index = 0)
{
    return SourcePin{name, "src-" + name, SourcePin::Relay, Pin{Pin::DigitalIO, index}};
}

std::vector<std::string> namesOf(const SourcePins& pins)
{
    std::vector<std::string> names;
    for (const auto& pin : pins) {
        names.push_back(pin.name);
    }
    return names;
}

std::string listOf(const SourcePins& pins)
{
    return QJsonDocument(QJsonObject{{"data", json::toJson(pins)}}).toJson().toStdString();
}

// Waits until the connection has reported this outcome for this path.
bool waitForReport(QSignalSpy& reports, const std::string& path, OperationResult::Value result)
{
    // Searches all reports gathered so far, not just the newest: reports for other paths, such as
    // a refused list load, may arrive in between.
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
        // The timeout applies to one wait, so each report that arrives, even for another path,
        // starts it anew. After a timeout the list is looked at a last time.
        if (!reports.wait(waitMs)) {
            return reported();
        }
    }
    return true;
}

class SourcePinManagerApiAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // connected link.
        ASSERT_TRUE(link.connect());
        SourcePinManagerSignals* s = manager->sourcePinManagerSignals();
        const auto note = [this](const std::string& event) { heard.push_back(event); };
        // These connections name no receiver object, so each lambda runs directly inside the emit.
        // The order in heard is therefore the order in which the manager emitted.
        QObject::connect(s, &SourcePinManagerSignals::sourcePinsUpdated,
                         [note](const SourcePins& p) { note("updated " + std::to_string(p.size())); });
        QObject::connect(s, &SourcePinManagerSignals::sourcePinAdded,
                         [note](const SourcePin& p) { note("added " + p.name + " " + std::to_string(p.pin.index)); });
        QObject::connect(s, &SourcePinManagerSignals::sourcePinAboutToRemove,
                         [note](const SourcePinIdentifier& p) { note("about to remove " + p.name); });
        QObject::connect(s, &SourcePinManagerSignals::sourcePinRemoved,
                         [note](const SourcePinIdentifier& p) { note("removed " + p.name); });
        QObject::connect(s, &SourcePinManagerSignals::sourcePinAboutToUpdate, [note](const SourcePinToUpdate& p) {
            note("about to update " + p.oldName + " " + p.newSourcePin.name);
        });
        QObject::connect(s, &SourcePinManagerSignals::sourcePinUpdated, [note](const SourcePinToUpdate& p) {
            note("updated " + p.oldName + " " + p.newSourcePin.name);
        });
    }

    // Loads the list from this reply and waits until it has been handled; later loads are refused, so
    // that reading the list does not change it.
    void load(const std::string& reply)
    {
        fake.setAnswer("binding/find_all", jsonAnswer(reply));
        // The spy has to exist before the load starts, or a report made during the call would be
        // missed.
        QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
        manager->loadObjects();
        // SUCCESS is the outcome of the request, not of reading its body: a reply that the manager
        // rejects as a list passes here too. A failed ASSERT leaves only this helper, and the test
        // goes on.
        ASSERT_TRUE(waitForReport(reports, "binding/find_all", OperationResult::SUCCESS));
        fake.setAnswer("binding/find_all", {500, "later loads are refused", "text/plain"});
    }

    // The list as the manager holds it; asking for it sends a load that is refused.
    std::vector<std::string> held()
    {
        return namesOf(manager->sourcePins());
    }

    // Starts one operation and waits for its successful report. The spy is new for each call, so
    // when the same path is used twice in a row the first report cannot satisfy the second wait.
    void run(const std::string& path, const std::function<void()>& operation)
    {
        QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
        operation();
        ASSERT_TRUE(waitForReport(reports, path, OperationResult::SUCCESS));
    }

    // Looks the name up without asking the platform.
    bool has(const std::string& name)
    {
        // Compares two lookups: a name that is not held gives the same result as one that is
        // surely absent, so a difference means the name was found.
        return manager->findSourcePin(name) != manager->findSourcePin("\x01 no binding has this name");
    }

    FakeDeviceService fake;
    PlatformLink link{fake};
    LogCapture log;
    // Declared after link, so it is destroyed before the link whose client it was given.
    std::unique_ptr<SourcePinManagerApiAdapter> manager =
        std::make_unique<SourcePinManagerApiAdapter>(&link.client());
    std::vector<std::string> heard;
};

TEST_F(SourcePinManagerApiAdapterTest, RegistersTheRecordTypesUnderTheirFullNames)
{
    for (const char* name : {"tav::periphery::binding::core::SourcePins", "tav::periphery::binding::core::SourcePin",
                             "tav::periphery::binding::core::SourcePinIdentifier",
                             "tav::periphery::binding::core::SourcePinToUpdate"}) {
        // The lookup goes by string at run time, so a type registered only under a shorter name
        // would come back as UnknownType.
        EXPECT_NE(QMetaType::type(name), QMetaType::UnknownType) << name;
    }
}

TEST_F(SourcePinManagerApiAdapterTest, SourcePinsAsksEachTimeAndGivesWhatIsHeld)
{
    fake.setAnswer("binding/find_all", jsonAnswer(listOf({binding("a")})));
    QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
    // Both calls return the still empty list, because neither waits for the answer to the load it
    // has just sent.
    EXPECT_TRUE(manager->sourcePins().empty());
    EXPECT_TRUE(manager->sourcePins().empty());
    ASSERT_TRUE(waitForCount(reports, 2));
    // Taken before the last sourcePins() call below, which sends a further load and would
    // otherwise disturb the count of 2.
    const auto sent = requestsTo(fake, "GET", "binding/find_all");
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_TRUE(sent[0].params.empty());
    // The second reply brings an equal list and is announced all the same.
    EXPECT_EQ(heard, (std::vector<std::string>{"updated 1", "updated 1"}));
    EXPECT_EQ(manager->sourcePins(), (SourcePins{binding("a")}));
}

// One reply to a list load and what it must leave behind, starting from a list that holds only
// "old".
struct LoadCase
{
    const char* name;
    const char* reply;
    std::vector<std::string> pins;  // the list after the reply
    bool rejected;
};

// Lets GoogleTest print the case by its name in failure messages.
std::ostream& operator<<(std::ostream& os, const LoadCase& c)
{
    return os << c.name;
}

class SourcePinLoad : public SourcePinManagerApiAdapterTest, public ::testing::WithParamInterface<LoadCase>
{
};

// Puts "old" in place first, so that a rejected reply is told apart from one that empties the
// list. A rejected reply must leave "old", log one error and emit nothing; an accepted one gives a
// single update signal with the new size, "updated 0" for the empty list.
TEST_P(SourcePinLoad, ReplacesTheListOrIsRejectedWhole)
{
    const auto& c = GetParam();
    load(listOf({binding("old")}));
    heard.clear();
    load(c.reply);
    EXPECT_EQ(held(), c.pins);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Can't cast SourcePins from json: "), c.rejected ? 1 : 0) << log.dump();
    EXPECT_EQ(heard, c.rejected ? std::vector<std::string>{}
                                : std::vector<std::string>{"updated " + std::to_string(c.pins.size())});
}

// A binding may lack its pin altogether, as "y" does in TwoBindings, but a pin that is present
// must have an index. In PinWithoutIndex the faulty "y" also keeps the valid "x" out, since a list
// is taken whole or not at all.
INSTANTIATE_TEST_SUITE_P(Replies, SourcePinLoad,
    ::testing::Values(
        LoadCase{"EmptyList", R"({"data": []})", {}, false},
        LoadCase{"TwoBindings",
                 R"({"data": [{"name": "x", "pin": {"index": 1, "type": "AnalogIO"}}, {"name": "y"}]})", {"x", "y"},
                 false},
        LoadCase{"EmptyObject", "{}", {"old"}, true},
        LoadCase{"NullData", R"({"data": null})", {"old"}, true},
        LoadCase{"PinWithoutIndex",
                 R"({"data": [{"name": "x"}, {"name": "y", "pin": {"type": "AnalogIO"}}]})", {"old"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SourcePinManagerApiAdapterTest, EveryAnsweredOperationChangesTheListWithTheValuesSent)
{
    // The replies carry nothing of the binding, so the changes checked below can only come from
    // the values that were sent.
    for (const char* path : {"binding/add", "binding/update", "binding/delete"}) {
        fake.setAnswer(path, jsonAnswer(R"({"ignored": true})"));
    }
    load(listOf({binding("a"), binding("b")}));
    heard.clear();
    // Whether the first "a" still comes before "b", and whether "b" is still there, at each signal.
    std::vector<bool> firstAStays;
    std::vector<bool> bStays;
    SourcePinManagerSignals* s = manager->sourcePinManagerSignals();
    // Looks into the list from inside the signal, which shows whether the change is already made
    // at that moment. With a before b the comparison is true; once the first "a" is gone, the
    // lookup finds the one behind b and it turns false.
    const auto firstA = [&](const SourcePinIdentifier&) {
        firstAStays.push_back(manager->findSourcePin("a") < manager->findSourcePin("b"));
    };
    QObject::connect(s, &SourcePinManagerSignals::sourcePinAboutToRemove, firstA);
    QObject::connect(s, &SourcePinManagerSignals::sourcePinRemoved, firstA);
    const auto b = [&](const SourcePinToUpdate&) { bStays.push_back(has("b")); };
    QObject::connect(s, &SourcePinManagerSignals::sourcePinAboutToUpdate, b);
    QObject::connect(s, &SourcePinManagerSignals::sourcePinUpdated, b);

    SourcePin added = binding("a", 9);
    run("binding/add", [&]() { manager->add(added); });
    // Changes the caller's object after the add. The list must keep its own value: the final
    // comparison expects index 9, not 1.
    added.pin.index = 1;
    EXPECT_EQ(held(), (std::vector<std::string>{"a", "b", "a"}));
    // Two bindings are named "a" here, and only the first goes: a, b, a becomes b, a.
    run("binding/delete", [&]() { manager->remove({"a"}); });
    EXPECT_EQ(held(), (std::vector<std::string>{"b", "a"}));
    // Removing or updating a name that is not held leaves the list alone, yet both signals of the
    // pair are still emitted.
    run("binding/delete", [&]() { manager->remove({"missing"}); });
    run("binding/update", [&]() { manager->update({"b", binding("c", 7)}); });
    run("binding/update", [&]() { manager->update({"missing", binding("d")}); });
    // Compares whole records: b was replaced in its place by c with index 7, and the remaining a
    // is the one added with index 9.
    EXPECT_EQ(manager->sourcePins(), (SourcePins{binding("c", 7), binding("a", 9)}));

    EXPECT_EQ(heard, (std::vector<std::string>{"added a 9", "about to remove a", "removed a", "about to remove missing",
                                               "removed missing", "about to update b c", "updated b c",
                                               "about to update missing d", "updated missing d"}));
    // Four signals were seen, two for "a" and two for "missing". Only the first, before the
    // removal of "a", still finds the old order. The values for b follow the same pattern: it is
    // there before its update and gone from then on.
    EXPECT_EQ(firstAStays, (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(bStays, (std::vector<bool>{true, false, false, false}));
    // The first request on each path is the one for an existing name; the requests for "missing"
    // come second.
    EXPECT_EQ(bodyOf(requestsTo(fake, "POST", "binding/add").at(0)), json::toJson(binding("a", 9)).toObject());
    EXPECT_EQ(bodyOf(requestsTo(fake, "POST", "binding/delete").at(0)), jsonOf(R"({"name": "a"})"));
    EXPECT_EQ(bodyOf(requestsTo(fake, "PUT", "binding/update").at(0)),
              json::toJson(SourcePinToUpdate{"b", binding("c", 7)}).toObject());
}

// One operation together with the path it uses. The manager is passed in as an argument because
// the cases are built outside any fixture.
struct FailureCase
{
    const char* name;
    const char* path;
    std::function<void(SourcePinManagerApiAdapter&)> operation;
};

std::ostream& operator<<(std::ostream& os, const FailureCase& c)
{
    return os << c.name;
}

class SourcePinFailure : public SourcePinManagerApiAdapterTest, public ::testing::WithParamInterface<FailureCase>
{
};

// Refuses each operation with status 500, which the connection reports as UNKNOWN. The list must
// stay as loaded and even the "about to" signals must be absent, so they belong to an operation
// that was answered with success, not to one merely sent.
TEST_P(SourcePinFailure, ChangesNothingAndAnnouncesNothing)
{
    const auto& c = GetParam();
    load(listOf({binding("a"), binding("b")}));
    heard.clear();
    // Set after load(), which has its own answer for the list; only the operation under test gets
    // this one.
    fake.setAnswer(c.path, {500, "refused", "text/plain"});
    QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
    c.operation(*manager);
    ASSERT_TRUE(waitForReport(reports, c.path, OperationResult::UNKNOWN));
    EXPECT_EQ(held(), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(log.count(SeverityLevel::ERROR, ""), 0) << log.dump();
}

const std::vector<FailureCase> failures{
    {"Add", "binding/add", [](SourcePinManagerApiAdapter& m) { m.add(binding("c")); }},
    {"Update", "binding/update", [](SourcePinManagerApiAdapter& m) { m.update({"a", binding("c")}); }},
    {"Delete", "binding/delete", [](SourcePinManagerApiAdapter& m) { m.remove({"a"}); }},
};

INSTANTIATE_TEST_SUITE_P(Operations, SourcePinFailure, ::testing::ValuesIn(failures),
    [](const auto& info) { return std::string(info.param.name); });

// Uses a second service and link, since SetUp has already connected the fixture's own. This link
// is not connected at any point.
TEST_F(SourcePinManagerApiAdapterTest, ConnectionDownSendsNothingAndChangesNothing)
{
    FakeDeviceService quiet;
    PlatformLink down(quiet);
    SourcePinManagerApiAdapter offline(&down.client());
    int emitted = 0;
    SourcePinManagerSignals* s = offline.sourcePinManagerSignals();
    QObject::connect(s, &SourcePinManagerSignals::sourcePinAdded, [&emitted](const SourcePin&) { ++emitted; });
    QObject::connect(s, &SourcePinManagerSignals::sourcePinRemoved,
                     [&emitted](const SourcePinIdentifier&) { ++emitted; });
    QObject::connect(s, &SourcePinManagerSignals::sourcePinUpdated,
                     [&emitted](const SourcePinToUpdate&) { ++emitted; });
    QSignalSpy reports(&down.connection(), &HttpWsConnection::operationResultReceived);
    offline.add(binding("a"));
    offline.update({"a", binding("b")});
    offline.remove({"a"});
    // There is no wait before this check: without a connection each call must report its refusal
    // before it returns.
    ASSERT_EQ(reports.count(), 3);
    for (const auto& report : reports) {
        EXPECT_EQ(report.at(1).value<OperationResult::Value>(), OperationResult::UNAUTHORIZED);
    }
    EXPECT_TRUE(offline.sourcePins().empty());
    EXPECT_EQ(emitted, 0);
    EXPECT_TRUE(quiet.requests().empty());
}

// Destroys the manager while an add and a list load are still unanswered. The answers that come
// afterwards must neither reach the destroyed object nor cause a signal.
TEST_F(SourcePinManagerApiAdapterTest, AnAnswerAfterTheManagerIsGoneIsDropped)
{
    fake.setAnswer("binding/add", {200, "{}", "application/json", true});
    fake.setAnswer("binding/find_all", {200, listOf({binding("a")}), "application/json", true});
    QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
    manager->add(binding("a"));
    manager->loadObjects();
    // Both requests have to be at the service before the manager goes; otherwise there might be no
    // answer pending and the test would show nothing.
    ASSERT_TRUE(fake.waitForRequests(2, waitMs));
    manager.reset();
    fake.releaseHeld();
    // The connection outlives the manager and still reports both outcomes, which proves that the
    // answers came in before heard is checked.
    ASSERT_TRUE(waitForCount(reports, 2));
    EXPECT_TRUE(heard.empty());
}

TEST_F(SourcePinManagerApiAdapterTest, SignalsCrossThreadsQueued)
{
    fake.setAnswer("binding/add", jsonAnswer("{}"));
    QObject receiver;
    std::vector<std::string> received;
    // Qt::QueuedConnection forces delivery through the event queue although the receiver lives in
    // the test's own thread. Qt must copy the argument for that, which requires its type to be
    // known to the meta type system, and the lambda runs only when events are processed.
    QObject::connect(manager->sourcePinManagerSignals(), &SourcePinManagerSignals::sourcePinAdded, &receiver,
                     [&received](const SourcePin& p) { received.push_back(p.name); }, Qt::QueuedConnection);
    manager->add(binding("queued"));
    ASSERT_TRUE(fake_device_service::waitUntil([&]() { return !received.empty(); }, waitMs));
    EXPECT_EQ(received, std::vector<std::string>{"queued"});
}

} // namespace source_pin_manager_api_adapter_test
