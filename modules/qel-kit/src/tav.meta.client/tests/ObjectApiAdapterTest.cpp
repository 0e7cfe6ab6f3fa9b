/*
 * Checks one ObjectApiAdapter over a real connection to the fake platform: property reads and
 * their replies, changes and method calls, feed messages to slots, and how topics are held and
 * given back. A test builds a proxy from a schema made by lamp, drives it with an answer or a
 * message, and waits for a report, a log line or a slot call before it asserts. Replies and
 * messages are handled on the test's own thread, so they take effect only while the test waits.
 */
#include "FakePlatform.h"

#include "tav.meta.client/ObjectApiAdapter.h"

#include "testsupport/LogCapture.h"

#include "qttypes/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace object_api_adapter_test {

using namespace fake_platform;
using appkit::logger::SeverityLevel;
using fake_device_service::waitUntil;
using tav::meta::client::ObjectApiAdapter;
using tav::meta::core::Argument;
using tav::meta::core::ObjectData;
using tav::meta::core::Signal;
using tav::meta::core::TypeSchema;
using testsupport::LogCapture;
using zef::rest::HttpWsConnection;
using zef::rest::OperationResult;

Signal signalNamed(const std::string& name)
{
    Signal signal;
    signal.name = name;
    return signal;
}

// The stored values start empty, so the first read of level gives nullopt unless the test fills
// propertyValues itself.
ObjectData lamp(const std::string& id, std::vector<std::string> signalNames)
{
    TypeSchema schema;
    schema.type = "Lamp";
    for (const auto& name : signalNames) {
        schema.signalList.push_back(signalNamed(name));
    }
    schema.properties.push_back({"level"});
    return ObjectData{id, "Hall lamp", schema, {}};
}

// Every call of one slot, with its arguments.
struct SlotLog
{
    std::vector<std::vector<Argument>> calls;

    std::function<void(std::vector<Argument>)> slot()
    {
        // The closure holds this, so the SlotLog must stay in place for as long as the slot can be
        // called.
        return [this](std::vector<Argument> arguments) { calls.push_back(std::move(arguments)); };
    }
};

class ObjectApiAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a link
        // that is not up.
        ASSERT_TRUE(link.connect());
    }

    std::unique_ptr<ObjectApiAdapter> makeProxy(const ObjectData& data)
    {
        return std::make_unique<ObjectApiAdapter>(data, &link.client());
    }

    // The order matters: link refers to fake and has to be destroyed before it. Proxies are locals
    // of the test bodies, so they are gone before the client through which they unsubscribe.
    FakeDeviceService fake;
    PlatformLink link{fake};
    LogCapture log;
};

struct ReplyCase
{
    const char* name;
    const char* reply;
    // The text expected in the store after the reply; nullopt means that no entry may appear.
    std::optional<std::string> stored;
    // Whether the reply must leave a "Get property handling error" record.
    bool handlingError;
};

// GoogleTest prints a parameter through this operator, so a failure shows the case name instead of
// raw bytes.
std::ostream& operator<<(std::ostream& os, const ReplyCase& c)
{
    return os << c.name;
}

class PropertyReply : public ObjectApiAdapterTest, public ::testing::WithParamInterface<ReplyCase>
{
};

