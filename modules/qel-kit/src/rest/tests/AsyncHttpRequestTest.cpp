/*
 * Checks how AsyncHttpRequest turns a device's answer, a transport failure or a timeout into the
 * JSON object and error text its waiter gets. The tests run against a fake device service on the
 * local machine, or against a port where nothing listens. waitResult blocks its caller while the
 * request needs the event loop of the thread that owns it, so most questions go through
 * askFromAnotherThread. One test waits on the owner's thread on purpose, to force the timeout.
 */
#include "FakeDeviceService.h"

#include "rest/AsyncHttpRequest.h"

#include <QJsonDocument>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

namespace async_http_request_test {

using fake_device_service::FakeDeviceService;
using fake_device_service::waitUntil;
using zef::rest::AsyncHttpRequest;
using namespace std::chrono_literals;

constexpr int waitMs = 5000;

// Asks on a worker thread while this thread runs the request object's event loop.
struct Asked
{
    QJsonObject answer;
    std::optional<QString> error;
};

Asked askFromAnotherThread(const AsyncHttpRequest& request, const QString& path, const QJsonObject& params = {})
{
    Asked asked;
    std::atomic<bool> done{false};
    std::thread worker([&]() {
        request.get(path, params);
        asked.answer = request.waitResult();
        asked.error = request.error();
        // Set last, so that the owner's loop goes on until both the answer and the error are
        // stored.
        done = true;
    });
    // Allows 15 s, well above the timeouts a test sets, so that a slow answer is not taken for a
    // hang.
    const bool answered = waitUntil([&done]() { return done.load(); }, waitMs * 3);
    // Joined before anything is checked or returned: the worker writes to locals of this function,
    // and destroying a joinable std::thread ends the program.
    worker.join();
    // EXPECT, since an ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(answered);
    return asked;
}

TEST(AsyncHttpRequest, AnswerWithoutErrorTag)
{
    FakeDeviceService fake;
    fake.setAnswer("device/get_device_id", {200, R"({"device_id": "d-1"})", "application/json"});
    AsyncHttpRequest request(fake.httpEndpoint(), nullptr);
    EXPECT_EQ(request.settings(), fake.httpEndpoint());
    EXPECT_FALSE(request.error());
    request.setAuthToken(QStringLiteral("tok"));
    const Asked asked = askFromAnotherThread(request, "device/get_device_id", {{"full", true}});
    EXPECT_EQ(asked.answer, (QJsonObject{{"device_id", "d-1"}}));
    EXPECT_FALSE(asked.error);
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].authorization, "Bearer tok");
    // Parameters of a GET travel in the query, so the JSON true arrives as the text "true".
    EXPECT_EQ(requests[0].params.find("full")->second, "true");
}

TEST(AsyncHttpRequest, UnreachableDeviceAnswersTheClientsErrorText)
{
    QTcpServer closed;
    // Port 0 lets the system pick a free port; once the server is closed nothing listens there,
    // and the connection attempt fails at once.
    closed.listen(QHostAddress::LocalHost, 0);
    const int port = closed.serverPort();
    closed.close();
    AsyncHttpRequest request({QStringLiteral("127.0.0.1"), port}, nullptr);
    const Asked asked = askFromAnotherThread(request, "cameras/find_all");
    EXPECT_EQ(asked.answer, (QJsonObject{{"error_tag", "Connection error"}}));
    EXPECT_EQ(asked.error, QStringLiteral("Connection error"));
}

// The source manager asks a device for its id and cameras this way: an answer past the bound is the transport error,
// whatever its size, and the next normal answer is read.
TEST(AsyncHttpRequest, AnswerPastTheBoundIsAReadErrorAndTheNextOneIsRead)
{
    FakeDeviceService fake;
    // One byte more than 16 MiB, 16777217 in all, with no bound set by the test, so this exercises
    // the default one.
    fake.setAnswer("cameras/find_all", {200, std::string(16 * 1024 * 1024 + 1, ' '), "application/json"});
    AsyncHttpRequest request(fake.httpEndpoint(), nullptr);
    const Asked large = askFromAnotherThread(request, "cameras/find_all");
    EXPECT_EQ(large.answer, (QJsonObject{{"error_tag", "Read error"}}));
    EXPECT_EQ(large.error, QStringLiteral("Read error"));

    // The answer {"a": 12} is 9 bytes long: a bound of 8 refuses it and a bound of 9 lets it
    // through, so the bound itself is still allowed. The same request object serves all three
    // questions, which shows that a refusal does not spoil it.
    request.setMaxAnswerBytes(8);
    fake.setAnswer("cameras/find_all", {200, R"({"a": 12})", "application/json", false, 0, false, true});
    EXPECT_EQ(askFromAnotherThread(request, "cameras/find_all").error, QStringLiteral("Read error"));
    request.setMaxAnswerBytes(9);
    const Asked normal = askFromAnotherThread(request, "cameras/find_all");
    EXPECT_EQ(normal.answer, (QJsonObject{{"a", 12}}));
    EXPECT_FALSE(normal.error);
}

TEST(AsyncHttpRequest, ErrorTagInAnAnswerReadsAsError)
{
    FakeDeviceService fake;
    // The status is 200: the error_tag key alone makes the answer an error, and the object still
    // reaches the waiter unchanged.
    fake.setAnswer("x", {200, R"({"error_tag": "busy"})", "application/json"});
    AsyncHttpRequest request(fake.httpEndpoint(), nullptr);
    const Asked asked = askFromAnotherThread(request, "x");
    EXPECT_EQ(asked.answer, (QJsonObject{{"error_tag", "busy"}}));
    EXPECT_EQ(asked.error, QStringLiteral("busy"));
}

TEST(AsyncHttpRequest, WaitEndsAfterTheTimeoutsAndTheLateAnswerIsDropped)
{
    FakeDeviceService fake;
    fake.setAnswer("first", {200, R"({"n": 1})", "application/json"});
    fake.setAnswer("second", {200, R"({"n": 2})", "application/json"});
    AsyncHttpRequest request(fake.httpEndpoint(), nullptr);
    request.setConnectionTimeout(100ms);
    request.setReadTimeout(100ms);
    // Asked and awaited on the owner's thread: the request cannot even start until the wait is over.
    request.get("first");
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(request.waitResult(), (QJsonObject{{"error_tag", "Connection timeout error"}}));
    const auto waited = std::chrono::steady_clock::now() - before;
    // The wait lasts at least the connection and read timeouts together, 100 ms + 100 ms; the
    // upper limit leaves room for a slow machine.
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 2s);
    EXPECT_EQ(request.error(), QStringLiteral("Connection timeout error"));

    // The first request runs now and is answered, too late to count.
    const Asked asked = askFromAnotherThread(request, "second");
    // An n of 1 here would mean that the late answer to "first" had been taken for the answer to
    // "second".
    EXPECT_EQ(asked.answer, (QJsonObject{{"n", 2}}));
    EXPECT_FALSE(asked.error);
}

TEST(AsyncHttpRequest, TextAnswerIsAnErrorForTheJsonWaiter)
{
    FakeDeviceService fake;
    fake.setAnswer("t", {200, "plain", "text/plain"});
    AsyncHttpRequest request(fake.httpEndpoint(), nullptr);
    const Asked asked = askFromAnotherThread(request, "t");
    // A text body has no JSON object to hand over, so the failure comes in the same error_tag form
    // as a transport error, despite status 200.
    EXPECT_EQ(asked.answer, (QJsonObject{{"error_tag", "Response content type error"}}));
}

} // namespace async_http_request_test
