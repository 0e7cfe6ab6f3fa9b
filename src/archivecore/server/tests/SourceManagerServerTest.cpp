/*
 * Checks how sources are added by asking a device over HTTP, how they are removed and moved to
 * another host, and how the sources file follows. The fixture scripts a fake device, writes a
 * starting file and builds the manager over it; its add() runs the event loop until the result is
 * there. The tests then compare the result, the manager's lookups, its signals, the log and the
 * file. The entry settings are filled in before start(), which hands them to the manager. Several
 * tests call the manager from threads of their own, as HTTP workers would.
 */
#include "FakeDeviceService.h"

#include "archivecore/server/SourceManagerServer.h"
#include "archivecore/sources/SourcesSettingsStorage.h"
#include "core/archive/SourceSettingsVsJson.h"
#include "httpconnector/TokenVsJson.h"

#include "json/JsonUtilities.h"
#include "qttypes/Strings.h"
#include "testsupport/LogCapture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace source_manager_server_test {

using appkit::logger::SeverityLevel;
using fake_device_service::Answer;
using fake_device_service::FakeDeviceService;
using fake_device_service::ReceivedRequest;
using fake_device_service::waitUntil;
using qel::archive::core::Source;
using qel::archive::core::SourceCredentials;
using qel::archive::core::SourceManagerSignals;
using qel::archive::core::SourceSettings;
using qel::archive::server::SourceManagerServer;
using qel::archive::source::SourcesSettingsStorage;
using namespace std::chrono_literals;

constexpr int waitMs = 15000;
constexpr int rtspPort = 8554;
constexpr int broadcastPort = 9001;

// Two cameras with three streams, one of them a preview. A source added from this list is expected
// to have s1 and s2, in this order; the preview s1p is left out.
const char* const camerasJson = R"({"cameras": [
    {"id": "cam-1", "name": "Gate", "streams": [
        {"id": "s1", "name": "Gate main", "type": "full_size", "path": "gate/main"},
        {"id": "s1p", "name": "Gate small", "type": "preview", "path": "gate/small"}]},
    {"id": "cam-2", "name": "Yard", "streams": [
        {"id": "s2", "name": "Yard main", "type": "full_size", "path": "yard/main"}]}]})";

// A readable list without a full-size stream: the add succeeds and the source has no streams.
const char* const previewOnlyJson = R"({"cameras": [
    {"id": "cam-1", "name": "Gate", "streams": [
        {"id": "s1p", "name": "Gate small", "type": "preview", "path": "gate/small"}]}]})";

// One camera with one full-size stream, of the ids given as JSON string contents.
std::string camerasWithIds(const std::string& cameraId, const std::string& streamId)
{
    // The ids are pasted in without escaping, so a caller can pass JSON escapes: the raw text a\\b
    // reaches the manager as a, one backslash, b.
    return R"({"cameras": [{"id": ")" + cameraId + R"(", "name": "Gate", "streams": [{"id": ")" + streamId
        + R"(", "name": "Gate main", "type": "full_size", "path": "gate/main"}]}]})";
}

// Ids at and beyond the most bytes a name may have.
const std::string id128(128, 'a');
const std::string id129(129, 'a');
// The expected error texts are named constants because the table rows keep plain char pointers
// into them; a temporary string would be gone before the test runs.
const std::string refusedId129 = "Invalid device id: " + id129;
// 64 characters of two bytes each: exactly 128 bytes, the longest id that is accepted.
const std::string umlauts64 = [] {
    std::string text;
    for (int i = 0; i < 64; ++i) {
        text += "\xc3\xa4";
    }
    return text;
}();
// 65 characters but 130 bytes, so it is refused although a count of characters would let it pass.
const std::string umlauts65 = umlauts64 + "\xc3\xa4";
const std::string refusedUmlauts65 = "Invalid device id: " + umlauts65;

std::string json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson().toStdString();
}

Answer jsonAnswer(const std::string& body)
{
    return {200, body, "application/json"};
}

// The object's JSON text with a member "padding" that takes it one byte past 16 MiB.
std::string paddedPastTheBound(const std::string& object)
{
    // 16 * 1024 * 1024 + 1 = 16777217 bytes, the smallest size past the bound.
    const std::size_t target = 16 * 1024 * 1024 + 1;
    // Drops the closing brace and opens the padding member. The comma is needed when the object
    // has members already; "{}" is 2 characters long and gets none.
    const std::string head = object.substr(0, object.size() - 1) + (object.size() > 2 ? ", " : "") + R"("padding": ")";
    // The quote and brace at the end take 2 bytes, which the filler leaves free, so the text has
    // exactly the target size and stays valid JSON. A failure can then come from the size alone.
    return head + std::string(target - head.size() - 2, 'x') + R"("})";
}

// The id as JSON string contents.
void answerDeviceId(FakeDeviceService& fake, const std::string& id)
{
    fake.setAnswer("device/get_device_id", jsonAnswer(R"({"id": ")" + id + R"("})"));
}

// The value of an HTTP Basic Authorization header. With an empty password the encoded text ends
// with the colon, so it still differs from one that repeats the login.
std::string basic(const std::string& login, const std::string& password)
{
    return "Basic " + QByteArray::fromStdString(login + ":" + password).toBase64().toStdString();
}

// A port on 127.0.0.1 on which nothing listens.
int closedPort()
{
    // The system picks a free port and the socket is closed again, so a connection to the returned
    // number is refused at once instead of running into a time-out.
    QTcpServer server;
    EXPECT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const int port = server.serverPort();
    server.close();
    return port;
}

SourceSettings storedSource(const char* id, const char* host)
{
    SourceSettings settings;
    settings.id = QString::fromLatin1(id);
    settings.name = std::string("stored ") + id;
    settings.deviceId = QStringLiteral("dev-") + QString::fromLatin1(id);
    settings.http = {QString::fromLatin1(host), 8080};
    settings.broadcast = {QString::fromLatin1(host), 8081};
    qel::archive::core::SourceCameraStreamSettings stream;
    stream.stream = {QStringLiteral("main"), "main", qel::video::backend::core::StreamType::full_size};
    stream.rtsp = {QString::fromLatin1(host), rtspPort, QStringLiteral("main"), QStringLiteral("viewer"),
                   QStringLiteral("stored-pw"), zef::gst::RtspProtocols::Tcp};
    settings.streams = {stream};
    return settings;
}

// Keeps the order of the list, so comparing the result with the file checks the order of the
// records as well as their contents.
QJsonArray toJsonArray(const std::vector<SourceSettings>& list)
{
    QJsonArray array;
    for (const auto& settings : list) {
        array.append(ToJsonConverter<SourceSettings>::convert(settings));
    }
    return array;
}

// A device that logs in and answers its id and one camera with one full-size stream.
void answerAsDevice(FakeDeviceService& device, const std::string& deviceId, const std::string& streamId)
{
    // The tokens are made anew on each call, so a device scripted here has tokens other than the
    // fixture's.
    const http::AuthTokens tokens{http::Token::generate(1800s), http::Token::generate(3600s)};
    device.setAnswer("login", jsonAnswer(json(ToJsonConverter<http::AuthTokens>::convert(tokens).toObject())));
    answerDeviceId(device, deviceId);
    device.setAnswer("cameras/find_all", jsonAnswer(camerasWithIds("cam-1", streamId)));
}

