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

#include <atomic>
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

const char* const camerasJson = R"({"cameras": [
    {"id": "cam-1", "name": "Gate", "streams": [
        {"id": "s1", "name": "Gate main", "type": "full_size", "path": "gate/main"},
        {"id": "s1p", "name": "Gate small", "type": "preview", "path": "gate/small"}]},
    {"id": "cam-2", "name": "Yard", "streams": [
        {"id": "s2", "name": "Yard main", "type": "full_size", "path": "yard/main"}]}]})";

const char* const previewOnlyJson = R"({"cameras": [
    {"id": "cam-1", "name": "Gate", "streams": [
        {"id": "s1p", "name": "Gate small", "type": "preview", "path": "gate/small"}]}]})";

std::string json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson().toStdString();
}

Answer jsonAnswer(const std::string& body)
{
    return {200, body, "application/json"};
}

std::string basic(const std::string& login, const std::string& password)
{
    return "Basic " + QByteArray::fromStdString(login + ":" + password).toBase64().toStdString();
}

// A port on 127.0.0.1 on which nothing listens.
int closedPort()
{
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

QJsonArray toJsonArray(const std::vector<SourceSettings>& list)
{
    QJsonArray array;
    for (const auto& settings : list) {
        array.append(ToJsonConverter<SourceSettings>::convert(settings));
    }
    return array;
}

// The fake device, the sources file in a folder of its own and the manager over them.
class ManagerFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        fake.setAnswer("login", jsonAnswer(tokensBody()));
        fake.setAnswer("device/get_device_id", jsonAnswer(R"({"id": "radar-1", "model": "SK_620"})"));
        fake.setAnswer("cameras/find_all", jsonAnswer(camerasJson));
        entry.serviceHttpPort = fake.httpEndpoint().port;
        entry.serviceBroadcastPort = broadcastPort;
        entry.videoServerHttpPort = 1;
        entry.rtspPort = rtspPort;
        entry.rtspProtocols = zef::gst::RtspProtocols::Tcp | zef::gst::RtspProtocols::Udp;
    }

    void TearDown() override
    {
        manager.reset();
        storage.reset();
    }

    std::string tokensBody()
    {
        return json(ToJsonConverter<http::AuthTokens>::convert(tokens).toObject());
    }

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
        return future.result();
    }

    std::vector<ReceivedRequest> requestsTo(const std::string& path) const
    {
        std::vector<ReceivedRequest> found;
        for (const auto& request : fake.requests()) {
            if (request.path == "/api/v1/" + path) {
                found.push_back(request);
            }
        }
        return found;
    }

    QTemporaryDir folder;
    FakeDeviceService fake;
    http::AuthTokens tokens{http::Token::generate(1800s), http::Token::generate(3600s)};
    qel::archive::server::SourceEntrySettings entry;
    std::unique_ptr<SourcesSettingsStorage> storage;
    std::unique_ptr<SourceManagerServer> manager;
    std::optional<QSignalSpy> added;
    std::optional<QSignalSpy> removed;
};

SourceCredentials credentials(const char* login, const char* password)
{
    return {{QString::fromLatin1(login), QString::fromLatin1(password)}};
}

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

void keep(FakeDeviceService&, qel::archive::server::SourceEntrySettings&)
{
}

class SourceManagerAdd : public ManagerFixture, public ::testing::WithParamInterface<AddCase>
{
};

