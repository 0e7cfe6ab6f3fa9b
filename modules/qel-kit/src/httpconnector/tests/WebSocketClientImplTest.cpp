/*
 * Checks how a dispatcher hands JSON messages to a catch-all handler and to handlers registered by
 * type, and what it logs when that fails. Most tests build it on a socket that is never opened and
 * call handleMessage directly, so handlers run before the call returns and their effects can be
 * compared at once. Handlers record what they saw in local lists or counters, while a log capture
 * collects the ERROR records. The last test instead lets messages arrive over a loopback
 * connection, which also covers the path from the socket to the dispatcher.
 */
#include "FakeDeviceService.h"

#include "httpconnector/WebSocketClientImpl.h"

#include "qttypes/Exceptions.h"
#include "testsupport/LogCapture.h"

#include <QJsonDocument>
#include <QUrl>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace websocket_client_test {

using appkit::logger::SeverityLevel;
using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using testsupport::LogCapture;

// Upper limit in milliseconds for each wait of the feed test; it is used up only when something
// fails to arrive.
constexpr int waitMs = 5000;
const char* const failurePrefix = "WebSocket message handling failed: ";

// One row of the dispatch table: the handlers to register, the message to handle, and the calls
// and error expected from it.
struct DispatchCase
{
    const char* name;
    bool catchAll;
    std::vector<std::string> types;
    // Matters only for a type without a handler: with type handlers but no catch-all, strict makes
    // that an error, otherwise the message is dropped quietly.
    bool strict;
    const char* message;
    // What each handler saw: "*" for the catch-all handler, else the type, in call order.
    std::vector<std::string> calls;
    // A text the one ERROR line holds; none when nullptr.
    const char* error;
};

// GoogleTest prints a failing parameter through this operator, so the output shows the case's name
// rather than raw bytes.
std::ostream& operator<<(std::ostream& os, const DispatchCase& c)
{
    return os << c.name;
}

class WebSocketDispatch : public ::testing::TestWithParam<DispatchCase>
{
};

// Instantiated tests carry the prefix "Messages/", so the plain tests below can share the suite
// name without a clash.
TEST_P(WebSocketDispatch, CatchAllFirstThenTheHandlerOfTheType)
{
    const auto& c = GetParam();
    // Declared before the dispatcher, which holds a pointer to it, and therefore destroyed after
    // it.
    QWebSocket socket;
    http::WebSocketClientImpl dispatcher(&socket, nullptr, c.strict);
    std::vector<std::string> calls;
    std::vector<QJsonObject> objects;
    if (c.catchAll) {
        dispatcher.registerHandler([&](const QJsonObject& object) {
            calls.push_back("*");
            objects.push_back(object);
        });
    }
    for (const auto& type : c.types) {
        dispatcher.registerHandler(QString::fromStdString(type), [&calls, type](const QJsonObject&) {
            calls.push_back(type);
        });
    }
    // Starts after the registrations, so the count below concerns the handling of the message.
    LogCapture log;
    dispatcher.handleMessage(QByteArray(c.message));
    EXPECT_EQ(calls, c.calls);
    const auto errors = log.messages(SeverityLevel::ERROR);
    if (c.error) {
        // Must be an ASSERT: the lines after it index errors[0], which does not exist when nothing
        // was logged.
        ASSERT_EQ(errors.size(), 1U) << log.dump();
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(errors[0].rfind(failurePrefix, 0), 0U) << errors[0];
        EXPECT_NE(errors[0].find(c.error), std::string::npos) << errors[0];
    } else {
        EXPECT_TRUE(errors.empty()) << log.dump();
    }
}