// The fake device, the sources file in a folder of its own and the manager over them.
class ManagerFixture : public ::testing::Test
{
protected:
    // Sets a device that answers everything properly. A test overrides just the answers it is
    // about, so that a failure has one cause.
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        fake.setAnswer("login", jsonAnswer(tokensBody()));
        fake.setAnswer("device/get_device_id", jsonAnswer(R"({"id": "radar-1", "model": "SK_620"})"));
        fake.setAnswer("cameras/find_all", jsonAnswer(camerasJson));
        // The manager uses one HTTP port for every host it is asked to add, so this must be the
        // port on which the fake listens.
        entry.serviceHttpPort = fake.httpEndpoint().port;
        entry.serviceBroadcastPort = broadcastPort;
        entry.videoServerHttpPort = 1;
        entry.rtspPort = rtspPort;
        // Both protocols are set, while stored sources have TCP alone, so a new stream shows that
        // it got its protocols from these settings.
        entry.rtspProtocols = zef::gst::RtspProtocols::Tcp | zef::gst::RtspProtocols::Udp;
    }

    void TearDown() override
    {
        // The manager holds a pointer to the storage and must go first.
        manager.reset();
        storage.reset();
    }

    std::string tokensBody()
    {
        return json(ToJsonConverter<http::AuthTokens>::convert(tokens).toObject());
    }

    // The starting records are written before the manager exists, so it finds them as it would
    // after a restart. The spies are attached after the constructor and count what later calls
    // announce.
    void start(const std::vector<SourceSettings>& stored = {})
    {
        storage = std::make_unique<SourcesSettingsStorage>(path());
        storage->assign(stored);
        manager = std::make_unique<SourceManagerServer>(storage.get(), entry);
        added.emplace(manager->sourceManagerSignals().get(), &SourceManagerSignals::sourceAdded);
        removed.emplace(manager->sourceManagerSignals().get(), &SourceManagerSignals::sourceRemoved);
    }

    QString path() const
    {
        return folder.filePath(QStringLiteral("qel-archive_sources.json"));
    }

    // The file as written, or nothing when there is none.
    std::optional<QJsonArray> fileSources() const
    {
        // A missing file and a file without sources are different results: nothing against an
        // empty array. Tests use this to tell whether the file was written at all.
        if (!QFile::exists(path())) {
            return std::nullopt;
        }
        return json::fromFile(path()).value(QStringLiteral("sources")).toArray();
    }

    // The future's result, running this thread's loop meanwhile: the device requests are sent from it.
    SourceManagerServer::SourceAddResult add(const QString& host, const SourceCredentials& credentials,
                                             const QString& name = QStringLiteral("New mast"))
    {
        QFuture<SourceManagerServer::SourceAddResult> future = manager->add(name, host, credentials);
        EXPECT_TRUE(waitUntil([&future]() { return future.isFinished(); }, waitMs));
        // result() blocks until the future is done, so it comes after the loop has seen it finish.
        return future.result();
    }

    std::vector<ReceivedRequest> requestsTo(const std::string& path) const
    {
        std::vector<ReceivedRequest> found;
        for (const auto& request : fake.requests()) {
            // Compares the path alone; a request's query would show in its target, which one of
            // the tests checks separately.
            if (request.path == "/api/v1/" + path) {
                found.push_back(request);
            }
        }
        return found;
    }

    // Declared first and therefore destroyed last, after the storage that writes into the folder.
    QTemporaryDir folder;
    FakeDeviceService fake;
    // One pair for the whole test, so the Authorization headers of later requests can be compared
    // with the access token that the login handed out.
    http::AuthTokens tokens{http::Token::generate(1800s), http::Token::generate(3600s)};
    qel::archive::server::SourceEntrySettings entry;
    std::unique_ptr<SourcesSettingsStorage> storage;
    std::unique_ptr<SourceManagerServer> manager;
    // Empty until start(), because a spy needs the signals object of an existing manager.
    std::optional<QSignalSpy> added;
    std::optional<QSignalSpy> removed;
};

SourceCredentials credentials(const char* login, const char* password)
{
    return {{QString::fromLatin1(login), QString::fromLatin1(password)}};
}

// One add: the script changes the fake or the entry settings, the stored records are there
// beforehand, and host and password go into the request. The error decides which half of the test
// applies; deviceId and streams count for a successful add only.
struct AddCase
{
    const char* name;
    std::function<void(FakeDeviceService&, qel::archive::server::SourceEntrySettings&)> script;
    std::vector<SourceSettings> stored;
    const char* host;
    const char* password;
    // Empty when the add succeeds.
    const char* error;
    // Of a new source.
    const char* deviceId;
    std::vector<const char*> streams;
    // Whether the device was asked at all.
    bool asked;
};

std::ostream& operator<<(std::ostream& os, const AddCase& c)
{
    return os << c.name;
}

// The script for rows that are content with the answers of SetUp.
void keep(FakeDeviceService&, qel::archive::server::SourceEntrySettings&)
{
}

// The fixture is a testing::Test already. WithParamInterface adds just the parameter, where
// TestWithParam would bring in a second Test base.
class SourceManagerAdd : public ManagerFixture, public ::testing::WithParamInterface<AddCase>
{
};

TEST_P(SourceManagerAdd, AddsWhatTheDeviceReportsOrNothing)
{
    const auto& c = GetParam();
    // Must run before start(), since a script may change the port in the entry settings that the
    // manager is built with.
    c.script(fake, entry);
    start(c.stored);
    // start() writes the file even for an empty list, so there is a state to compare with after a
    // refused add.
    const std::optional<QJsonArray> before = fileSources();
    ASSERT_TRUE(before);
    testsupport::LogCapture log;

    const QString host = QString::fromLatin1(c.host);
    const auto result = add(host, credentials("operator", c.password));

    const auto logins = requestsTo("login");
    if (c.asked) {
        ASSERT_EQ(logins.size(), 1u) << log.dump();
        EXPECT_EQ(logins[0].method, "POST");
        // The request's password, empty or not; never the login in its place.
        EXPECT_EQ(logins[0].authorization, basic("operator", c.password));
    } else {
        // Covers hosts refused before a request is sent, and the row "Unreachable", whose request
        // goes to a port where the fake does not listen.
        EXPECT_TRUE(fake.requests().empty());
    }
    // A failed add leaves no trace: no signal, the same number of sources and an unchanged file.
    // The error is compared as a whole, because it is the text that the caller gets to see.
    if (*c.error != '\0') {
        EXPECT_EQ(result.source, nullptr);
        EXPECT_EQ(result.error, QString::fromUtf8(c.error));
        EXPECT_EQ(added->count(), 0);
        EXPECT_EQ(manager->findAll().size(), c.stored.size());
        EXPECT_EQ(fileSources(), before);
        return;
    }
    ASSERT_NE(result.source, nullptr) << result.error.toStdString() << "\n" << log.dump();
    EXPECT_TRUE(result.error.isEmpty());
    // The copy for other threads is the source's record.
    EXPECT_EQ(ToJsonConverter<SourceSettings>::convert(result.settings),
              ToJsonConverter<SourceSettings>::convert(result.source->settings()));
    ASSERT_EQ(added->count(), 1);
    // The signal carries the very object that the result and the lookups give, not a second one.
    EXPECT_EQ(added->at(0).at(0).value<Source*>(), result.source);
    EXPECT_EQ(manager->find(result.source->id()), result.source);
    EXPECT_EQ(manager->findAll().size(), c.stored.size() + 1);

    const SourceSettings settings = result.source->settings();
    // The manager gives a new source an id of 20 characters; it does not use the device's id for
    // that.
    EXPECT_EQ(settings.id.size(), 20);
    EXPECT_EQ(settings.name, "New mast");
    EXPECT_EQ(settings.deviceId, QString::fromUtf8(c.deviceId));
    // Host and ports come from different places: the host from the request, the ports from the
    // entry settings. Nothing here is taken from the device's answers.
    EXPECT_EQ(settings.http, (http::ConnectionSettings{host, entry.serviceHttpPort}));
    EXPECT_EQ(settings.broadcast, (http::ConnectionSettings{host, broadcastPort}));
    ASSERT_EQ(settings.streams.size(), c.streams.size());
    for (std::size_t i = 0; i < c.streams.size(); ++i) {
        const auto& stream = settings.streams[i];
        EXPECT_EQ(stream.stream.id, QString::fromLatin1(c.streams[i]));
        EXPECT_EQ(stream.stream.type, qel::video::backend::core::StreamType::full_size);
        EXPECT_EQ(stream.rtsp.host, host);
        EXPECT_EQ(stream.rtsp.port, rtspPort);
        // The credentials of the add are used twice, for the login at the device and for the RTSP
        // address of each stream.
        EXPECT_EQ(stream.rtsp.login, QStringLiteral("operator"));
        EXPECT_EQ(stream.rtsp.password, QString::fromLatin1(c.password));
        EXPECT_EQ(stream.rtsp.protocols, entry.rtspProtocols);
    }
    // In the rows that expect streams the first full-size stream is "Gate main" at gate/main, also
    // where its id is s2.
    if (!c.streams.empty()) {
        EXPECT_EQ(settings.streams[0].rtsp.path, QStringLiteral("gate/main"));
        EXPECT_EQ(settings.streams[0].stream.name, "Gate main");
    }
    // Both device requests carry the login's access token.
    for (const char* path : {"device/get_device_id", "cameras/find_all"}) {
        const auto sent = requestsTo(path);
        ASSERT_EQ(sent.size(), 1u) << path;
        EXPECT_EQ(sent[0].method, "GET");
        // Ties both reads to this login: a read sent without a token or with an old one would
        // differ here.
        EXPECT_EQ(sent[0].authorization, "Bearer " + tokens.accessToken.value.toStdString()) << path;
    }
    // The file holds every source in the manager's order.
    EXPECT_EQ(fileSources(), toJsonArray(manager->settingsSnapshot()));
}