TEST_P(SourceManagerAdd, AddsWhatTheDeviceReportsOrNothing)
{
    const auto& c = GetParam();
    c.script(fake, entry);
    start(c.stored);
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
        EXPECT_TRUE(fake.requests().empty());
    }
    if (*c.error != '\0') {
        EXPECT_EQ(result.source, nullptr);
        EXPECT_EQ(result.error, QString::fromLatin1(c.error));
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
    EXPECT_EQ(added->at(0).at(0).value<Source*>(), result.source);
    EXPECT_EQ(manager->find(result.source->id()), result.source);
    EXPECT_EQ(manager->findAll().size(), c.stored.size() + 1);

    const SourceSettings settings = result.source->settings();
    EXPECT_EQ(settings.id.size(), 20);
    EXPECT_EQ(settings.name, "New mast");
    EXPECT_EQ(settings.deviceId, QString::fromLatin1(c.deviceId));
    EXPECT_EQ(settings.http, (http::ConnectionSettings{host, entry.serviceHttpPort}));
    EXPECT_EQ(settings.broadcast, (http::ConnectionSettings{host, broadcastPort}));
    ASSERT_EQ(settings.streams.size(), c.streams.size());
    for (std::size_t i = 0; i < c.streams.size(); ++i) {
        const auto& stream = settings.streams[i];
        EXPECT_EQ(stream.stream.id, QString::fromLatin1(c.streams[i]));
        EXPECT_EQ(stream.stream.type, qel::video::backend::core::StreamType::full_size);
        EXPECT_EQ(stream.rtsp.host, host);
        EXPECT_EQ(stream.rtsp.port, rtspPort);
        EXPECT_EQ(stream.rtsp.login, QStringLiteral("operator"));
        EXPECT_EQ(stream.rtsp.password, QString::fromLatin1(c.password));
        EXPECT_EQ(stream.rtsp.protocols, entry.rtspProtocols);
    }
    if (!c.streams.empty()) {
        EXPECT_EQ(settings.streams[0].rtsp.path, QStringLiteral("gate/main"));
        EXPECT_EQ(settings.streams[0].stream.name, "Gate main");
    }
    // Both device requests carry the login's access token.
    for (const char* path : {"device/get_device_id", "cameras/find_all"}) {
        const auto sent = requestsTo(path);
        ASSERT_EQ(sent.size(), 1u) << path;
        EXPECT_EQ(sent[0].method, "GET");
        EXPECT_EQ(sent[0].authorization, "Bearer " + tokens.accessToken.value.toStdString()) << path;
    }
    // The file holds every source in the manager's order.
    EXPECT_EQ(fileSources(), toJsonArray(manager->settingsSnapshot()));
}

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
        AddCase{"StreamWithUnusableIdSkipped",
                [](FakeDeviceService& f, auto&) {
                    f.setAnswer("cameras/find_all", jsonAnswer(R"({"cameras": [{"id": "c", "streams": [
                        {"id": "..", "type": "full_size", "path": "x"},
                        {"id": "s2", "type": "full_size", "path": "gate/main", "name": "Gate main"}]}]})"));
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
                    f.setAnswer("device/get_device_id", {403, "forbidden", "text/plain"});
                },
                {}, "127.0.0.1", "pw", "Unable to add source with host 127.0.0.1: forbidden", "", {}, true},
        AddCase{"DeviceIdErrorWithoutText",
                [](FakeDeviceService& f, auto&) { f.setAnswer("device/get_device_id", {500, "", "text/plain"}); },
                {}, "127.0.0.1", "pw",
                "Unable to add source with host 127.0.0.1: Request device/get_device_id failed", "", {}, true},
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
                    f.setAnswer("device/get_device_id", jsonAnswer(R"({"id": "a/\n[FATAL] b"})"));
                },
                {}, "127.0.0.1", "pw", "Invalid device id: a/\\x0a[FATAL] b", "", {}, true},
        AddCase{"DeviceIdWithSlash",
                [](FakeDeviceService& f, auto&) {
                    f.setAnswer("device/get_device_id", jsonAnswer(R"({"id": "a/b"})"));
                },
                {}, "127.0.0.1", "pw", "Invalid device id: a/b", "", {}, true}),
    [](const ::testing::TestParamInfo<AddCase>& info) { return std::string(info.param.name); });