// Neighbouring rows differ in one condition. {"data": 1} passes with only a catch-all but gives
// MissingNode once "tracks" is registered, since the type is then needed; the catch-all has
// already run, so "*" is still expected. Likewise an unmatched type under strict dispatch is no
// error while a catch-all takes it, and MissingEntity without one.
INSTANTIATE_TEST_SUITE_P(
    Messages, WebSocketDispatch,
    ::testing::Values(
        DispatchCase{"NotJson", true, {"tracks"}, false, "not json", {}, "InvalidJson"},
        DispatchCase{"NoTypeWithoutTypeHandlers", true, {}, false, R"({"data": 1})", {"*"}, nullptr},
        DispatchCase{"NoTypeWithATypeHandler", true, {"tracks"}, false, R"({"data": 1})", {"*"}, "MissingNode"},
        DispatchCase{"TypeNotText", false, {"tracks"}, false, R"({"type": 5})", {}, "UnexpectedType"},
        DispatchCase{"ArrayIsAnEmptyObject", true, {}, false, "[1, 2]", {"*"}, nullptr},
        DispatchCase{"TypeIsCaseSensitive", false, {"tracks"}, false, R"({"type": "Tracks"})", {}, nullptr},
        DispatchCase{"Matched", true, {"tracks", "removetracks"}, false, R"({"type": "removetracks"})",
                     {"*", "removetracks"}, nullptr},
        DispatchCase{"UnmatchedReachesCatchAllOnce", true, {"tracks"}, true, R"({"type": "x"})", {"*"}, nullptr},
        DispatchCase{"UnmatchedDroppedQuietly", false, {"tracks"}, false, R"({"type": "x"})", {}, nullptr},
        DispatchCase{"UnmatchedStrict", false, {"tracks"}, true, R"({"type": "x/y"})", {}, "MissingEntity"},
        DispatchCase{"NoHandlersAtAll", false, {}, true, R"({"type": "x"})", {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WebSocketDispatch, HandlerGetsTheWholeEnvelope_ArrayGivesAnEmptyObject)
{
    QWebSocket socket;
    http::WebSocketClientImpl dispatcher(&socket, nullptr, false);
    std::vector<QJsonObject> seen;
    dispatcher.registerHandler("tracks", [&seen](const QJsonObject& object) { seen.push_back(object); });
    dispatcher.registerHandler([&seen](const QJsonObject& object) { seen.push_back(object); });
    dispatcher.handleMessage(R"({"type": "tracks", "data": [1], "extra": true})");
    ASSERT_EQ(seen.size(), 2U);
    // Parsed separately from the same text; the comparison is by value, so the extra members must
    // have survived as well.
    const QJsonObject envelope = QJsonDocument::fromJson(R"({"type": "tracks", "data": [1], "extra": true})").object();
    EXPECT_EQ(seen[0], envelope);
    EXPECT_EQ(seen[1], envelope);
}

TEST(WebSocketDispatch, HandlersSeeTheBytesOfTheirMessageAndNoneAreLeftAfter)
{
    QWebSocket socket;
    http::WebSocketClientImpl dispatcher(&socket, nullptr, false);
    std::vector<QByteArray> seen;
    dispatcher.registerHandler([&](const QJsonObject&) { seen.push_back(dispatcher.currentMessage()); });
    dispatcher.registerHandler("tracks", [&](const QJsonObject&) { seen.push_back(dispatcher.currentMessage()); });
    EXPECT_TRUE(dispatcher.currentMessage().isEmpty());
    // The irregular spaces matter: JSON written anew from the parsed object would lose them, so
    // equality below proves that the original bytes are kept.
    const QByteArray message = R"({ "type": "tracks",  "data": [1] })";
    dispatcher.handleMessage(message);
    EXPECT_EQ(seen, (std::vector<QByteArray>{message, message}));
    EXPECT_TRUE(dispatcher.currentMessage().isEmpty());

    LogCapture log;
    // Takes the catch-all place again, which is allowed, unlike a second handler for one type. It
    // throws to show that the current message is cleared on the failure path too.
    dispatcher.registerHandler([](const QJsonObject&) { throw std::runtime_error("refused"); });
    dispatcher.handleMessage(R"({"type": "x"})");
    EXPECT_EQ(log.messages(SeverityLevel::ERROR).size(), 1U) << log.dump();
    EXPECT_TRUE(dispatcher.currentMessage().isEmpty());
}

TEST(WebSocketDispatch, DuplicateTypeIsRefusedAndTheFirstHandlerStays)
{
    QWebSocket socket;
    http::WebSocketClientImpl dispatcher(&socket, nullptr, false);
    int first = 0;
    int second = 0;
    dispatcher.registerHandler("tracks", [&first](const QJsonObject&) { ++first; });
    try {
        dispatcher.registerHandler("tracks", [&second](const QJsonObject&) { ++second; });
        // ADD_FAILURE records the failure and goes on, where FAIL would leave the test here.
        ADD_FAILURE() << "no exception";
    } catch (const exception::DuplicateEntity& e) {
        // Gives null when the exception carries no such detail, hence the ASSERT before it is
        // dereferenced.
        const std::string* info = boost::get_error_info<exception::ExceptionInfo>(e);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(*info, "tracks");
    }
    dispatcher.handleMessage(R"({"type": "tracks"})");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    dispatcher.unregisterHandler("tracks");
    // Removing a type that was never registered, or a catch-all that is not there, must not throw.
    dispatcher.unregisterHandler("never");
    dispatcher.unregisterHandler();
    // Accepted now because the type was freed above; the next message raises second to 1 and
    // leaves first at 1.
    dispatcher.registerHandler("tracks", [&second](const QJsonObject&) { ++second; });
    dispatcher.handleMessage(R"({"type": "tracks"})");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST(WebSocketDispatch, EmptyCatchAllHandlerClearsTheOneBefore)
{
    QWebSocket socket;
    http::WebSocketClientImpl dispatcher(&socket, nullptr, true);
    int all = 0;
    dispatcher.registerHandler([&all](const QJsonObject&) { ++all; });
    dispatcher.handleMessage(R"({"type": "x"})");
    // An empty handler given without a type removes the catch-all instead of being stored.
    dispatcher.registerHandler(http::WebSocketClient::MessageHandler());
    LogCapture log;
    dispatcher.handleMessage(R"({"type": "x"})");
    EXPECT_EQ(all, 1);
    // Nothing is registered at all now, so not even strict dispatch reads the type.
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
}

TEST(WebSocketDispatch, FailingHandlersDoNotStopTheNextMessages)
{
    QWebSocket socket;
    http::WebSocketClientImpl dispatcher(&socket, nullptr, false);
    int typed = 0;
    int all = 0;
    bool throwing = true;
    dispatcher.registerHandler([&](const QJsonObject&) {
        ++all;
        if (throwing) {
            throw std::runtime_error("catch-all broke");
        }
    });
    dispatcher.registerHandler("tracks", [&typed](const QJsonObject&) { ++typed; });
    // Under a type, an empty handler does stay registered: calling it fails and gives the second
    // ERROR, whereas an unmatched type would be dropped silently here.
    dispatcher.registerHandler("empty", http::WebSocketClient::MessageHandler());
    LogCapture log;
    dispatcher.handleMessage(R"({"type": "tracks"})");
    // The catch-all runs first and threw, so the typed handler was not reached for this message.
    EXPECT_EQ(typed, 0);
    throwing = false;
    dispatcher.handleMessage(R"({"type": "empty"})");
    dispatcher.handleMessage(R"({"type": "tracks"})");
    // Three messages reach the catch-all; the typed handler counts only the last, as the first was
    // cut short and the second had another type.
    EXPECT_EQ(all, 3);
    EXPECT_EQ(typed, 1);
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 2U) << log.dump();
    EXPECT_NE(errors[0].find("catch-all broke"), std::string::npos);
    EXPECT_EQ(errors[1].rfind(failurePrefix, 0), 0U);
}

// A failure that quotes the device's message is logged on one line, cut at 1 KiB.
TEST(WebSocketDispatch, AFailureQuotingTheMessageIsLoggedOnOneLine)
{
    QWebSocket socket;
    http::WebSocketClientImpl dispatcher(&socket, nullptr, false);
    dispatcher.registerHandler([](const QJsonObject& message) {
        throw std::runtime_error(message.value("note").toString().toStdString());
    });
    LogCapture log;
    // Two line breaks to be escaped, then 4096 characters to push the text well past the cut.
    const QString note = QStringLiteral("bad\n2026-01-01 [FATAL] forged\n") + QString(4096, QLatin1Char('x'));
    dispatcher.handleMessage(QJsonDocument(QJsonObject{{"type", "tracks"}, {"note", note}}).toJson());
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 1U) << log.dump();
    EXPECT_EQ(errors[0].find('\n'), std::string::npos) << errors[0];
    // The doubled backslash stands for one: each line break must appear as the four characters
    // \x0a.
    EXPECT_NE(errors[0].find("bad\\x0a2026-01-01 [FATAL] forged\\x0a"), std::string::npos) << errors[0];
    // Leaves room for the prefix and other additions around the 1 KiB cut, yet stays far below the
    // length of the note.
    EXPECT_LT(errors[0].size(), 2048U);
}

TEST(WebSocketDispatch, TextAndBinaryMessagesOfARealFeedInTheirOrder)
{
    FakeDeviceService fake;
    QWebSocket socket;
    http::WebSocketClientImpl dispatcher(&socket, nullptr, false);
    std::vector<QJsonObject> seen;
    dispatcher.registerHandler([&seen](const QJsonObject& object) { seen.push_back(object); });
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(fake.feedEndpoint().port)));
    // The feed needs its client before anything is sent, or the messages would have no one to go
    // to.
    ASSERT_TRUE(fake.waitForFeedClients(1, waitMs));
    fake.sendText(QString::fromUtf8(R"({"type": "tracks", "n": "gr\u00fc\u00df"})"));
    fake.sendBinary(R"({"type": "removetracks"})");
    fake.sendBinary("[3]");
    // The array counts as the third message because it reaches the catch-all as an empty object.
    ASSERT_TRUE(waitUntil([&seen]() { return seen.size() == 3; }, waitMs));
    EXPECT_EQ(seen[0].value("n").toString(), QString::fromUtf8("gr\xc3\xbc\xc3\x9f"));
    EXPECT_EQ(seen[1].value("type").toString(), QStringLiteral("removetracks"));
    EXPECT_TRUE(seen[2].isEmpty());
    socket.close();
}

} // namespace websocket_client_test