// Failures weigh differently. An answer without an id, or with a null one, makes the host the
// device id; a failed camera list gives a source without streams; a failed login or id request
// refuses the add. An unusable id of the device, of a full-size stream or of its camera refuses it
// as well, and the error quotes that id with its control bytes escaped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SourceManagerAdd,
    ::testing::Values(
        AddCase{"Ok", keep, {}, "127.0.0.1", "pw", "", "radar-1", {"s1", "s2"}, true},
        AddCase{"EmptyPasswordStaysEmpty", keep, {}, "127.0.0.1", "", "", "radar-1", {"s1", "s2"}, true},
        AddCase{"NoIdGivesTheHost",
                [](FakeDeviceService& f, auto&) { f.setAnswer("device/get_device_id", jsonAnswer(R"({"model": 1})")); },
                {}, "127.0.0.1", "pw", "", "127.0.0.1", {"s1", "s2"}, true},
        AddCase{"NullIdGivesTheHost",
                [](FakeDeviceService& f, auto&) { f.setAnswer("device/get_device_id", jsonAnswer(R"({"id": null})")); },
                {}, "localhost", "pw", "", "localhost", {"s1", "s2"}, true},
        AddCase{"PreviewOnlyGivesNoStreams",
                [](FakeDeviceService& f, auto&) { f.setAnswer("cameras/find_all", jsonAnswer(previewOnlyJson)); },
                {}, "127.0.0.1", "pw", "", "radar-1", {}, true},
        AddCase{"FailedCameraListGivesNoStreams",
                [](FakeDeviceService& f, auto&) { f.setAnswer("cameras/find_all", {500, "down", "text/plain"}); },
                {}, "127.0.0.1", "pw", "", "radar-1", {}, true},
        // Past the device clients' bound of 16 MiB the answers fail unread, as a transport error.
        AddCase{"LoginAnswerPastTheBound",
                [](FakeDeviceService& f, auto&) {
                    // The lambda has no access to the fixture, so it makes tokens of its own. They
                    // are valid, which leaves the size as the reason for the failure.
                    const http::AuthTokens tokens{http::Token::generate(1800s), http::Token::generate(3600s)};
                    f.setAnswer("login", jsonAnswer(paddedPastTheBound(QJsonDocument(
                        ToJsonConverter<http::AuthTokens>::convert(tokens).toObject()).toJson(QJsonDocument::Compact)
                                                                           .toStdString())));
                },
                {},
                "127.0.0.1", "pw", "Unable to add source with host 127.0.0.1: Device login failed", "", {}, true},
        AddCase{"DeviceIdAnswerPastTheBound",
                [](FakeDeviceService& f, auto&) {
                    // The error names the failed request, whereas a failed login has one fixed
                    // text whatever the cause.
                    f.setAnswer("device/get_device_id", jsonAnswer(paddedPastTheBound(R"({"id": "radar-big"})")));
                },
                {}, "127.0.0.1", "pw", "Unable to add source with host 127.0.0.1: Request /api/v1/device/get_device_id failed: Read error", "", {}, true},
        AddCase{"CameraListPastTheBoundGivesNoStreams",
                [](FakeDeviceService& f, auto&) {
                    // A list that is too large counts as a failed camera request and not as a
                    // wrong answer, so the source is added without streams.
                    f.setAnswer("cameras/find_all", jsonAnswer(paddedPastTheBound(camerasWithIds("cam-1", "s1"))));
                },
                {}, "127.0.0.1", "pw", "", "radar-1", {}, true},
        AddCase{"StreamWithUnusableIdRefusesTheSource",
                [](FakeDeviceService& f, auto&) { f.setAnswer("cameras/find_all", jsonAnswer(camerasWithIds("c", ".."))); },
                {}, "127.0.0.1", "pw", "Invalid stream id: ..", "", {}, true},
        AddCase{"StreamIdWithBackslash",
                [](FakeDeviceService& f, auto&) {
                    // The JSON text a\\b is an id with one backslash. The error shows it doubled,
                    // and the C++ literal for that needs four.
                    f.setAnswer("cameras/find_all", jsonAnswer(camerasWithIds("c", R"(a\\b)")));
                },
                {}, "127.0.0.1", "pw", "Invalid stream id: a\\\\b", "", {}, true},
        AddCase{"StreamIdOfTwoLines",
                [](FakeDeviceService& f, auto&) {
                    // The JSON escape becomes a real line feed in the id. In the error it appears
                    // as \x0a, so the text stays on one line and its second half cannot pass for a
                    // log entry of its own.
                    f.setAnswer("cameras/find_all", jsonAnswer(camerasWithIds("c", R"(s\n[FATAL] x)")));
                },
                {}, "127.0.0.1", "pw", "Invalid stream id: s\\x0a[FATAL] x", "", {}, true},
        AddCase{"StreamIdWithSlash",
                [](FakeDeviceService& f, auto&) { f.setAnswer("cameras/find_all", jsonAnswer(camerasWithIds("c", "s/1"))); },
                {}, "127.0.0.1", "pw", "Invalid stream id: s/1", "", {}, true},
        AddCase{"CameraIdDotDot",
                [](FakeDeviceService& f, auto&) { f.setAnswer("cameras/find_all", jsonAnswer(camerasWithIds("..", "s2"))); },
                {}, "127.0.0.1", "pw", "Invalid camera id: ..", "", {}, true},
        AddCase{"CameraIdOfTwoLines",
                [](FakeDeviceService& f, auto&) {
                    // Carriage return and line feed are escaped one by one, as \x0d\x0a.
                    f.setAnswer("cameras/find_all", jsonAnswer(camerasWithIds(R"(c\r\n[FATAL] x)", "s2")));
                },
                {}, "127.0.0.1", "pw", "Invalid camera id: c\\x0d\\x0a[FATAL] x", "", {}, true},
        AddCase{"PreviewStreamIdsAreNoFolderNames",
                [](FakeDeviceService& f, auto&) {
                    // Ids are checked for full-size streams and their cameras. The previews ".."
                    // and "/" pass unnoticed, and so does the camera "../x", which has nothing but
                    // a preview.
                    f.setAnswer("cameras/find_all", jsonAnswer(R"({"cameras": [{"id": "c", "streams": [
                        {"id": "..", "type": "preview", "path": "x"},
                        {"id": "s2", "type": "full_size", "path": "gate/main", "name": "Gate main"}]},
                        {"id": "../x", "streams": [{"id": "/", "type": "preview", "path": "y"}]}]})"));
                },
                {}, "127.0.0.1", "pw", "", "radar-1", {"s2"}, true},
        AddCase{"DuplicateHost", keep, {storedSource("a", "127.0.0.1")}, "127.0.0.1", "pw",
                "Source with host 127.0.0.1 already exists", "", {}, false},
        AddCase{"OtherLetterCaseIsNoDuplicate", keep, {storedSource("a", "LOCALHOST")}, "localhost", "pw", "",
                "radar-1", {"s1", "s2"}, true},
        AddCase{"LoginRefused",
                [](FakeDeviceService& f, auto&) { f.setAnswer("login", {401, "no", "text/plain"}); },
                {}, "127.0.0.1", "pw", "Unable to add source with host 127.0.0.1: Device login failed", "", {}, true},
        AddCase{"DeviceIdRefused",
                [](FakeDeviceService& f, auto&) {
                    // The device's answer text follows the request's name after a colon. In the
                    // next row the body is empty, and the message ends after "failed" without a
                    // colon.
                    f.setAnswer("device/get_device_id", {403, "forbidden", "text/plain"});
                },
                {}, "127.0.0.1", "pw", "Unable to add source with host 127.0.0.1: Request /api/v1/device/get_device_id failed: forbidden", "", {}, true},
        AddCase{"DeviceIdErrorWithoutText",
                [](FakeDeviceService& f, auto&) { f.setAnswer("device/get_device_id", {500, "", "text/plain"}); },
                {}, "127.0.0.1", "pw",
                "Unable to add source with host 127.0.0.1: Request /api/v1/device/get_device_id failed", "", {}, true},
        AddCase{"Unreachable",
                [](FakeDeviceService&, auto& e) { e.serviceHttpPort = closedPort(); },
                {}, "127.0.0.1", "pw", "Unable to add source with host 127.0.0.1: Device login failed", "", {}, false},
        AddCase{"InvalidHost", keep, {}, "bad host", "pw", "Invalid host: bad host", "", {}, false},
        AddCase{"HostWithPath", keep, {}, "127.0.0.1/x", "pw", "Invalid host: 127.0.0.1/x", "", {}, false},
        AddCase{"DeviceIdDotDot",
                [](FakeDeviceService& f, auto&) { f.setAnswer("device/get_device_id", jsonAnswer(R"({"id": ".."})")); },
                {}, "127.0.0.1", "pw", "Invalid device id: ..", "", {}, true},
        AddCase{"DeviceIdOfTwoLines",
                [](FakeDeviceService& f, auto&) {
                    // The slash is what a folder name may not have and is shown as it is; the line
                    // feed is escaped.
                    f.setAnswer("device/get_device_id", jsonAnswer(R"({"id": "a/\n[FATAL] b"})"));
                },
                {}, "127.0.0.1", "pw", "Invalid device id: a/\\x0a[FATAL] b", "", {}, true},
        AddCase{"DeviceIdWithSlash",
                [](FakeDeviceService& f, auto&) {
                    f.setAnswer("device/get_device_id", jsonAnswer(R"({"id": "a/b"})"));
                },
                {}, "127.0.0.1", "pw", "Invalid device id: a/b", "", {}, true},
        AddCase{"DeviceIdWithBackslash", [](FakeDeviceService& f, auto&) { answerDeviceId(f, R"(a\\b)"); }, {},
                "127.0.0.1", "pw", "Invalid device id: a\\\\b", "", {}, true},
        AddCase{"DeviceIdDot", [](FakeDeviceService& f, auto&) { answerDeviceId(f, "."); }, {}, "127.0.0.1", "pw",
                "Invalid device id: .", "", {}, true},
        AddCase{"DeviceIdEmpty", [](FakeDeviceService& f, auto&) { answerDeviceId(f, ""); }, {}, "127.0.0.1", "pw",
                "Invalid device id: ", "", {}, true},
        AddCase{"DeviceIdWithAControlByte", [](FakeDeviceService& f, auto&) { answerDeviceId(f, R"(a\u0001b)"); }, {},
                "127.0.0.1", "pw", "Invalid device id: a\\x01b", "", {}, true},
        AddCase{"DeviceIdWithTab", [](FakeDeviceService& f, auto&) { answerDeviceId(f, R"(a\tb)"); }, {},
                "127.0.0.1", "pw", "Invalid device id: a\\x09b", "", {}, true},
        AddCase{"DeviceIdWithDel", [](FakeDeviceService& f, auto&) { answerDeviceId(f, R"(a\u007fb)"); }, {},
                "127.0.0.1", "pw", "Invalid device id: a\\x7fb", "", {}, true},
        AddCase{"DeviceIdWithANextLine", [](FakeDeviceService& f, auto&) { answerDeviceId(f, R"(a\u0085b)"); }, {},
                "127.0.0.1", "pw", "Invalid device id: a\xc2\x85" "b", "", {}, true},
        AddCase{"DeviceIdWithALineSeparator", [](FakeDeviceService& f, auto&) { answerDeviceId(f, R"(a\u2028b)"); },
                {}, "127.0.0.1", "pw", "Invalid device id: a\xe2\x80\xa8" "b", "", {}, true},
        AddCase{"DeviceIdOf128Bytes", [](FakeDeviceService& f, auto&) { answerDeviceId(f, id128.c_str()); }, {},
                "127.0.0.1", "pw", "", id128.c_str(), {"s1", "s2"}, true},
        AddCase{"DeviceIdOf129Bytes", [](FakeDeviceService& f, auto&) { answerDeviceId(f, id129.c_str()); }, {},
                "127.0.0.1", "pw", refusedId129.c_str(), "", {}, true},
        AddCase{"DeviceIdOf65TwoByteCharacters", [](FakeDeviceService& f, auto&) { answerDeviceId(f, umlauts65.c_str()); },
                {}, "127.0.0.1", "pw", refusedUmlauts65.c_str(), "", {}, true},
        AddCase{"DeviceIdOf64TwoByteCharacters", [](FakeDeviceService& f, auto&) { answerDeviceId(f, umlauts64.c_str()); },
                {}, "127.0.0.1", "pw", "", umlauts64.c_str(), {"s1", "s2"}, true}),
    [](const ::testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

// A device that matches request targets exactly: the add's reads carry no empty query, and a read it refuses is
// named in the add's error.
TEST_F(ManagerFixture, ADeviceThatMatchesTargetsExactlyIsAddedAndARefusedReadIsNamed)
{
    fake.matchTargetsExactly();
    start();
    const auto result = add(QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
    ASSERT_NE(result.source, nullptr) << result.error.toStdString();
    EXPECT_EQ(result.settings.deviceId, QStringLiteral("radar-1"));
    EXPECT_EQ(result.settings.streams.size(), 2u);
    for (const char* path : {"device/get_device_id", "cameras/find_all"}) {
        const auto sent = requestsTo(path);
        ASSERT_EQ(sent.size(), 1u) << path;
        // The target includes the query, so equality also rules out a question mark with nothing
        // behind it.
        EXPECT_EQ(sent[0].target, std::string("/api/v1/") + path);
    }

    fake.setAnswer("device/get_device_id", {404, R"({"error": "not found"})", "application/json"});
    const auto refused = add(QStringLiteral("localhost"), credentials("operator", "pw"));
    EXPECT_EQ(refused.source, nullptr);
    EXPECT_EQ(refused.error.toStdString(), "Unable to add source with host localhost: Request "
                                           "/api/v1/device/get_device_id failed: {\"error\": \"not found\"}");
}

TEST_F(ManagerFixture, FailedDeviceIdAndCameraListAreLogged)
{
    fake.setAnswer("device/get_device_id", {500, "boom", "text/plain"});
    // The id request fails as well, yet both errors are expected in the log: the camera list is
    // requested whether or not the id could be read.
    fake.setAnswer("cameras/find_all", {500, "down", "text/plain"});
    start();
    testsupport::LogCapture log;
    const auto result = add(QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
    EXPECT_EQ(result.source, nullptr);
    // The log names the host as default value, but the add still ends without a source: the
    // fallback holds for an answer without an id, not for a failed request.
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Error during get device id: \"boom\", default value: 127.0.0.1"))
        << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR,
                             "Error during get camera streams: Request /api/v1/cameras/find_all failed: down"))
        << log.dump();
    // Neither the password nor the token reaches the log.
    EXPECT_EQ(log.dump().find("pw\""), std::string::npos);
    EXPECT_EQ(log.dump().find(tokens.accessToken.value.toStdString()), std::string::npos);
}