TEST_F(ManagerFixture, FailedLoginAndDeviceIdAreLogged)
{
    fake.setAnswer("login", {401, "no", "text/plain"});
    fake.setAnswer("device/get_device_id", {500, "boom", "text/plain"});
    fake.setAnswer("cameras/find_all", {500, "down", "text/plain"});
    start();
    testsupport::LogCapture log;
    const auto result = add(QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
    EXPECT_EQ(result.source, nullptr);
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Error during get device id: \"boom\", default value: 127.0.0.1"))
        << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Error during get camera streams")) << log.dump();
    // Neither the password nor the token reaches the log.
    EXPECT_EQ(log.dump().find("pw\""), std::string::npos);
    EXPECT_EQ(log.dump().find(tokens.accessToken.value.toStdString()), std::string::npos);
}

// A device that answers its id with megabytes of lines: the log and the add's error text (which the API answers)
// get its first 1 KiB, escaped on one line.
TEST_F(ManagerFixture, ALargeErrorAnswerOfTheDeviceIsCutInTheLogAndInTheResult)
{
    std::string body;
    for (int line = 0; body.size() < 3 * 1024 * 1024; ++line) {
        body += "line " + std::to_string(line) + "\n2026-01-01 00:00:00 [FATAL] forged\n";
    }
    fake.setAnswer("device/get_device_id", {500, body, "text/plain"});
    start();
    testsupport::LogCapture log;
    const auto result = add(QStringLiteral("127.0.0.1"), credentials("operator", "pw"));

    const std::string cut = strings::escapedForLog(body, 1024);
    EXPECT_EQ(result.source, nullptr);
    EXPECT_EQ(result.error.toStdString(), "Unable to add source with host 127.0.0.1: " + cut);
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR, "Error during get device id: \"" + cut + "\", default value: 127.0.0.1"))
        << log.dump().substr(0, 4096);
    std::size_t logged = 0;
    for (const auto& entry : log.records()) {
        logged += entry.message.size();
    }
    EXPECT_LT(logged, 16u * 1024u);
    EXPECT_EQ(added->count(), 0);
}