// The read itself finds nothing stored and logs that; the reply then fills the store and runs the
// propertyChanged slot. With NumberAsText the reply value 5 is stored as the text "5", and the
// slot is called once with the argument level = "5".
TEST_P(PropertyReply, ReadSendsTheQueryAndTheReplyFillsTheStore)
{
    const auto& c = GetParam();
    fake.setAnswer("periphery_unit/get_property", jsonAnswer(c.reply));
    auto proxy = makeProxy(lamp("lamp1", {"switched", "propertyChanged"}));
    SlotLog changed;
    proxy->connect("propertyChanged", "watcher", changed.slot());
    QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);

    EXPECT_EQ(proxy->property("level"), std::nullopt);
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Can't find property 'level' in object 'lamp1'")) << log.dump();
    // The checks below rely on this: once the report has been seen, the reply has been handled.
    ASSERT_TRUE(waitForCount(reports, 1));

    const auto sent = requestsTo(fake, "GET", "periphery_unit/get_property");
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].params, (std::multimap<std::string, std::string>{{"object", "lamp1"}, {"property", "level"}}));
    // The store is looked at through data, because another call of property would send a second
    // request.
    const auto& values = proxy->data().propertyValues;
    const auto found = values.find("level");
    EXPECT_EQ(found == values.end() ? std::nullopt : std::optional<std::string>(found->second), c.stored);
    // A new entry starts as the empty text, so an empty value is stored without a change to announce.
    if (c.stored && !c.stored->empty()) {
        ASSERT_EQ(changed.calls.size(), 1U);
        EXPECT_EQ(changed.calls[0], (std::vector<Argument>{{"level", *c.stored}}));
        EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Object property changed 'lamp1.level' = '" + *c.stored + "'"))
            << log.dump();
    } else {
        EXPECT_TRUE(changed.calls.empty());
    }
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Get property handling error: "), c.handlingError ? 1 : 0)
        << log.dump();
}