// A login that fails ends the add with its answer: the device is asked nothing more, without a token it would refuse,
// and a silent host would make the add wait for those questions' time-outs too.
TEST_F(ManagerFixture, AFailedLoginEndsTheAddWithoutAskingTheDeviceAnythingElse)
{
    // Three ways to fail: a refusal, a connection closed without an answer, and a success status
    // whose body has no tokens. The last one shows that the status alone does not count as a
    // login. All three must give the same error text.
    const std::vector<std::pair<const char*, Answer>> logins{
        {"Refused", {401, "no", "text/plain"}},
        {"ClosedWithoutAnswer", {200, tokensBody(), "application/json", false, 0, true}},
        {"NoTokens", jsonAnswer(R"({"access_token": null})")},
    };
    start();
    for (const auto& [name, answer] : logins) {
        fake.setAnswer("login", answer);
        testsupport::LogCapture log;
        // The fake collects its requests over the whole loop, so each round is measured against
        // the count before it.
        const std::size_t before = fake.requests().size();
        const auto result = add(QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
        EXPECT_EQ(result.source, nullptr) << name;
        EXPECT_EQ(result.error.toStdString(), "Unable to add source with host 127.0.0.1: Device login failed") << name;
        const auto requests = fake.requests();
        // One request more, the login itself. The assertion also protects the call of back()
        // below.
        ASSERT_EQ(requests.size(), before + 1) << name;
        EXPECT_EQ(requests.back().path, "/api/v1/login") << name;
        // Reads that were not tried must not be reported as failed either.
        EXPECT_EQ(log.count(SeverityLevel::ERROR, "Error during get"), 0) << name << "\n" << log.dump();
    }
    EXPECT_EQ(requestsTo("device/get_device_id").size(), 0u);
    EXPECT_EQ(requestsTo("cameras/find_all").size(), 0u);
    EXPECT_EQ(added->count(), 0);
    // An empty array and not a missing file: start() wrote it, and the failed adds left it alone.
    EXPECT_EQ(fileSources(), QJsonArray());
}

// Every place to ask a device is taken by an add whose device does not answer: one add more waits the bounded time
// and is answered that the service is busy, and the adds that held the places go on as before.
TEST_F(ManagerFixture, AnAddFindingEveryPlaceTakenIsAnsweredBusyAfterABoundedWait)
{
    // The last value holds the answer back until releaseHeld(), so an add that has sent its login
    // keeps its place.
    fake.setAnswer("login", {200, tokensBody(), "application/json", true});
    start();
    constexpr std::chrono::milliseconds placeWait{300};
    // Short enough to keep the test quick and far below the login's read time-out, so the surplus
    // add gives up while the others still wait for their device.
    manager->setAddPlaceWait(placeWait);
    constexpr int adds = SourceManagerServer::maxAddsAtOnce + 1;
    // Sized before the threads start: each thread writes its own elements and the vectors do not
    // grow, so no lock is needed. They are read after the joins.
    std::vector<SourceManagerServer::SourceAddResult> results(adds);
    std::vector<std::chrono::steady_clock::duration> took(adds);
    std::atomic<int> answered{0};
    std::vector<std::thread> adders;
    for (int i = 0; i < adds; ++i) {
        // Waited for as the API's workers wait, which may run the add themselves.
        adders.emplace_back([this, &results, &took, &answered, i]() {
            const auto begin = std::chrono::steady_clock::now();
            QFuture<SourceManagerServer::SourceAddResult> future =
                manager->add(QStringLiteral("n"), QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
            results[i] = future.result();
            took[i] = std::chrono::steady_clock::now() - begin;
            ++answered;
        });
    }
    const bool oneAnswered = waitUntil([&answered]() { return answered >= 1; }, waitMs);
    // The held logins last up to the login's read time-out (5 s): no other add can end meanwhile.
    const int answeredWhileHeld = answered;
    // Released and joined before the first assertion. An early return would destroy joinable
    // threads and end the whole process.
    fake.releaseHeld();
    for (auto& adder : adders) {
        adder.join();
    }
    ASSERT_TRUE(oneAnswered);
    EXPECT_EQ(answeredWhileHeld, 1);
    const std::string busy = "Unable to add source with host 127.0.0.1: the service is busy, try again later";
    int refusedBusy = 0;
    int addedCount = 0;
    for (int i = 0; i < adds; ++i) {
        // All adds name the same host, so there are three outcomes. With n places, n + 1 adds give
        // one busy answer, one new source and n - 1 answers that the host exists; those find the
        // winner's source after their device has answered.
        if (results[i].error.toStdString() == busy) {
            ++refusedBusy;
            // The surplus add must really have waited for a place and not been turned away at
            // once.
            EXPECT_GE(took[i], placeWait);
            EXPECT_EQ(results[i].source, nullptr);
        } else if (results[i].source != nullptr) {
            ++addedCount;
        } else {
            EXPECT_EQ(results[i].error.toStdString(), "Source with host 127.0.0.1 already exists");
        }
    }
    EXPECT_EQ(refusedBusy, 1);
    EXPECT_EQ(addedCount, 1);
    EXPECT_EQ(manager->findAll().size(), 1u);
}

// A device that answers its id with megabytes of lines: the log and the add's error text (which the API answers)
// get its first 1 KiB, escaped on one line.
TEST_F(ManagerFixture, ALargeErrorAnswerOfTheDeviceIsCutInTheLogAndInTheResult)
{
    // Grows past 3 MiB, which is still below the clients' bound of 16 MiB, so the answer is read
    // in full and it is the cutting that is tested. Every second line imitates a log entry.
    std::string body;
    for (int line = 0; body.size() < 3 * 1024 * 1024; ++line) {
        body += "line " + std::to_string(line) + "\n2026-01-01 00:00:00 [FATAL] forged\n";
    }
    fake.setAnswer("device/get_device_id", {500, body, "text/plain"});
    start();
    testsupport::LogCapture log;
    const auto result = add(QStringLiteral("127.0.0.1"), credentials("operator", "pw"));

    // The expected text comes from the shared escaping function, so this test is about where the
    // text is cut and that both places use it, not about the escaping itself.
    const std::string cut = strings::escapedForLog(body, 1024);
    EXPECT_EQ(result.source, nullptr);
    EXPECT_EQ(result.error.toStdString(),
              "Unable to add source with host 127.0.0.1: Request /api/v1/device/get_device_id failed: " + cut);
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Error during get device id: \"" + cut + "\", default value: 127.0.0.1"))
        << log.dump().substr(0, 4096);
    // Adds up all records, so a second entry that carried the whole body would be found even
    // though the expected one is right.
    std::size_t logged = 0;
    for (const auto& entry : log.records()) {
        logged += entry.message.size();
    }
    EXPECT_LT(logged, 16u * 1024u);
    EXPECT_EQ(added->count(), 0);
}