TEST_F(ManagerFixture, ADeviceIdConnectionClosedWithoutAnswerAddsNothing)
{
    fake.setAnswer("device/get_device_id", {200, R"({"id": "radar-1"})", "application/json", false, 0, true});
    start();
    const auto result = add(QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
    EXPECT_EQ(result.source, nullptr);
    const QString prefix = QStringLiteral("Unable to add source with host 127.0.0.1: ");
    EXPECT_TRUE(result.error.startsWith(prefix)) << result.error.toStdString();
    EXPECT_GT(result.error.size(), prefix.size()) << "the transport failure is named";
    EXPECT_EQ(added->count(), 0);
    EXPECT_EQ(fileSources(), QJsonArray());
}

TEST_F(ManagerFixture, ASlowDeviceHoldsNeitherLookupsNorRemovals)
{
    fake.setAnswer("device/get_device_id", {200, R"({"id": "radar-1"})", "application/json", true});
    start({storedSource("a", "10.0.0.1"), storedSource("b", "10.0.0.2")});
    QFuture<SourceManagerServer::SourceAddResult> slow =
        manager->add(QStringLiteral("slow"), QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
    QFuture<SourceManagerServer::SourceAddResult> next =
        manager->add(QStringLiteral("next"), QStringLiteral("localhost"), credentials("operator", "pw"));
    // The slow add waits for its device id.
    ASSERT_TRUE(waitUntil([this]() { return !requestsTo("device/get_device_id").empty(); }, waitMs));

    EXPECT_EQ(manager->findAll().size(), 2u);
    EXPECT_NE(manager->find(QStringLiteral("a")), nullptr);
    EXPECT_EQ(manager->settingsSnapshot().size(), 2u);
    manager->remove(QStringLiteral("b"));
    EXPECT_EQ(manager->findAll().size(), 1u);
    EXPECT_EQ(fileSources()->size(), 1);
    EXPECT_FALSE(slow.isFinished());
    // The next add has not begun: one login so far.
    EXPECT_EQ(requestsTo("login").size(), 1u);

    fake.releaseHeld();
    ASSERT_TRUE(waitUntil([&]() { return slow.isFinished() && next.isFinished(); }, waitMs));
    EXPECT_NE(slow.result().source, nullptr) << slow.result().error.toStdString();
    EXPECT_NE(next.result().source, nullptr) << next.result().error.toStdString();
    EXPECT_EQ(requestsTo("login").size(), 2u);
    EXPECT_EQ(fileSources(), toJsonArray(manager->settingsSnapshot()));
    EXPECT_EQ(fileSources()->size(), 3);
}

TEST_F(ManagerFixture, AnIdThatIsNoTextEndsTheFutureWithAnErrorAndAddsNothing)
{
    fake.setAnswer("device/get_device_id", jsonAnswer(R"({"id": 42})"));
    start({storedSource("a", "10.0.0.1")});
    const auto before = fileSources();
    testsupport::LogCapture log;
    QFuture<SourceManagerServer::SourceAddResult> future =
        manager->add(QStringLiteral("n"), QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
    ASSERT_TRUE(waitUntil([&future]() { return future.isFinished(); }, waitMs));
    EXPECT_ANY_THROW(future.result());
    EXPECT_EQ(manager->findAll().size(), 1u);
    EXPECT_EQ(added->count(), 0);
    EXPECT_EQ(fileSources(), before);
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Unable to add source with host 127.0.0.1: "), 1) << log.dump();
}

TEST_F(ManagerFixture, StoredSourcesAreRegisteredWithoutWritingOrSignals)
{
    start({storedSource("a", "10.0.0.1"), storedSource("b", "10.0.0.2"), storedSource("a", "10.0.0.3")});
    // The repeated id is dropped: the first record wins.
    ASSERT_EQ(manager->findAll().size(), 2u);
    ASSERT_NE(manager->find(QStringLiteral("a")), nullptr);
    EXPECT_EQ(manager->find(QStringLiteral("a"))->host(), "10.0.0.1");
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
    Source* removedSource = manager->find(QStringLiteral("b"));
    ASSERT_NE(removedSource, nullptr);

    manager->remove(QStringLiteral("b"));
    EXPECT_EQ(manager->find(QStringLiteral("b")), nullptr);
    ASSERT_EQ(removed->count(), 1);
    EXPECT_EQ(removed->at(0).at(0).value<Source::ID>(), QStringLiteral("b"));
    ASSERT_EQ(manager->findAll().size(), 2u);
    EXPECT_EQ(fileSources(), toJsonArray(manager->settingsSnapshot()));

    // An id that is not there: the file is written again all the same and the removal announced.
    ASSERT_TRUE(QFile::remove(path()));
    manager->remove(QStringLiteral("unknown"));
    ASSERT_EQ(removed->count(), 2);
    EXPECT_EQ(removed->at(1).at(0).value<Source::ID>(), QStringLiteral("unknown"));
    EXPECT_EQ(fileSources(), toJsonArray(manager->settingsSnapshot()));
    EXPECT_EQ(manager->findAll().size(), 2u);
}

TEST_F(ManagerFixture, AddThenRemoveLeavesTheRemainingSourcesInTheFile)
{
    start({storedSource("a", "10.0.0.1")});
    const auto result = add(QStringLiteral("127.0.0.1"), credentials("operator", "pw"));
    ASSERT_NE(result.source, nullptr) << result.error.toStdString();
    ASSERT_EQ(fileSources()->size(), 2);
    const QString id = result.source->id();
    manager->remove(QStringLiteral("a"));
    const auto file = fileSources();
    ASSERT_EQ(file->size(), 1);
    EXPECT_EQ(file->at(0).toObject().value("id").toString(), id);
    EXPECT_EQ(file->at(0), ToJsonConverter<SourceSettings>::convert(result.source->settings()));
}

TEST_F(ManagerFixture, HostChangeRewritesThatRecordAndKeepsStoredPasswords)
{
    start({storedSource("a", "10.0.0.1"), storedSource("b", "10.0.0.2")});
    ASSERT_TRUE(manager->changeHost(QStringLiteral("b"), QStringLiteral("cam.example"), QStringLiteral("op"), {}));
    ASSERT_TRUE(waitUntil(
        [this]() {
            const auto file = fileSources();
            return file && file->size() == 2 && file->at(1).toObject().value("http").toObject().value("host")
                == QStringLiteral("cam.example");
        },
        waitMs))
        << json(json::fromFile(path()));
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
    EXPECT_FALSE(manager->changeHost(QStringLiteral("a"), QStringLiteral("../etc"), {}, {}));
    EXPECT_EQ(manager->findSettings(QStringLiteral("a"))->http.host, QStringLiteral("10.0.0.1"));
}

TEST_F(ManagerFixture, AHostChangeOfARemovedSourceWritesNothing)
{
    start({storedSource("a", "10.0.0.1"), storedSource("b", "10.0.0.2")});
    ASSERT_TRUE(manager->changeHost(QStringLiteral("b"), QStringLiteral("cam.example"), {}, {}));
    // Removed before the queued handler runs.
    manager->remove(QStringLiteral("b"));
    const auto file = fileSources();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(fileSources(), file);
    EXPECT_EQ(file->size(), 1);
}

TEST_F(ManagerFixture, ConcurrentAddsRunOneAtATimeWhileLookupsGoOn)
{
    // Slow enough answers that lookups and adds overlap.
    fake.setAnswer("device/get_device_id", {200, R"({"id": "radar-1"})", "application/json", false, 50});
    start({storedSource("a", "10.0.0.1")});
    std::atomic<bool> done{false};
    std::atomic<int> lookups{0};
    const auto lookup = [this, &done, &lookups]() {
        while (!done) {
            // The pointers are the main thread's to use, which removes sources meanwhile: only their count is
            // looked at here. At most "a" and the four hosts.
            EXPECT_LE(manager->findAll().size(), 5u);
            for (const auto& settings : manager->settingsSnapshot()) {
                // Gone meanwhile or the same source.
                const auto found = manager->findSettings(settings.id);
                if (found) {
                    EXPECT_EQ(found->id, settings.id);
                }
            }
            manager->find(QStringLiteral("a"));
            ++lookups;
        }
    };
    std::thread first(lookup);
    std::thread second(lookup);

    const std::vector<QString> hosts{QStringLiteral("127.0.0.1"), QStringLiteral("localhost"),
                                      QStringLiteral("LOCALHOST"), QStringLiteral("LocalHost")};
    std::vector<QFuture<SourceManagerServer::SourceAddResult>> futures;
    for (const QString& host : hosts) {
        futures.push_back(manager->add(QStringLiteral("n ") + host, host, credentials("operator", "pw")));
    }
    // One host twice: only one of them is added.
    futures.push_back(manager->add(QStringLiteral("twice"), hosts[0], credentials("operator", "pw")));
    const bool finished = waitUntil(
        [&futures]() {
            return std::all_of(futures.begin(), futures.end(), [](const auto& f) { return f.isFinished(); });
        },
        waitMs * 2);
    // Removals on this thread meanwhile the lookups run.
    manager->remove(QStringLiteral("a"));
    done = true;
    first.join();
    second.join();
    ASSERT_TRUE(finished);
    EXPECT_GT(lookups.load(), 0);

    for (std::size_t i = 0; i < hosts.size(); ++i) {
        EXPECT_NE(futures[i].result().source, nullptr) << hosts[i].toStdString();
    }
    EXPECT_EQ(futures.back().result().error, QStringLiteral("Source with host 127.0.0.1 already exists"));
    EXPECT_EQ(manager->findAll().size(), hosts.size());
    EXPECT_EQ(added->count(), static_cast<int>(hosts.size()));
    EXPECT_EQ(fileSources(), toJsonArray(manager->settingsSnapshot()));

    // One add at a time: each login is followed by its two requests before the next login.
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), hosts.size() * 3);
    for (std::size_t i = 0; i < requests.size(); i += 3) {
        EXPECT_EQ(requests[i].path, "/api/v1/login") << i;
        EXPECT_NE(requests[i + 1].path, "/api/v1/login") << i;
        EXPECT_NE(requests[i + 2].path, "/api/v1/login") << i;
    }
}

} // namespace source_manager_server_test