// Text, numbers and booleans are stored as text. A missing or null value is passed over without an
// error, while an array or an object is logged as one; none of these four makes an entry in the
// store.
INSTANTIATE_TEST_SUITE_P(Replies, PropertyReply,
    ::testing::Values(ReplyCase{"Text", R"({"value": "on"})", "on", false},
                      ReplyCase{"NumberAsText", R"({"value": 5})", "5", false},
                      ReplyCase{"BooleanAsText", R"({"value": true})", "true", false},
                      ReplyCase{"EmptyText", R"({"value": ""})", "", false},
                      ReplyCase{"NoValue", R"({})", std::nullopt, false},
                      ReplyCase{"NullValue", R"({"value": null})", std::nullopt, false},
                      ReplyCase{"ArrayValue", R"({"value": [1]})", std::nullopt, true},
                      ReplyCase{"ObjectValue", R"({"value": {"a": 1}})", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The first reply stores "on" and notifies. The second brings the same text, so it neither
// notifies nor writes another "Set property" record, although the second read did send its own
// request.
TEST_F(ObjectApiAdapterTest, TheSameReplyTwiceNotifiesOnce)
{
    fake.setAnswer("periphery_unit/get_property", jsonAnswer(R"({"value": "on"})"));
    auto proxy = makeProxy(lamp("lamp1", {"propertyChanged"}));
    SlotLog changed;
    proxy->connect("propertyChanged", "watcher", changed.slot());
    QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
    proxy->property("level");
    ASSERT_TRUE(waitForCount(reports, 1));
    EXPECT_EQ(proxy->property("level"), std::optional<std::string>("on"));
    ASSERT_TRUE(waitForCount(reports, 2));
    EXPECT_EQ(changed.calls.size(), 1U);
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Set property 'lamp1.level'"), 1) << log.dump();
}

TEST_F(ObjectApiAdapterTest, ChangeAndInvokeSendTheirBodiesAndLeaveTheStore)
{
    fake.setAnswer("periphery_unit/change_property", jsonAnswer("{}"));
    fake.setAnswer("periphery_unit/invoke_method", jsonAnswer("{}"));
    ObjectData data = lamp("lamp1", {"propertyChanged"});
    data.propertyValues["level"] = "3";
    auto proxy = makeProxy(data);
    SlotLog changed;
    proxy->connect("propertyChanged", "watcher", changed.slot());
    QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);

    proxy->setProperty("level", "7");
    // The arguments cover three kinds of value: a text, no value and an empty text. No value has
    // to arrive as JSON null and the empty text as "", so that the platform can tell them apart.
    proxy->invoke("toggle", {{"force", "1"}, {"quiet", std::nullopt}, {"note", ""}});
    ASSERT_TRUE(waitForCount(reports, 2));

    // Both requests have been answered by now, and the store still holds the 3 it was built with,
    // not the 7 that was sent.
    EXPECT_EQ(proxy->data().propertyValues.at("level"), "3");
    EXPECT_TRUE(changed.calls.empty());
    // Requests are picked by path, so it does not matter which of the two arrived first.
    const auto changes = requestsTo(fake, "POST", "periphery_unit/change_property");
    ASSERT_EQ(changes.size(), 1U);
    // The bodies are compared as parsed objects, so key order and spacing play no part.
    EXPECT_EQ(bodyOf(changes[0]), jsonOf(R"({"object": "lamp1", "property": "level", "value": "7"})"));
    const auto calls = requestsTo(fake, "POST", "periphery_unit/invoke_method");
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(bodyOf(calls[0]), jsonOf(R"({"object": "lamp1", "method": "toggle", "arguments": [
        {"name": "force", "value": "1"}, {"name": "quiet", "value": null}, {"name": "note", "value": ""}]})"));
}

TEST_F(ObjectApiAdapterTest, ConnectionDownSendsNothingAndChangesNothing)
{
    FakeDeviceService quiet;
    // This link is never started. It has its own fake, because the fixture's link is already
    // connected.
    PlatformLink down(quiet);
    auto proxy = std::make_unique<ObjectApiAdapter>(lamp("lamp1", {"propertyChanged"}), &down.client());
    QSignalSpy reports(&down.connection(), &HttpWsConnection::operationResultReceived);
    EXPECT_EQ(proxy->property("level"), std::nullopt);
    proxy->setProperty("level", "1");
    proxy->invoke("toggle", {});
    // There is no wait here: the read, the change and the method call have each made their report
    // before returning.
    ASSERT_EQ(reports.count(), 3);
    for (const auto& report : reports) {
        // The second argument of the signal carries the result value.
        EXPECT_EQ(report.at(1).value<OperationResult::Value>(), OperationResult::UNAUTHORIZED);
    }
    EXPECT_TRUE(quiet.requests().empty());
    EXPECT_TRUE(proxy->data().propertyValues.empty());
}

struct MessageCase
{
    const char* name;
    const char* message;
    std::vector<Argument> delivered;  // empty: no slot runs
    const char* logged;               // the line waited for
    SeverityLevel severity;
};

std::ostream& operator<<(std::ostream& os, const MessageCase& c)
{
    return os << c.name;
}

class SignalMessage : public ObjectApiAdapterTest, public ::testing::WithParamInterface<MessageCase>
{
};

TEST_P(SignalMessage, ReachesEverySlotOnceOrIsLogged)
{
    const auto& c = GetParam();
    auto proxy = makeProxy(lamp("lamp1", {"switched", "propertyChanged"}));
    SlotLog first;
    SlotLog second;
    SlotLog other;
    proxy->connect("switched", "first", first.slot());
    proxy->connect("switched", "second", second.slot());
    proxy->connect("propertyChanged", "other", other.slot());

    sendMessage(fake, jsonOf(c.message));
    // The wait is for the log line and not for a slot call, because in the two malformed cases no
    // slot runs.
    ASSERT_TRUE(waitUntil([&]() { return log.count(c.severity, c.logged) > 0; }, waitMs)) << log.dump();

    // An empty delivered list means no call at all, so a call with an empty argument list cannot
    // be expressed here; EmptyDataCallsEverySlotWithAnEmptyList covers that.
    const std::vector<std::vector<Argument>> expected =
        c.delivered.empty() ? std::vector<std::vector<Argument>>{} : std::vector<std::vector<Argument>>{c.delivered};
    EXPECT_EQ(first.calls, expected);
    EXPECT_EQ(second.calls, expected);
    // This slot hangs on another signal of the same proxy and shows that the topic, not just the
    // object id, decides who is called.
    EXPECT_TRUE(other.calls.empty());
    EXPECT_EQ(log.count(c.severity, c.logged), 1) << log.dump();
}

// The first case also fixes how the message looks in the record: indented JSON in which data
// precedes type, since QJsonObject keeps its keys sorted. An argument without a value is delivered
// with nullopt, but a message without data is an error.
INSTANTIATE_TEST_SUITE_P(Messages, SignalMessage,
    ::testing::Values(
        MessageCase{"OneArgument", R"({"type": "lamp1/switched", "data": [{"name": "state", "value": "on"}]})",
                    {{"state", "on"}}, "Distribute object signal 'lamp1.switched' = '{\n    \"data\": [",
                    SeverityLevel::DEBUG},
        MessageCase{"ArgumentWithoutValue", R"({"type": "lamp1/switched", "data": [{"name": "state"}]})",
                    {{"state", std::nullopt}}, "Distribute object signal 'lamp1.switched'", SeverityLevel::DEBUG},
        MessageCase{"WithoutData", R"({"type": "lamp1/switched"})", {}, "Object signal notifying error: ",
                    SeverityLevel::ERROR},
        MessageCase{"MalformedArgument", R"({"type": "lamp1/switched", "data": [{"name": [1]}]})", {},
                    "Object signal notifying error: ", SeverityLevel::ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ObjectApiAdapterTest, EmptyDataCallsEverySlotWithAnEmptyList)
{
    auto proxy = makeProxy(lamp("lamp1", {"switched"}));
    SlotLog slot;
    proxy->connect("switched", "s", slot.slot());
    sendMessage(fake, jsonOf(R"({"type": "lamp1/switched", "data": []})"));
    ASSERT_TRUE(waitUntil([&]() { return !slot.calls.empty(); }, waitMs));
    // The expected value is one call with no arguments, which differs from no call.
    EXPECT_EQ(slot.calls, (std::vector<std::vector<Argument>>{{}}));
}

TEST_F(ObjectApiAdapterTest, AThrowingSlotIsLoggedAndTheNextMessageStillArrives)
{
    auto proxy = makeProxy(lamp("lamp1", {"switched"}));
    int calls = 0;
    proxy->connect("switched", "s", [&calls](std::vector<Argument>) {
        // Only the first call throws, so the second message shows that the subscription outlived
        // the exception.
        if (++calls == 1) {
            throw std::runtime_error("slot broke");
        }
    });
    sendMessage(fake, jsonOf(R"({"type": "lamp1/switched", "data": []})"));
    ASSERT_TRUE(waitUntil(
        [&]() { return log.count(SeverityLevel::ERROR, "Object signal notifying error: slot broke") > 0; }, waitMs))
        << log.dump();
    sendMessage(fake, jsonOf(R"({"type": "lamp1/switched", "data": []})"));
    ASSERT_TRUE(waitUntil([&]() { return calls == 2; }, waitMs));
    // Two messages give one such record, because a delivery that ends in an exception is logged as
    // an error instead.
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Distribute object signal 'lamp1.switched'"), 1) << log.dump();
}

TEST_F(ObjectApiAdapterTest, UnknownSignalNameIsLoggedAndChangesNothing)
{
    auto proxy = makeProxy(lamp("lamp1", {"switched"}));
    SlotLog slot;
    proxy->connect("dimmed", "s", slot.slot());
    proxy->disconnect("dimmed", "s");
    // connect and disconnect log one failed lookup each. The count is taken before
    // findSignalSender is called directly below, as that call logs a third.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Can't find signal 'dimmed' in object 'lamp1'"), 2) << log.dump();
    EXPECT_EQ(proxy->findSignalSender("dimmed"), nullptr);
    ASSERT_NE(proxy->findSignalSender("switched"), nullptr);
    EXPECT_EQ(proxy->findSignalSender("switched")->signal().name, "switched");
    EXPECT_TRUE(proxy->findSignalSender("switched")->signal().params.empty());
}

// The value is stored before anyone is notified, so a schema without propertyChanged loses only
// the notification: one failed lookup is logged and no "Object property changed" record follows.
TEST_F(ObjectApiAdapterTest, SchemaWithoutPropertyChangedOnlyLogsTheLookup)
{
    fake.setAnswer("periphery_unit/get_property", jsonAnswer(R"({"value": "on"})"));
    auto proxy = makeProxy(lamp("lamp2", {"switched"}));
    SlotLog slot;
    proxy->connect("switched", "s", slot.slot());
    QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
    proxy->property("level");
    ASSERT_TRUE(waitForCount(reports, 1));
    EXPECT_EQ(proxy->data().propertyValues.at("level"), "on");
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Can't find signal 'propertyChanged' in object 'lamp2'"), 1)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Object property changed"), 0);
    EXPECT_TRUE(slot.calls.empty());
}

// A trial subscription shows who holds a topic: it throws while the proxy has it and succeeds once
// the proxy has been destroyed.
TEST_F(ObjectApiAdapterTest, TopicsAreHeldWhileTheProxyLives)
{
    auto proxy = makeProxy(lamp("lamp1", {"switched", "propertyChanged"}));
    EXPECT_THROW(link.client().subscribe("lamp1/switched", [](const QJsonObject&) {}), exception::DuplicateEntity);
    EXPECT_THROW(link.client().subscribe("lamp1/propertyChanged", [](const QJsonObject&) {}),
                 exception::DuplicateEntity);
    proxy.reset();
    EXPECT_NO_THROW(link.client().subscribe("lamp1/switched", [](const QJsonObject&) {}));
    EXPECT_NO_THROW(link.client().subscribe("lamp1/propertyChanged", [](const QJsonObject&) {}));
}

TEST_F(ObjectApiAdapterTest, RepeatedSignalNameFailsAndGivesItsTopicsBack)
{
    // propertyChanged and the first switched are subscribed before the second switched throws, so
    // there are two topics to give back.
    EXPECT_THROW(makeProxy(lamp("lamp1", {"propertyChanged", "switched", "switched"})), exception::DuplicateEntity);
    // Every topic is free again: a proxy of the same object can be built.
    EXPECT_NO_THROW(makeProxy(lamp("lamp1", {"propertyChanged", "switched"})));
}

TEST_F(ObjectApiAdapterTest, TakenTopicFailsAndKeepsTheOtherHolder)
{
    int outsider = 0;
    link.client().subscribe("lamp1/switched", [&outsider](const QJsonObject&) { ++outsider; });
    // propertyChanged is taken first and has to be released when switched turns out to be held.
    // The clean-up must leave switched alone, as it belongs to the outsider; the message below
    // proves that it still arrives there.
    EXPECT_THROW(makeProxy(lamp("lamp1", {"propertyChanged", "switched"})), exception::DuplicateEntity);
    EXPECT_NO_THROW(link.client().subscribe("lamp1/propertyChanged", [](const QJsonObject&) {}));
    sendMessage(fake, jsonOf(R"({"type": "lamp1/switched", "data": []})"));
    ASSERT_TRUE(waitUntil([&]() { return outsider == 1; }, waitMs));
}

TEST_F(ObjectApiAdapterTest, AReplyAfterTheProxyIsGoneIsDropped)
{
    // The final true makes the fake hold this answer until releaseHeld.
    fake.setAnswer("periphery_unit/get_property", {200, R"({"value": "on"})", "application/json", true});
    auto proxy = makeProxy(lamp("lamp1", {"propertyChanged"}));
    QSignalSpy reports(&link.connection(), &HttpWsConnection::operationResultReceived);
    proxy->property("level");
    // The request has to reach the fake before the proxy goes; otherwise no reply would be under
    // way.
    ASSERT_TRUE(fake.waitForRequests(1, waitMs));
    proxy.reset();
    // Cleared so that the count at the end covers only what the late reply causes.
    log.clear();
    fake.releaseHeld();
    ASSERT_TRUE(waitForCount(reports, 1));
    // The request itself succeeds; it is only its effect on the proxy that is dropped.
    EXPECT_EQ(reports.at(0).at(1).value<OperationResult::Value>(), OperationResult::SUCCESS);
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Set property"), 0) << log.dump();
}

} // namespace object_api_adapter_test