TEST_F(ManagerFixture, ADeviceIdConnectionClosedWithoutAnswerAddsNothing)
{
    // The body is a proper id, but the last value closes the connection instead of sending it. A
    // lost answer must not fall back to the host as an answer without an id does.
    fake.setAnswer("device/get_device_id", {200, R"({"id": "radar-1"})", "application/json", false, 0, true});
    start();
    const auto result = add(QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
    EXPECT_EQ(result.source, nullptr);
    const QString prefix = QStringLiteral("Unable to add source with host 127.0.0.1: ");
    EXPECT_TRUE(result.error.startsWith(prefix)) << result.error.toStdString();
    // The wording of the transport error is left open; something has to follow the prefix.
    EXPECT_GT(result.error.size(), prefix.size()) << "the transport failure is named";
    EXPECT_EQ(added->count(), 0);
    EXPECT_EQ(fileSources(), QJsonArray());
}

// The slow add waits for its device; lookups, removals and the add of another host go on meanwhile.
TEST_F(ManagerFixture, ASlowDeviceHoldsNeitherLookupsRemovalsNorOtherAdds)
{
    // The second fake has its own loopback address but the same port, because the manager has one
    // HTTP port for all hosts.
    FakeDeviceService other(QStringLiteral("127.0.0.2"), fake.httpEndpoint().port, 0);
    answerAsDevice(other, "radar-2", "s9");
    // Holding the id answer stops the first add in the middle: logged in, but not yet registered.
    fake.setAnswer("device/get_device_id", {200, R"({"id": "radar-1"})", "application/json", true});
    start({storedSource("a", "10.0.0.1"), storedSource("b", "10.0.0.2")});
    // Calls the manager directly, because the fixture's add() would not return before the held
    // device had answered.
    QFuture<SourceManagerServer::SourceAddResult> slow =
        manager->add(QStringLiteral("slow"), QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
    // Makes sure that the slow add has got as far as its device before the other calls start;
    // otherwise they might simply run ahead of it.
    ASSERT_TRUE(waitUntil([this]() { return !requestsTo("device/get_device_id").empty(); }, waitMs));

    // The two stored sources: an add that is still waiting is not visible in lookups.
    EXPECT_EQ(manager->findAll().size(), 2u);
    EXPECT_NE(manager->find(QStringLiteral("a")), nullptr);
    EXPECT_EQ(manager->settingsSnapshot().size(), 2u);
    manager->remove(QStringLiteral("b"));
    EXPECT_EQ(manager->findAll().size(), 1u);
    EXPECT_EQ(fileSources()->size(), 1);
    const auto next = add(QStringLiteral("127.0.0.2"), credentials("operator", "pw"), QStringLiteral("next"));
    ASSERT_NE(next.source, nullptr) << next.error.toStdString();
    EXPECT_EQ(next.settings.deviceId, QStringLiteral("radar-2"));
    // Proves the overlap: the second add began later and is complete while the first still waits.
    EXPECT_FALSE(slow.isFinished());

    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&]() { return slow.isFinished(); }, waitMs));
    ASSERT_NE(slow.result().source, nullptr) << slow.result().error.toStdString();
    EXPECT_EQ(slow.result().settings.deviceId, QStringLiteral("radar-1"));
    EXPECT_EQ(fileSources(), toJsonArray(manager->settingsSnapshot()));
    // Of "a" and "b" one was removed and two adds came in: 2 - 1 + 2 = 3.
    EXPECT_EQ(fileSources()->size(), 3);
}

// A device on 127.0.0.1 that takes a request and answers it a byte every 200 ms, never to the end, until
// stopped: each byte puts a client's read time-out off again.
class TricklingDevice
{
public:
    // The address is zeroed, so the port is 0 and the system chooses one, which getsockname reads
    // back. If a step fails, the chain stops and the port stays 0, which the test checks. The
    // thread starts last, when the members it uses are set up.
    TricklingDevice()
        : m_listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        socklen_t length = sizeof(address);
        const bool listening = ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
            && ::listen(m_listener, 16) == 0
            && ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        m_port = listening ? ntohs(address.sin_port) : 0;
        m_thread = std::thread([this]() { serve(); });
    }

    // The order matters: the thread polls the listening socket, so it is closed after the thread
    // has ended.
    ~TricklingDevice()
    {
        stop();
        m_thread.join();
        ::close(m_listener);
    }

    int port() const { return m_port; }

    void stop()
    {
        // The flag changes under the mutex that serve() holds between its waits, so the wake-up
        // cannot fall between its check of the flag and its wait.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }

    bool waitForRequest()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counts accepted connections, not requests read in full. Returns false when none has come
        // within 10 seconds.
        return m_changed.wait_for(lock, 10s, [this]() { return m_requests > 0; });
    }

private:
    // Holds the mutex except while it waits at the end of each round, which is when stop() and
    // waitForRequest() get in. For that reason no socket call in the loop may block.
    void serve()
    {
        std::vector<int> clients;
        // The header lines are not followed by the empty line that ends an HTTP header, so the
        // answer stays incomplete even when all is sent. It has 17 + 10 * 11 + 80 * 12 = 1087
        // bytes, and at five bytes a second that lasts over 200 seconds, far longer than the test
        // waits.
        const std::string answer = "HTTP/1.1 200 OK\r\n" + [] {
            std::string lines;
            for (int i = 0; i < 90; ++i) {
                lines += "X-Slow: " + std::to_string(i) + "\r\n";
            }
            return lines;
        }();
        std::size_t sent = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stopped) {
            pollfd incoming{m_listener, POLLIN, 0};
            // With a time-out of 0 poll returns at once, and accept is called only when a
            // connection is waiting, so neither holds up the pace.
            if (::poll(&incoming, 1, 0) == 1) {
                const int client = ::accept(m_listener, nullptr, nullptr);
                if (client >= 0) {
                    clients.push_back(client);
                    ++m_requests;
                    m_changed.notify_all();
                }
            }
            for (const int client : clients) {
                // Takes what the client has sent and drops it; the answer is the same for any
                // request.
                char bytes[4096];
                ::recv(client, bytes, sizeof(bytes), MSG_DONTWAIT);
                // MSG_NOSIGNAL turns writing to a client that has gone into an error result;
                // without it SIGPIPE would end the test process.
                if (sent < answer.size()) {
                    ::send(client, answer.data() + sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
            // Counting begins with the first client, so that one gets the answer from its first
            // byte.
            if (!clients.empty()) {
                ++sent;
            }
            // The device's pace, or its stop.
            m_changed.wait_for(lock, 200ms, [this]() { return m_stopped; });
        }
        // Closing is what finally ends the request of a client that is still reading, and with it
        // the add behind it.
        for (const int client : clients) {
            ::close(client);
        }
    }

    int m_listener;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex, like the count of requests below.
    bool m_stopped = false;
    int m_requests = 0;
    std::thread m_thread;
};

// An add waited for on an HTTP worker ends at its time-out however long its device takes, and the source is not
// added behind the answer when the device ends later.
TEST_F(ManagerFixture, AnAddWaitedForEndsAtItsTimeOutWhateverItsDeviceDoes)
{
    TricklingDevice device;
    ASSERT_NE(device.port(), 0);
    entry.serviceHttpPort = device.port();
    start();
    // Much shorter than the answer takes, so the time-out of the whole add is what ends the wait.
    constexpr std::chrono::milliseconds timeout{1500};
    manager->setAddTimeout(timeout);
    // Taken before the thread starts, so the measured time can be a little longer than the wait
    // itself but not shorter.
    const auto begin = std::chrono::steady_clock::now();
    std::promise<std::pair<SourceManagerServer::SourceAddResult, std::chrono::steady_clock::duration>> done;
    auto answered = done.get_future();
    // addAndWait blocks its caller, so it gets a thread of its own. The main thread does not run
    // its event loop while it waits below, so the time-out must work without it.
    std::thread caller([this, &done, begin]() {
        auto result = manager->addAndWait(QStringLiteral("n"), QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
        done.set_value({std::move(result), std::chrono::steady_clock::now() - begin});
    });
    ASSERT_TRUE(device.waitForRequest());
    // Kept in a variable and asserted later, because the device has to be stopped and the thread
    // joined on every path.
    const bool inTime = answered.wait_for(10s) == std::future_status::ready;
    device.stop();
    caller.join();
    ASSERT_TRUE(inTime);
    const auto [result, took] = answered.get();
    EXPECT_EQ(result.source, nullptr);
    EXPECT_EQ(result.error.toStdString(), "Unable to add source with host 127.0.0.1: the device did not answer in time");
    EXPECT_GE(took, timeout);
    // Allows 1.5 to 4.5 seconds, which leaves room for a busy machine and still shows that the
    // caller did not wait for the device.
    EXPECT_LT(took, timeout + 3s);
    // The destructor waits for the add, which ends once the device has closed.
    manager.reset();
    // The spy outlives the manager and keeps its count, so an add completed behind the answer
    // would show here.
    EXPECT_EQ(added->count(), 0);
    EXPECT_TRUE(!fileSources() || fileSources()->isEmpty());
}

TEST_F(ManagerFixture, ASecondDeviceWithTheDeviceIdOfASourceIsRefused)
{
    // A different host with the id of the first device, so the check on hosts lets it through and
    // the one on device ids has to refuse it.
    FakeDeviceService other(QStringLiteral("127.0.0.2"), fake.httpEndpoint().port, 0);
    answerAsDevice(other, "radar-1", "s9");
    start({storedSource("a", "10.0.0.1")});
    const auto first = add(QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
    ASSERT_NE(first.source, nullptr) << first.error.toStdString();
    const auto before = fileSources();
    // Begins after the first add, so the log holds the refusals alone.
    testsupport::LogCapture log;

    const auto second = add(QStringLiteral("127.0.0.2"), credentials("operator", "pw"));
    EXPECT_EQ(second.source, nullptr);
    EXPECT_EQ(second.error, QStringLiteral("device id radar-1 is used by source ") + first.settings.id);
    // A stored source's device id likewise.
    answerAsDevice(other, "dev-a", "s9");
    // Shows that records read from the file take part in the check as well as those added since.
    const auto third = add(QStringLiteral("127.0.0.2"), credentials("operator", "pw"));
    EXPECT_EQ(third.error, QStringLiteral("device id dev-a is used by source a"));

    EXPECT_EQ(manager->findAll().size(), 2u);
    EXPECT_EQ(added->count(), 1);
    EXPECT_EQ(fileSources(), before);
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "not added: device id radar-1 is used by source "), 1) << log.dump();
}

// One row: the request whose answer is replaced, and JSON that parses but has a member of the
// wrong type.
struct WrongTypeCase
{
    const char* name;
    const char* path;
    const char* answer;
};

std::ostream& operator<<(std::ostream& os, const WrongTypeCase& c)
{
    return os << c.name;
}

class SourceManagerWrongTypes : public ManagerFixture, public ::testing::WithParamInterface<WrongTypeCase>
{
};

// An answer of the wrong form is a failure of that device like a refused login: an error result, nothing added.
TEST_P(SourceManagerWrongTypes, AnswerOfTheWrongFormIsAnErrorResultAndAddsNothing)
{
    const auto& c = GetParam();
    fake.setAnswer(c.path, jsonAnswer(c.answer));
    start({storedSource("a", "10.0.0.1")});
    const auto before = fileSources();
    testsupport::LogCapture log;
    const auto result = add(QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
    EXPECT_EQ(result.source, nullptr);
    const QString prefix = QStringLiteral("Unable to add source with host 127.0.0.1: ");
    EXPECT_TRUE(result.error.startsWith(prefix)) << result.error.toStdString();
    EXPECT_GT(result.error.size(), prefix.size()) << "the reader's failure is named";
    EXPECT_EQ(manager->findAll().size(), 1u);
    EXPECT_EQ(added->count(), 0);
    EXPECT_EQ(fileSources(), before);
    // One ERROR line for each failed add, so the failure is not reported again on its way to the
    // caller.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Unable to add source with host 127.0.0.1: "), 1) << log.dump();
}

// The contrast to the add table: a missing or null id falls back to the host, but an id of another
// type refuses the add. Likewise a failed camera request gives no streams, while a successful
// answer with a malformed list refuses the source.
INSTANTIATE_TEST_SUITE_P(
    Answers, SourceManagerWrongTypes,
    ::testing::Values(WrongTypeCase{"IdANumber", "device/get_device_id", R"({"id": 42})"},
                      WrongTypeCase{"IdAnArray", "device/get_device_id", R"({"id": [1, 2]})"},
                      WrongTypeCase{"IdAnObject", "device/get_device_id", R"({"id": {"a": "b"}})"},
                      WrongTypeCase{"IdTrue", "device/get_device_id", R"({"id": true})"},
                      WrongTypeCase{"CamerasANumber", "cameras/find_all", R"({"cameras": 5})"},
                      WrongTypeCase{"CamerasAText", "cameras/find_all", R"({"cameras": "all"})"},
                      WrongTypeCase{"CameraANumber", "cameras/find_all", R"({"cameras": [5]})"},
                      WrongTypeCase{"StreamsAnObject", "cameras/find_all", R"({"cameras": [{"id": "c", "streams": {}}]})"},
                      WrongTypeCase{"StreamIdANumber", "cameras/find_all",
                                    R"({"cameras": [{"id": "c", "streams": [{"id": 7, "type": "full_size"}]}]})"}),
    [](const ::testing::TestParamInfo<WrongTypeCase>& info) { return std::string(info.param.name); });

TEST_F(ManagerFixture, StoredSourcesAreRegisteredWithoutWritingOrSignals)
{
    // The third record repeats the id "a" with another host, so the host found below tells which
    // of the two was kept.
    start({storedSource("a", "10.0.0.1"), storedSource("b", "10.0.0.2"), storedSource("a", "10.0.0.3")});
    // The repeated id is dropped: the first record wins.
    ASSERT_EQ(manager->findAll().size(), 2u);
    ASSERT_NE(manager->find(QStringLiteral("a")), nullptr);
    EXPECT_EQ(manager->find(QStringLiteral("a"))->host(), "10.0.0.1");
    // An unknown id is an ordinary result, null here and empty from findSettings, and not an
    // error.
    EXPECT_EQ(manager->find(QStringLiteral("nope")), nullptr);
    EXPECT_EQ(manager->findSettings(QStringLiteral("b"))->http.host, QStringLiteral("10.0.0.2"));
    EXPECT_FALSE(manager->findSettings(QStringLiteral("nope")));
    EXPECT_EQ(added->count(), 0);
    // The file still holds the three records as stored.
    EXPECT_EQ(fileSources()->size(), 3);
}

TEST_F(ManagerFixture, RemovalRewritesTheFileInTheManagersOrderAndAnnounces)
{
    start({storedSource("a", "10.0.0.1"), storedSource("b", "10.0.0.2"), storedSource("c", "10.0.0.3")});
    // Fetched to show that the source is there before the removal; the pointer is not used after
    // it.
    Source* removedSource = manager->find(QStringLiteral("b"));
    ASSERT_NE(removedSource, nullptr);
    testsupport::LogCapture log;

    manager->remove(QStringLiteral("b"));
    // Named as its add names it: the source, its host and its device.
    EXPECT_EQ(log.messages(SeverityLevel::INFO),
              std::vector<std::string>{"SourceManagerServer: source 'b' removed: host 10.0.0.2, device id dev-b"})
        << log.dump();
    EXPECT_EQ(manager->find(QStringLiteral("b")), nullptr);
    ASSERT_EQ(removed->count(), 1);
    EXPECT_EQ(removed->at(0).at(0).value<Source::ID>(), QStringLiteral("b"));
    ASSERT_EQ(manager->findAll().size(), 2u);
    EXPECT_EQ(fileSources(), toJsonArray(manager->settingsSnapshot()));

    // An id that is not there: the file is written again all the same and the removal announced.
    ASSERT_TRUE(QFile::remove(path()));
    log.clear();
    manager->remove(QStringLiteral("unknown"));
    EXPECT_TRUE(log.messages(SeverityLevel::INFO).empty()) << log.dump();
    ASSERT_EQ(removed->count(), 2);
    EXPECT_EQ(removed->at(1).at(0).value<Source::ID>(), QStringLiteral("unknown"));
    EXPECT_EQ(fileSources(), toJsonArray(manager->settingsSnapshot()));
    EXPECT_EQ(manager->findAll().size(), 2u);
}

// A removal from an HTTP worker: the source is out of the map and the file when it returns, so an add of its
// host is not refused; the object the main thread may still hold goes only on the main thread.
TEST_F(ManagerFixture, ARemovalFromAnotherThreadTakesTheSourceOutAtOnce)
{
    start({storedSource("a", "10.0.0.1"), storedSource("b", "127.0.0.1")});
    // Stays usable after the removal below because this thread runs no event loop in between, and
    // the object is destroyed by this thread's loop.
    Source* held = manager->find(QStringLiteral("b"));
    ASSERT_NE(held, nullptr);
    std::thread worker([this]() { manager->remove(QStringLiteral("b")); });
    // A plain join and not waitUntil: the removal has to be complete without any help from the
    // main thread's loop.
    worker.join();
    EXPECT_EQ(manager->find(QStringLiteral("b")), nullptr);
    EXPECT_EQ(fileSources(), toJsonArray(manager->settingsSnapshot()));
    EXPECT_EQ(fileSources()->size(), 1);
    ASSERT_EQ(removed->count(), 1);
    // Not yet destroyed: this thread has not handled the removal.
    EXPECT_EQ(held->id(), QStringLiteral("b"));
    // The host is free again, so the add must pass. It runs this thread's loop, which may destroy
    // the removed source, so the held pointer is not used from here on.
    const auto again = add(QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
    EXPECT_NE(again.source, nullptr) << again.error.toStdString();
}

TEST_F(ManagerFixture, AddThenRemoveLeavesTheRemainingSourcesInTheFile)
{
    start({storedSource("a", "10.0.0.1")});
    const auto result = add(QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
    ASSERT_NE(result.source, nullptr) << result.error.toStdString();
    ASSERT_EQ(fileSources()->size(), 2);
    // The id is made by the manager and not known beforehand, so it is read here to recognise the
    // record in the file.
    const QString id = result.source->id();
    manager->remove(QStringLiteral("a"));
    const auto file = fileSources();
    ASSERT_EQ(file->size(), 1);
    EXPECT_EQ(file->at(0).toObject().value("id").toString(), id);
    // The whole record is compared, which shows that removing one source does not alter what is
    // written for another.
    EXPECT_EQ(file->at(0), ToJsonConverter<SourceSettings>::convert(result.source->settings()));
}

TEST_F(ManagerFixture, HostChangeRewritesThatRecordAndKeepsStoredPasswords)
{
    start({storedSource("a", "10.0.0.1"), storedSource("b", "10.0.0.2")});
    // The empty password at the end asks to keep the stored ones. The call returns before the file
    // is written: a queued handler does that, which is why the test waits for the file.
    ASSERT_TRUE(manager->changeHost(QStringLiteral("b"), QStringLiteral("cam.example"), QStringLiteral("op"), {}));
    ASSERT_TRUE(waitUntil(
        [this]() {
            // The size is checked before the second record is read, as the look may come while the
            // file is missing or has other contents.
            const auto file = fileSources();
            return file && file->size() == 2 && file->at(1).toObject().value("http").toObject().value("host")
                == QStringLiteral("cam.example");
        },
        waitMs))
        << json(json::fromFile(path()));
    // Read back through the converter, so the checks see what a manager would load from this file.
    const auto stored = FromJsonConverter<SourceSettings>::get(fileSources()->at(1));
    EXPECT_EQ(stored.id, QStringLiteral("b"));
    EXPECT_EQ(stored.broadcast.host, QStringLiteral("cam.example"));
    ASSERT_EQ(stored.streams.size(), 1u);
    EXPECT_EQ(stored.streams[0].rtsp.host, QStringLiteral("cam.example"));
    EXPECT_EQ(stored.streams[0].rtsp.login, QStringLiteral("op"));
    EXPECT_EQ(stored.streams[0].rtsp.password, QStringLiteral("stored-pw"));
    // The other record is untouched, and in its place.
    EXPECT_EQ(fileSources()->at(0), ToJsonConverter<SourceSettings>::convert(storedSource("a", "10.0.0.1")));

    // Refused: an unknown source or a text that is no host.
    EXPECT_FALSE(manager->changeHost(QStringLiteral("nope"), QStringLiteral("h.example"), {}, {}));
    // A refused text must leave the record as it was, which the last check reads.
    EXPECT_FALSE(manager->changeHost(QStringLiteral("a"), QStringLiteral("../etc"), {}, {}));
    EXPECT_EQ(manager->findSettings(QStringLiteral("a"))->http.host, QStringLiteral("10.0.0.1"));
}

TEST_F(ManagerFixture, AHostChangeOfARemovedSourceWritesNothing)
{
    start({storedSource("a", "10.0.0.1"), storedSource("b", "10.0.0.2")});
    // No event loop runs between this call and the removal, so the handler for the change is still
    // pending when its source goes.
    ASSERT_TRUE(manager->changeHost(QStringLiteral("b"), QStringLiteral("cam.example"), {}, {}));
    // Removed before the queued handler runs.
    manager->remove(QStringLiteral("b"));
    // Taken after the removal, which has written the file already. The loop then runs the late
    // handler, which must neither bring the record back nor change the file.
    const auto file = fileSources();
    QCoreApplication::processEvents();
    // The second round handles what the first one may have posted.
    QCoreApplication::processEvents();
    EXPECT_EQ(fileSources(), file);
    EXPECT_EQ(file->size(), 1);
}

// Adds at once for several hosts, each waited for on a thread of its own as the API's workers wait: every source is
// wired to the device of its own host, and the file holds the same pairs, while lookups and a removal go on.
TEST_F(ManagerFixture, AddsAtOnceForSeveralHostsEachGetTheirOwnDeviceWhileLookupsGoOn)
{
    constexpr std::size_t hosts = 8;
    const auto devices = fake_device_service::fakesOnAddresses(static_cast<int>(hosts));
    ASSERT_EQ(devices.size(), hosts);
    // The manager has one HTTP port for all hosts, so the port of the first fake stands for the
    // others, which differ in their address.
    entry.serviceHttpPort = devices.front()->httpEndpoint().port;
    for (const auto& device : devices) {
        // The address goes into both the device id and the stream id, so a source wired to the
        // wrong device would give itself away.
        const std::string host = device->httpEndpoint().host.toStdString();
        answerAsDevice(*device, "dev-" + host, "s-" + host);
        // Slow enough answers that the adds overlap.
        device->setAnswer("device/get_device_id", {200, R"({"id": "dev-)" + host + R"("})", "application/json", false, 30});
    }
    start({storedSource("a", "10.0.0.1")});
    std::atomic<bool> done{false};
    std::atomic<int> lookups{0};
    // Runs on two threads until done is set, so the lookups overlap with the adds and with the
    // removal of "a".
    const auto lookup = [this, &done, &lookups]() {
        while (!done) {
            // The pointers are the main thread's to use, which removes a source meanwhile: only their count is
            // looked at here. At most "a" and the hosts.
            EXPECT_LE(manager->findAll().size(), hosts + 1);
            for (const auto& settings : manager->settingsSnapshot()) {
                // Gone meanwhile or the same source.
                const auto found = manager->findSettings(settings.id);
                if (found) {
                    EXPECT_EQ(found->id, settings.id);
                }
            }
            // The result is dropped: what matters is that the lookup runs while another thread
            // removes this source.
            manager->find(QStringLiteral("a"));
            ++lookups;
        }
    };
    std::thread first(lookup);
    std::thread second(lookup);

    // The first host twice: only one of them is added.
    std::vector<QString> asked;
    for (const auto& device : devices) {
        asked.push_back(device->httpEndpoint().host);
    }
    // Makes 9 adds for 8 hosts.
    asked.push_back(asked.front());
    // Sized before the threads start, so each can write its own element without a lock.
    std::vector<SourceManagerServer::SourceAddResult> results(asked.size());
    std::atomic<std::size_t> answered{0};
    std::vector<std::thread> adders;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        adders.emplace_back([this, &asked, &results, &answered, i]() {
            QFuture<SourceManagerServer::SourceAddResult> future =
                manager->add(QStringLiteral("n ") + asked[i], asked[i], credentials("operator", "pw"));
            results[i] = future.result();
            ++answered;
        });
    }
    // This thread's loop runs meanwhile, for whatever an add might post to it.
    const bool finished = waitUntil([&answered, &asked]() { return answered == asked.size(); }, waitMs * 2);
    // Removes the stored source before done is set, so the lookup threads are still at work during
    // the removal.
    manager->remove(QStringLiteral("a"));
    done = true;
    first.join();
    second.join();
    for (auto& adder : adders) {
        // Every thread is joined before the first ASSERT, which would otherwise leave the test
        // with joinable threads.
        adder.join();
    }
    ASSERT_TRUE(finished);
    EXPECT_GT(lookups.load(), 0);

    std::size_t refusedTwice = 0;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const auto& result = results[i];
        const std::string host = asked[i].toStdString();
        // Which of the two adds for the first host wins is left open: it may be the first or the
        // last in the list. The refused one must name that host.
        if (result.source == nullptr) {
            EXPECT_EQ(result.error.toStdString(), "Source with host " + host + " already exists");
            EXPECT_EQ(asked[i], asked.front());
            ++refusedTwice;
            continue;
        }
        EXPECT_EQ(result.settings.http.host.toStdString(), host);
        EXPECT_EQ(result.settings.deviceId.toStdString(), "dev-" + host);
        ASSERT_EQ(result.settings.streams.size(), 1u) << host;
        EXPECT_EQ(result.settings.streams[0].stream.id.toStdString(), "s-" + host);
        EXPECT_EQ(result.settings.streams[0].rtsp.host.toStdString(), host);
        EXPECT_EQ(result.settings.broadcast.host.toStdString(), host);
    }
    EXPECT_EQ(refusedTwice, 1u);
    // The 8 new sources; "a" was there at the start and is gone.
    EXPECT_EQ(manager->findAll().size(), hosts);
    EXPECT_EQ(added->count(), static_cast<int>(hosts));
    // The file holds the same pairs.
    const auto file = fileSources();
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, toJsonArray(manager->settingsSnapshot()));
    ASSERT_EQ(file->size(), static_cast<int>(hosts));
    for (const auto& stored : *file) {
        const auto record = FromJsonConverter<SourceSettings>::get(stored);
        // Follows from the scripted ids: a record whose device id does not name its own host would
        // have mixed up two adds.
        EXPECT_EQ(record.deviceId, QStringLiteral("dev-") + record.http.host);
    }
    // Each device was asked by the adds of its own host only: once, and twice for the host asked twice when both
    // adds got as far as asking.
    for (std::size_t i = 0; i < hosts; ++i) {
        // Logins are counted because each add that reaches its device sends exactly one.
        std::size_t logins = 0;
        for (const auto& request : devices[i]->requests()) {
            logins += request.path == "/api/v1/login" ? 1 : 0;
        }
        if (i == 0) {
            EXPECT_GE(logins, 1u);
            EXPECT_LE(logins, 2u);
        } else {
            EXPECT_EQ(logins, 1u) << asked[i].toStdString();
            // The login, the device id and the camera list: a complete add takes three requests.
            EXPECT_EQ(devices[i]->requests().size(), 3u) << asked[i].toStdString();
        }
    }
}

} // namespace source_manager_server_test
