/*
 * Exercises the archive's HTTP and web socket interface from the client's side: requests travel
 * over a loopback port through the gateway to ApiAdapter, and the tests compare the answers, the
 * calls that arrive behind the adapter and the log. One group of fixtures puts recording fakes
 * there; queries are answered at once, while commands are queued to the main thread and show up in
 * a CallLog only after the test has let the event loop run. Another group runs the service's own
 * objects over a seeded SQLite or PostgreSQL archive. The last tests need no server and compare
 * the JSON text of tracks with what the converters produce.
 */
#include "archivecore/server/ApiAdapter.h"

#include "ArchiveTestDatabase.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/TrackArchiveImpl.h"
#include "archivecore/dao/TrackIdsTable.h"
#include "archivecore/dao/TracksTable.h"
#include "core/db/qtbase/LockDatabase.h"
#include "archivecore/server/DataManager.h"
#include "archivecore/server/DataProvider.h"
#include "archivecore/server/RequestListBounds.h"
#include "archivecore/server/SingleSourcePlayer.h"
#include "archivecore/server/TrackAnswerJson.h"
#include "core/archive/TracksInfoVsJson.h"
#include "archivecore/video/PlaylistGeneratorImpl.h"
#include "testsupport/ApiCall.h"
#include "testsupport/DialectDatabase.h"

#include "apigateway/ApiDescriptionJsonFile.h"
#include "apigateway/ApiGateway.h"
#include "apigateway/AuthTokenStorage.h"
#include "apigateway/UserPermissionsStatic.h"
#include "core/archive/SourceDataVsJson.h"
#include "core/archive/SourceSignals.h"
#include "core/archive/SourceStream.h"
#include "core/archive/TrackFilterVsJson.h"
#include "json/JsonConverter.h"
#include "httpconnector/AuthHttpServer.h"
#include "httpconnector/HtpasswdAuthStorage.h"
#include "httpconnector/Httplib.h"
#include "httpconnector/WebSocketServer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitUntil.h"
#include "testsupport/ZoneFileTrap.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFutureInterface>
#include <QGeoPolygon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <limits>
#include <algorithm>
#include <map>

#include <cctype>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace api_adapter_test {

using appkit::logger::SeverityLevel;
using qel::archive::core::PlayerState;
using qel::archive::server::ApiAdapter;
using zef::rest::ErrorInfo;
using zef::rest::ResultInfo;

namespace core = qel::archive::core;

using testsupport::waitUntil;

// Text that cannot be read, or that holds no object, comes back as an empty object and not as an
// error, which is why many checks print the raw body beside the comparison.
QJsonObject parse(const std::string& body)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// QJsonObject keeps its keys sorted, so objects with equal members give equal text in whatever
// order the members were written, and a failed comparison prints something readable.
std::string compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Gives a future that is finished before it is returned, so whoever waits on it goes on at once,
// without a thread or an event loop. The order of the three reports matters: a result reported
// after reportFinished() would be dropped.
template <class T>
QFuture<T> ready(const T& value)
{
    QFutureInterface<T> promise;
    promise.reportStarted();
    promise.reportResult(value);
    promise.reportFinished();
    return promise.future();
}

// Answers every query at once with an empty value, or with the error set by the test; keeps what it was asked.
class RecordingProvider : public core::Provider
{
public:
    // Records the call and copies the error under one lock, because requests arrive on the
    // server's threads while the test's thread sets and reads the members. The result carries an
    // empty value even when an error is set, so it is the error that tells a failure from an empty
    // answer.
    template <class T>
    QFuture<ResultInfo<T>> answer(const QString& call)
    {
        const std::lock_guard lock(mutex);
        calls.push_back(call);
        return ready(ResultInfo<T>{T{}, error});
    }

    QFuture<ResultInfo<core::TracksInfo>> findTracks(const core::TrackFilter& filter) override
    {
        {
            // The mutex is not recursive and answer() locks it as well, so the argument is stored
            // in a block of its own that releases the lock first.
            const std::lock_guard lock(mutex);
            lastFilter = filter;
        }
        return answer<core::TracksInfo>(QStringLiteral("findTracks"));
    }
    QFuture<ResultInfo<core::TrackInfo>> findTrackById(const qelcore::TrackId&) override
    {
        return answer<core::TrackInfo>(QStringLiteral("findTrackById"));
    }
    QFuture<ResultInfo<core::TrackDatesInfo>> findTrackDates(const core::TrackDatesFilter&) override
    {
        return answer<core::TrackDatesInfo>(QStringLiteral("findTrackDates"));
    }
    QFuture<ResultInfo<core::TracksPreview>> findPreviews(const std::vector<qelcore::TrackId>& ids) override
    {
        {
            const std::lock_guard lock(mutex);
            previewCount = static_cast<int>(ids.size());
        }
        return answer<core::TracksPreview>(QStringLiteral("findPreviews"));
    }
    QFuture<ResultInfo<QJsonObject>> findTelemetries(const QJsonObject& query) override
    {
        {
            const std::lock_guard lock(mutex);
            lastTelemetryQuery = query;
        }
        // Written out instead of calling answer(), because a default QJsonObject would be {} and
        // the client is to get an empty list under "telemetries".
        const std::lock_guard lock(mutex);
        calls.push_back(QStringLiteral("findTelemetries"));
        return ready(ResultInfo<QJsonObject>{QJsonObject{{QStringLiteral("telemetries"), QJsonArray()}}, error});
    }
    QFuture<ResultInfo<core::SegmentsInfo>> findSegments(const core::SegmentsFilter&) override
    {
        return answer<core::SegmentsInfo>(QStringLiteral("findSegments"));
    }
    QFuture<ResultInfo<core::DatesInfo>> findDates(const QString& deviceId, const QByteArray& zone) override
    {
        {
            const std::lock_guard lock(mutex);
            // Device and zone joined by a bar, so that one comparison covers both:
            // "dev|Europe/Berlin".
            lastDatesQuery = deviceId + QLatin1Char('|') + QString::fromLatin1(zone);
        }
        return answer<core::DatesInfo>(QStringLiteral("findDates"));
    }

    // Guards the members below. A test that reads them or sets the error takes it too, but must
    // not hold it while a request is under way: the fake would wait for the lock, and the test for
    // the answer.
    std::mutex mutex;
    std::optional<ErrorInfo> error;
    std::vector<QString> calls;
    std::optional<core::TrackFilter> lastFilter;
    // Stays -1 until findPreviews() is called, which tells no call apart from a call with an empty
    // list.
    int previewCount = -1;
    QJsonObject lastTelemetryQuery;
    QString lastDatesQuery;
};

// Calls the adapter makes on the main thread, with the thread they came on.
struct CallLog
{
    // onMainThread is sticky: one call from another thread turns it false for the rest of the
    // test, whatever comes later.
    void add(const QString& call)
    {
        const std::lock_guard lock(mutex);
        calls.push_back(call);
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
    }
    // Returns a copy made under the lock, so the caller can walk through it while further calls
    // are added.
    std::vector<QString> taken()
    {
        const std::lock_guard lock(mutex);
        return calls;
    }

    std::mutex mutex;
    std::vector<QString> calls;
    bool onMainThread = true;
};

// Writes a line of text for each command into the CallLog that it shares with the player and the
// source manager. Calls to different objects thus end up in one list, and their order can be
// compared as a whole.
class RecordingManager : public core::Manager
{
public:
    explicit RecordingManager(CallLog& log)
        : log(log)
    {
    }
    void setTrackConfirmation(const qelcore::TrackConfirmation& confirmation) override
    {
        log.add(QStringLiteral("setTrackConfirmation %1").arg(confirmation.trackId.unique));
    }
    void setTrackOperatorsClassification(const qelcore::TrackOperatorsClassification& classification) override
    {
        log.add(QStringLiteral("setTrackOperatorsClassification %1").arg(classification.trackId.unique));
    }
    void setTrackConfirmationClassificationFiltered(const core::TracksConfirmationClassificationFiltered&) override
    {
        log.add(QStringLiteral("setTrackConfirmationClassificationFiltered"));
    }
    CallLog& log;
};

// Records commands without acting on them: play(), pause() and stop() leave state() as it is, so a
// test that needs another state sets currentState itself. Asking for the state leaves no entry in
// the CallLog.
class RecordingPlayer : public core::Player
{
public:
    explicit RecordingPlayer(CallLog& log)
        : log(log)
    {
    }
    void setCurrentDevice(const QString& id) override
    {
        log.add(QStringLiteral("setCurrentDevice ") + id);
    }
    void play() override
    {
        log.add(QStringLiteral("play"));
    }
    void pause() override
    {
        log.add(QStringLiteral("pause"));
    }
    void stop() override
    {
        log.add(QStringLiteral("stop"));
    }
    void seek(const QDateTime& time) override
    {
        // Converted to UTC and cut to whole seconds, so the expected text does not depend on the
        // time zone of the machine.
        log.add(QStringLiteral("seek ") + time.toUTC().toString(Qt::ISODate));
    }
    PlayerState state() const override
    {
        return currentState;
    }
    gsl::not_null<core::PlayerSignals*> playerSignals() const override
    {
        return signalObject.get();
    }

    CallLog& log;
    // Atomic, as the test's thread writes it while a request may be reading it on another thread.
    std::atomic<PlayerState> currentState{PlayerState::STOPPED};
    std::unique_ptr<core::PlayerSignals> signalObject = std::make_unique<core::PlayerSignals>();
};

// A source that exists only as its settings: the settings may list streams, yet sourcesCount() is
// 0 and stream() gives null. changeHost() notes its arguments and changes nothing, so host() and
// settings() keep their first values. Since m_settings is not written after construction, the
// mutex is needed for the list of changes alone.
class RecordingSource : public core::Source
{
public:
    explicit RecordingSource(core::SourceSettings settings)
        : m_settings(std::move(settings))
    {
    }
    ID id() const override
    {
        return m_settings.id;
    }
    std::string name() const override
    {
        return m_settings.name;
    }
    QString deviceId() const override
    {
        return m_settings.deviceId;
    }
    std::string host() const override
    {
        return m_settings.broadcast.host.toStdString();
    }
    void changeHost(const QString& host, const QString& login, const QString& password) override
    {
        const std::lock_guard lock(mutex);
        changes.push_back(host + QLatin1Char('|') + login + QLatin1Char('|') + password);
    }
    core::SourceSettings settings() const override
    {
        return m_settings;
    }
    int sourcesCount() const override
    {
        return 0;
    }
    core::SourceStream* stream(int) const override
    {
        return nullptr;
    }
    gsl::not_null<core::SourceSignals*> sourceSignals() const override
    {
        return m_signals.get();
    }

    std::mutex mutex;
    std::vector<QString> changes;

private:
    core::SourceSettings m_settings;
    std::unique_ptr<core::SourceSignals> m_signals = std::make_unique<core::SourceSignals>();
};

// Derives the texts from the id, so an answer shows which source it was made from: "src2" gives
// the name "Radar src2" and the device "dev-src2". Ports and an RTSP password are filled in as
// well, and the answers that the tests expect contain neither.
core::SourceSettings sourceRecord(const QString& id, const QString& host)
{
    core::SourceSettings settings;
    settings.id = id;
    settings.name = "Radar " + id.toStdString();
    settings.deviceId = QStringLiteral("dev-") + id;
    settings.http = {host, 8080};
    settings.broadcast = {host, 8081};
    core::SourceCameraStreamSettings stream;
    stream.stream.id = QStringLiteral("s1");
    stream.stream.name = "Main";
    stream.rtsp.host = host;
    stream.rtsp.password = QStringLiteral("secret");
    settings.streams.push_back(stream);
    return settings;
}

class RecordingSourceManager : public core::SourceManager
{
public:
    explicit RecordingSourceManager(CallLog& log)
        : log(log)
    {
        sources.push_back(std::make_unique<RecordingSource>(sourceRecord(QStringLiteral("src1"), "10.0.0.1")));
    }
    // Refuses a host that is taken already and otherwise returns a finished future with three
    // parts: the new source, an empty error and a copy of its settings. The duplicate check
    // compares the HTTP host exactly as text.
    QFuture<SourceAddResult> add(const QString& name, const QString& host, const core::SourceCredentials&) override
    {
        const std::lock_guard lock(mutex);
        for (const auto& source : sources)
        {
            if (source->settings().http.host == host)
            {
                // A refusal has a null source and a reason. The request itself was readable, so
                // the AddDuplicate case expects status 200 with this text under "error", not a
                // 400.
                return ready(SourceAddResult{nullptr, QStringLiteral("Source with host %1 already exists").arg(host), {}});
            }
        }
        auto record = sourceRecord(QStringLiteral("src%1").arg(sources.size() + 1), host);
        record.name = name.toStdString();
        sources.push_back(std::make_unique<RecordingSource>(record));
        if (removedAfterAdd)
        {
            // As a removal on the main thread would, before the HTTP worker builds its answer.
            core::Source* gone = sources.back().get();
            // This destroys the source, so the pointer in the result must not be followed any
            // more. What the answer needs has to come from the record returned beside it.
            sources.pop_back();
            return ready(SourceAddResult{gone, QString(), record});
        }
        return ready(SourceAddResult{sources.back().get(), QString(), record});
    }
    // Only leaves its mark in the CallLog. The source stays in the list, so find() still returns
    // src1 after a delete request.
    void remove(const QString& id) override
    {
        log.add(QStringLiteral("remove ") + id);
    }
    // The lock covers the search, not the use of the result: the pointer is good for as long as
    // its source stays in the list. In this fake only add() with removedAfterAdd takes a source
    // out.
    core::Source* find(const QString& id) const override
    {
        const std::lock_guard lock(mutex);
        for (const auto& source : sources)
        {
            if (source->id() == id)
            {
                return source.get();
            }
        }
        return nullptr;
    }
    // Returns the pointers in the order of the list. They are copied under the lock, so a source
    // added meanwhile does not disturb a caller that is walking through the result.
    std::vector<gsl::not_null<core::Source*>> findAll() const override
    {
        const std::lock_guard lock(mutex);
        std::vector<gsl::not_null<core::Source*>> all;
        for (const auto& source : sources)
        {
            all.emplace_back(source.get());
        }
        return all;
    }
    gsl::not_null<core::SourceManagerSignals*> sourceManagerSignals() const override
    {
        return signalObject.get();
    }

    CallLog& log;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<RecordingSource>> sources;
    bool removedAfterAdd = false;
    std::unique_ptr<core::SourceManagerSignals> signalObject = std::make_unique<core::SourceManagerSignals>();
};

// Puts the device and the stream into the text, so the expected body proves that these two fields
// of the request arrived. Host, port and times leave no trace in it.
class TextPlaylists : public core::PlaylistGenerator
{
public:
    std::string generate(const core::PlaylistSettings& settings) const override
    {
        return "#EXTM3U\n#" + settings.deviceId.toStdString() + "/" + settings.streamId.toStdString() + "\n";
    }
};

// QEL_DIST_ETC has to be a string literal, since it is joined with the file name at compile time.
// The tests read the API description from that folder and keep no copy of their own, so a route or
// a permission changed there changes their results.
QString shippedDescription()
{
    return QStringLiteral(QEL_DIST_ETC "/qel-archive-api.json");
}

// Sets up the chain from client to adapter with real logins and with fakes behind the adapter.
// SetUp() builds from the inside out: password file, token storage, push server, HTTP server,
// gateway, adapter, client. The last step logs both users in through the API, so a broken login
// already shows before the body of a test runs.
class ApiAdapterTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        QFile users(folder.filePath(QStringLiteral("qel-archive-passwd.conf")));
        ASSERT_TRUE(users.open(QIODevice::WriteOnly));
        // The file holds names and password hashes only. Which group a user belongs to comes from
        // the member groups below.
        users.write("admin:" + http::HtpasswdAuthStorage::apr1Md5("admin-pass", "$apr1$Ab3dEf7h$") + "\n");
        users.write("operator:" + http::HtpasswdAuthStorage::apr1Md5("operator-pass", "$apr1$Zy9xWv5u$") + "\n");
        users.close();
        userFile = std::make_unique<http::HtpasswdAuthStorage>(users.fileName());
        tokens = std::make_unique<zef::apigateway::AuthTokenStorage>(
            userFile.get(), &groups, folder.filePath(QStringLiteral("qel-archive_auth.json")));
        // Port 0 lets the system choose a free port, so tests that run side by side do not
        // collide. The number is known only after listen().
        pushServer = std::make_unique<http::WebSocketServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0});
        pushServer->listen();
        auto server = std::make_unique<http::AuthHttpServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0},
                                                             tokens.get(), tokens.get());
        server->listen();
        // Has to be read before the server is moved into the gateway, which leaves the local
        // pointer empty.
        port = server->port();
        gateway = std::make_unique<zef::apigateway::ApiGateway>(
            std::move(server), std::make_unique<zef::apigateway::ApiDescriptionJsonFile>(shippedDescription()));
        adapter = std::make_unique<ApiAdapter>(&manager, &provider, &player, &sources, &playlists, pushServer.get(),
                                               *gateway);
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        adminToken = accessToken("admin", "admin-pass");
        operatorToken = accessToken("operator", "operator-pass");
    }

    void TearDown() override
    {
        // The adapter was built on a reference to the gateway and goes first. The fakes are
        // members of the fixture and outlive both, so a request still being served finds them in
        // place.
        adapter.reset();
        gateway.reset();
    }


    // Logs in with basic authorization and returns the access token from the answer. The
    // credentials are cleared right after the call and before any return, so later requests of the
    // same client carry nothing but the token handed to them. A login without an answer marks the
    // test as failed and gives an empty token.
    std::string accessToken(const char* user, const char* password)
    {
        client->set_basic_auth(user, password);
        const auto answer = client->Post("/api/v1/login");
        client->set_basic_auth("", "");
        EXPECT_TRUE(answer);
        if (!answer)
        {
            return {};
        }
        EXPECT_EQ(answer->status, 200) << answer->body;
        return parse(answer->body)
            .value(QStringLiteral("access_token"))
            .toObject()
            .value(QStringLiteral("value"))
            .toString()
            .toStdString();
    }

    // Takes the path without its "/api/v1/" prefix; an empty token stands for a request without
    // one. The result is false when no answer came at all, which tests check before they look at
    // the status.
    httplib::Result call(const std::string& method, const std::string& path, const std::string& token,
                         const std::string& body = "{}")
    {
        return testsupport::apiCall(*client, method, path, token, body);
    }

    testsupport::LogCapture log;
    QTemporaryDir folder;
    // Declared before the fakes, which keep a reference to it: members are destroyed in reverse
    // order, so it outlives them.
    CallLog calls;
    RecordingProvider provider;
    RecordingManager manager{calls};
    RecordingPlayer player{calls};
    RecordingSourceManager sources{calls};
    TextPlaylists playlists;
    // The user admin is listed under ADMIN alone. That this group may search and play as well is
    // covered by ApiAdapterPaths, which sends its requests with the admin's token.
    zef::apigateway::UserPermissionsStatic groups{{{QStringLiteral("ADMIN"), {QStringLiteral("admin")}},
                                                   {QStringLiteral("OPERATOR"), {QStringLiteral("operator")}}}};
    std::unique_ptr<http::HtpasswdAuthStorage> userFile;
    std::unique_ptr<zef::apigateway::AuthTokenStorage> tokens;
    std::unique_ptr<http::WebSocketServer> pushServer;
    std::unique_ptr<zef::apigateway::ApiGateway> gateway;
    std::unique_ptr<ApiAdapter> adapter;
    std::unique_ptr<httplib::Client> client;
    int port = 0;
    std::string adminToken;
    std::string operatorToken;
};

// One request and its answer: status, and the body exactly (JSON compared as objects, text as text).
struct PathCase
{
    // Becomes part of the test's name, so it may hold letters, digits and underscores only and
    // must be unique within its suite.
    const char* name;
    const char* method;
    const char* path;
    const char* body;
    int status;
    const char* answer;
    const char* queued; // the call the adapter makes later on the main thread, if any
};

class ApiAdapterPaths : public ApiAdapterTest, public ::testing::WithParamInterface<PathCase>
{
};

// The request's answer and status, and the call queued for the main thread.
void expectAnswerAndCall(ApiAdapterTest& test, const PathCase& c)
{
    // An ASSERT leaves just this function, not the test that called it, so a caller goes on with
    // its own checks after a failure here.
    const auto result = test.call(c.method, c.path, test.adminToken, c.body);
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, c.status) << result->body;
    const std::string contentType = result->get_header_value("Content-Type");
    // The content type decides how to compare. JSON is parsed on both sides, so key order and
    // spacing do not matter, and it is expected with status 200 only. Playlists and error texts
    // have to match to the byte.
    if (contentType == "application/json")
    {
        EXPECT_EQ(compact(parse(result->body)), compact(parse(c.answer))) << result->body;
        EXPECT_EQ(result->status, 200);
    }
    else
    {
        EXPECT_EQ(result->body, c.answer);
    }
    if (c.queued != nullptr)
    {
        // The call is queued to the main thread, which is the one running this test, so it can
        // arrive only while waitUntil() lets the event loop work. The whole list is then compared,
        // so a second call that is already there fails the test too.
        EXPECT_TRUE(waitUntil([&test] { return !test.calls.taken().empty(); }));
        ASSERT_EQ(test.calls.taken(), std::vector<QString>{QString::fromUtf8(c.queued)});
        EXPECT_TRUE(test.calls.onMainThread);
    }
    else
    {
        // A refused request queues nothing: what was queued before the answer has run by now.
        QCoreApplication::processEvents();
        EXPECT_TRUE(test.calls.taken().empty()) << test.calls.taken().front().toStdString();
    }
}

TEST_P(ApiAdapterPaths, AnswerAndStatus)
{
    expectAnswerAndCall(*this, GetParam());
}

// A complete JSON object: it serves as the body for find_track_by_id and is also spliced into
// lists of ids.
const char* const trackId = R"({"source":1,"unique":"u7","unit":"radar","device":"dev"})";

// Three kinds of cases share the table. A command answers {} and names the call that follows on
// the main thread. A query answers the fake's empty value and queues nothing. A request that
// cannot be read gets 400 with the path of the key that is wrong and queues nothing: {"count":"5"}
// gives "count: Expected QJsonValue::Double, got QJsonValue::String". The last function turns the
// name of a case into the name of its test, so a failing row can be run alone.
INSTANTIATE_TEST_SUITE_P(
    Methods, ApiAdapterPaths,
    ::testing::Values(
        PathCase{"SetConfirmation", "POST", "tracks/set_confirmation",
                 R"({"track_id":{"source":1,"unique":"u7","unit":"radar","device":"dev"},"mark":"CONFIRMED"})", 200,
                 "{}", "setTrackConfirmation u7"},
        PathCase{"SetConfirmationWithoutMark", "POST", "tracks/set_confirmation",
                 R"({"track_id":{"source":1,"unique":"u7","unit":"radar","device":"dev"}})", 400, "mark: Missing value",
                 nullptr},
        PathCase{"SetClassification", "POST", "tracks/set_operators_classification",
                 R"({"track_id":{"source":1,"unique":"u8","unit":"radar","device":"dev"},"object_class":"DRONE",)"
                 R"("timestamp":"2026-12-16T04:00:00Z"})",
                 200, "{}", "setTrackOperatorsClassification u8"},
        PathCase{"SetClassificationWithoutTrack", "POST", "tracks/set_operators_classification",
                 R"({"object_class":"DRONE","timestamp":"2026-12-16T04:00:00Z"})", 400, "track_id: Missing value",
                 nullptr},
        PathCase{"SetFiltered", "POST", "tracks/set_confirmation_classification_filtered",
                 R"({"filters":{},"mark":"REJECTED","object_class":null})", 200, "{}",
                 "setTrackConfirmationClassificationFiltered"},
        PathCase{"UnreadableBody", "POST", "tracks/set_confirmation", "{\"track_id\":", 400,
                 "unterminated object", nullptr},
        PathCase{"FindTracks", "POST", "provider/find_tracks", "{}", 200, R"({"tracks":[],"all_tracks_count":0})",
                 nullptr},
        PathCase{"FindTracksCountAsText", "POST", "provider/find_tracks", R"({"count":"5"})", 400,
                 "count: Expected QJsonValue::Double, got QJsonValue::String", nullptr},
        PathCase{"FindTrackById", "POST", "provider/find_track_by_id", trackId, 200, "{}", nullptr},
        PathCase{"FindTrackDates", "POST", "provider/find_track_dates",
                 R"({"device_id":"dev","time_zone":"RXVyb3BlL0Jlcmxpbg=="})", 200, R"({"dates":[]})", nullptr},
        PathCase{"FindTrackPreview", "POST", "provider/find_track_preview",
                 R"({"ids":[{"source":1,"unique":"u7","unit":"radar","device":"dev"}]})", 200, R"({"previews":[]})",
                 nullptr},
        PathCase{"FindTrackPreviewWithoutIds", "POST", "provider/find_track_preview", "{}", 400, "ids: Missing value",
                 nullptr},
        PathCase{"FindTelemetries", "POST", "provider/find_telemetries", R"({"tags":["temperature"]})", 200,
                 R"({"telemetries":[]})", nullptr},
        PathCase{"FindTelemetriesWithoutTags", "POST", "provider/find_telemetries", R"({"from":"10"})", 200,
                 R"({"telemetries":[]})", nullptr},
        PathCase{"FindTelemetriesTagsNotAList", "POST", "provider/find_telemetries", R"({"tags":"temperature"})", 400,
                 "tags: Expected QJsonValue::Array, got QJsonValue::String", nullptr},
        PathCase{"FindTelemetriesFromAsNumber", "POST", "provider/find_telemetries", R"({"from":10,"tags":[]})", 400,
                 "from: Expected QJsonValue::String, got QJsonValue::Double", nullptr},
        PathCase{"FindSegments", "POST", "provider/find_segments",
                 R"({"device_id":"dev","begin":"2026-12-16T00:00:00Z","end":"2026-12-16T01:00:00Z"})", 200,
                 R"({"segments":[]})", nullptr},
        PathCase{"FindDates", "POST", "provider/find_dates", R"({"device_id":"dev","timeZone":"RXVyb3BlL0Jlcmxpbg=="})",
                 200, R"({"dates":[]})", nullptr},
        PathCase{"FindDatesZoneAsNumber", "POST", "provider/find_dates", R"({"device_id":"dev","timeZone":3})", 400,
                 "timeZone: Expected QJsonValue::String, got QJsonValue::Double", nullptr},
        PathCase{"FindDatesWithoutDevice", "POST", "provider/find_dates", R"({"timeZone":"VVRD"})", 400,
                 "device_id: Missing value", nullptr},
        // "../../../../etc/localtime" and "Mars/Olympus_Mons": no zone the zone database lists.
        PathCase{"FindDatesPathIsNoZone", "POST", "provider/find_dates",
                 R"({"device_id":"dev","timeZone":"Li4vLi4vLi4vLi4vZXRjL2xvY2FsdGltZQ=="})", 400,
                 "timeZone: Unexpected value 'Li4vLi4vLi4vLi4vZXRjL2xvY2FsdGltZQ=='", nullptr},
        PathCase{"FindDatesUnknownZone", "POST", "provider/find_dates",
                 R"({"device_id":"dev","timeZone":"TWFycy9PbHltcHVzX01vbnM="})", 400,
                 "timeZone: Unexpected value 'TWFycy9PbHltcHVzX01vbnM='", nullptr},
        PathCase{"FindTrackDatesPathIsNoZone", "POST", "provider/find_track_dates",
                 R"({"device_id":"dev","time_zone":"Li4vLi4vLi4vLi4vZXRjL2xvY2FsdGltZQ=="})", 400,
                 "time_zone: Unexpected value 'Li4vLi4vLi4vLi4vZXRjL2xvY2FsdGltZQ=='", nullptr},
        PathCase{"Play", "POST", "broadcast/play", "{}", 200, "{}", "play"},
        PathCase{"Stop", "POST", "broadcast/stop", "", 200, "{}", "stop"},
        PathCase{"Pause", "POST", "broadcast/pause", "{}", 200, "{}", "pause"},
        PathCase{"Seek", "POST", "broadcast/seek", R"({"seek":"2026-12-16T03:30:00Z"})", 200, "{}",
                 "seek 2026-12-16T03:30:00Z"},
        PathCase{"SeekWithoutTime", "POST", "broadcast/seek", "{}", 400, "seek: Missing value", nullptr},
        PathCase{"SeekUnreadableTime", "POST", "broadcast/seek", R"({"seek":"half past three"})", 400,
                 "seek: Unexpected value 'half past three'", nullptr},
        PathCase{"GetState", "GET", "broadcast/get_state", "", 200, R"({"data":"STOPPED"})", nullptr},
        PathCase{"FindAll", "GET", "source/find_all", "", 200,
                 R"({"sources":[{"id":"src1","name":"Radar src1","device_id":"dev-src1","host":"10.0.0.1",)"
                 R"("streams":[{"id":"s1","name":"Main","type":"full_size"}]}]})",
                 nullptr},
        PathCase{"AddDuplicate", "POST", "source/add",
                 R"({"name":"Again","host":"10.0.0.1","credentials":{"device":{"login":"admin"}}})", 200,
                 R"({"error":"Source with host 10.0.0.1 already exists"})", nullptr},
        PathCase{"AddWithoutHost", "POST", "source/add", R"({"name":"New","credentials":{"device":{"login":"a"}}})",
                 400, "host: Missing value", nullptr},
        PathCase{"Delete", "DELETE", "source/delete", R"({"id":"src1"})", 200, "{}", "remove src1"},
        PathCase{"DeleteWithoutId", "DELETE", "source/delete", "{}", 400, "id: Missing value", nullptr},
        PathCase{"ChangeHostUnreadable", "POST", "source/src1/change_host", R"({"name":"n","host":5,"credentials":{"device":{"login":"a"}}})", 400,
                 "host: Expected QJsonValue::String, got QJsonValue::Double", nullptr},
        PathCase{"ChangeHostInvalidHost", "POST", "source/src1/change_host",
                 R"({"name":"","host":"bad host/..","credentials":{"device":{"login":"a"}}})", 400,
                 "Invalid host: bad host/..", nullptr},
        PathCase{"Playlist", "POST", "hls/playlist/generate",
                 R"({"host":"127.0.0.1","port":8000,"deviceId":"dev","streamId":"s1",)"
                 R"("begin":"2026-12-16T00:00:00Z","end":"2026-12-16T01:00:00Z"})",
                 200, "#EXTM3U\n#dev/s1\n", nullptr},
        PathCase{"PlaylistPortAsText", "POST", "hls/playlist/generate",
                 R"({"host":"127.0.0.1","port":"8000","deviceId":"dev","streamId":"s1",)"
                 R"("begin":"2026-12-16T00:00:00Z","end":"2026-12-16T01:00:00Z"})",
                 400, "port: Expected QJsonValue::Double, got QJsonValue::String", nullptr}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// Every method that reads an enumeration, with numbers where its key text is expected: an enumerator's value is
// taken; any other number is answered 400 naming the key path, queues nothing and leaves no record of a source path.
class ApiAdapterEnumerationNumbers : public ApiAdapterTest, public ::testing::WithParamInterface<PathCase>
{
};

TEST_P(ApiAdapterEnumerationNumbers, TakenOnlyWhenAnEnumeratorHasThem)
{
    expectAnswerAndCall(*this, GetParam());
    EXPECT_EQ(log.unfitRecords(), std::vector<std::string>{}) << log.dump();
    // Queries do not show in the CallLog, so for these paths the provider's own record is checked:
    // it must be empty after a refusal and filled after a 200. rfind() with position 0 tests for
    // the prefix.
    if (std::string(GetParam().path).rfind("provider/", 0) == 0)
    {
        const std::lock_guard lock(provider.mutex);
        EXPECT_EQ(provider.calls.empty(), GetParam().status != 200);
    }
}

// A POST the adapter refuses with 400 and the message, calling nothing.
PathCase refusedPost(const char* name, const char* path, const char* body, const char* message)
{
    return PathCase{name, "POST", path, body, 400, message, nullptr};
}

// A macro because the raw string is joined with its neighbours at compile time, which a constant
// would not allow. It is a bare member without outer braces, so each case adds the opening brace
// before it and the rest of the object after it.
#define QEL_TRACK_ID R"("track_id":{"source":1,"unique":"u7","unit":"radar","device":"dev"})"

// In a list the message names the index of the entry that does not fit: [100,1] is refused with
// "object_classes > 1", as 100 at index 0 is an enumerator. Key texts and numbers may be mixed in
// one list, as in [100,"CAR"]. A fraction such as 1.5 is refused and not cut to the enumerator 1,
// and the number is repeated in the message as it was sent.
INSTANTIATE_TEST_SUITE_P(
    Methods, ApiAdapterEnumerationNumbers,
    ::testing::Values(
        PathCase{"MarkOfAnEnumerator", "POST", "tracks/set_confirmation", "{" QEL_TRACK_ID R"(,"mark":1})", 200, "{}",
                 "setTrackConfirmation u7"},
        refusedPost("MarkOfNoEnumerator", "tracks/set_confirmation",
                    "{" QEL_TRACK_ID R"(,"mark":7})", "mark: Unexpected value '7'"),
        refusedPost("MarkFraction", "tracks/set_confirmation",
                    "{" QEL_TRACK_ID R"(,"mark":1.5})", "mark: Unexpected value '1.5'"),
        PathCase{"ClassOfAnEnumerator", "POST", "tracks/set_operators_classification",
                 "{" QEL_TRACK_ID R"(,"object_class":105,"timestamp":"2026-12-16T04:00:00Z"})", 200, "{}",
                 "setTrackOperatorsClassification u7"},
        refusedPost("ClassOfNoEnumerator", "tracks/set_operators_classification",
                    "{" QEL_TRACK_ID R"(,"object_class":1,"timestamp":"2026-12-16T04:00:00Z"})",
                    "object_class: Unexpected value '1'"),
        refusedPost("FilteredMarkOfNoEnumerator", "tracks/set_confirmation_classification_filtered",
                    R"({"filters":{},"mark":7})", "mark: Unexpected value '7'"),
        refusedPost("FilteredClassOfNoEnumerator", "tracks/set_confirmation_classification_filtered",
                    R"({"filters":{},"mark":"REJECTED","object_class":99999})",
                    "object_class: Unexpected value '99999'"),
        refusedPost("FilteredByClassOfNoEnumerator", "tracks/set_confirmation_classification_filtered",
                    R"({"filters":{"object_classes":[100,1]},"mark":2})",
                    "filters > object_classes > 1: Unexpected value '1'"),
        refusedPost("FilteredByLevelOfNoEnumerator", "tracks/set_confirmation_classification_filtered",
                    R"({"filters":{"alarm_levels":[7]},"mark":2})", "filters > alarm_levels > 0: Unexpected value '7'"),
        refusedPost("FilteredBySourceOfNoEnumerator", "tracks/set_confirmation_classification_filtered",
                    R"({"filters":{"classification_sources":[5]},"mark":2})",
                    "filters > classification_sources > 0: Unexpected value '5'"),
        refusedPost("FilteredByMarkOfNoEnumerator", "tracks/set_confirmation_classification_filtered",
                    R"({"filters":{"confirmation_marks":[3]},"mark":2})",
                    "filters > confirmation_marks > 0: Unexpected value '3'"),
        PathCase{"FilteredByEnumerators", "POST", "tracks/set_confirmation_classification_filtered",
                 R"({"filters":{"object_classes":[100,255],"alarm_levels":[0,3],"classification_sources":[4],)"
                 R"("confirmation_marks":[2]},"mark":2,"object_class":200})",
                 200, "{}", "setTrackConfirmationClassificationFiltered"},
        refusedPost("FindByClassOfNoEnumerator", "provider/find_tracks",
                    R"({"object_classes":[1]})", "object_classes > 0: Unexpected value '1'"),
        refusedPost("FindByClassBeyondEveryEnumerator", "provider/find_tracks",
                    R"({"object_classes":[99999]})", "object_classes > 0: Unexpected value '99999'"),
        refusedPost("FindByLevelOfNoEnumerator", "provider/find_tracks",
                    R"({"alarm_levels":[7]})", "alarm_levels > 0: Unexpected value '7'"),
        refusedPost("FindBySourceOfNoEnumerator", "provider/find_tracks",
                    R"({"classification_sources":[0,254]})", "classification_sources > 1: Unexpected value '254'"),
        refusedPost("FindByMarkOfNoEnumerator", "provider/find_tracks",
                    R"({"confirmation_marks":[-1]})", "confirmation_marks > 0: Unexpected value '-1'"),
        PathCase{"FindByEnumerators", "POST", "provider/find_tracks",
                 R"({"object_classes":[100,"CAR"],"alarm_levels":[2],"classification_sources":[255],)"
                 R"("confirmation_marks":[0]})",
                 200, R"({"tracks":[],"all_tracks_count":0})", nullptr}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

#undef QEL_TRACK_ID

// Follows four requests into the provider. An empty filter arrives with offset 0 and count 200.
// The same track id sent twice counts as two, so duplicates are not dropped on the way. The zone
// arrives as its plain name, and the telemetry query keeps the keys of the request.
TEST_F(ApiAdapterTest, QueriesGetWhatTheRequestSays)
{
    ASSERT_EQ(call("POST", "provider/find_tracks", operatorToken, "{}")->status, 200);
    ASSERT_EQ(call("POST", "provider/find_track_preview", operatorToken,
                   std::string(R"({"ids":[)") + trackId + "," + trackId + "]}")
                  ->status,
              200);
    ASSERT_EQ(call("POST", "provider/find_dates", operatorToken, R"({"device_id":"dev","timeZone":"RXVyb3BlL0Jlcmxpbg=="})")
                  ->status,
              200);
    ASSERT_EQ(call("POST", "provider/find_telemetries", operatorToken, R"({"to":"20"})")->status, 200);
    // Taken after the last answer: held any earlier, it would block the fake in the middle of a
    // request.
    const std::lock_guard lock(provider.mutex);
    ASSERT_TRUE(provider.lastFilter);
    EXPECT_EQ(provider.lastFilter->offset, 0);
    EXPECT_EQ(provider.lastFilter->count, 200);
    EXPECT_EQ(provider.previewCount, 2);
    EXPECT_EQ(provider.lastDatesQuery, QStringLiteral("dev|Europe/Berlin"));
    // Without "tags" every tag: the query is told so by an empty list; the caller's token stays out.
    EXPECT_EQ(compact(provider.lastTelemetryQuery), R"({"tags":[],"to":"20"})");
}

// One request by one user and the status it must get. The answer's body is not compared, only
// printed when the status is wrong.
struct StatusCase
{
    const char* name;
    const char* user; // "admin", "operator", "" for no token, "forged" for a token never issued
    const char* method;
    const char* path;
    const char* body;
    int status;
};

class ApiAdapterAccess : public ApiAdapterTest, public ::testing::WithParamInterface<StatusCase>
{
};

// The events are processed before the records are read, because an empty CallLog proves nothing
// while a call could still be waiting in the queue.
TEST_P(ApiAdapterAccess, TokenAndGroups)
{
    const StatusCase& c = GetParam();
    const std::string user = c.user;
    const std::string token = user == "admin"      ? adminToken
                              : user == "operator" ? operatorToken
                              : user == "forged"   ? std::string(40, 'f')
                                                   : std::string();
    const auto result = call(c.method, c.path, token, c.body);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, c.status) << result->body;
    QCoreApplication::processEvents();
    // A refusal has to come before the adapter does any work, so neither a command nor a query may
    // have been recorded. For a 200 the calls themselves are covered by ApiAdapterPaths.
    if (c.status != 200)
    {
        EXPECT_TRUE(calls.taken().empty());
        const std::lock_guard lock(provider.mutex);
        EXPECT_TRUE(provider.calls.empty());
    }
}

// Covers three refusals. 401 means that the request has no token, or one that was not issued; 403
// that the user is known but the group may not call the method; 404 that the path is declared for
// another HTTP method, as source/find_all for GET and source/delete for DELETE.
INSTANTIATE_TEST_SUITE_P(
    Users, ApiAdapterAccess,
    ::testing::Values(StatusCase{"NoToken", "", "POST", "provider/find_tracks", "{}", 401},
                      StatusCase{"ForgedToken", "forged", "POST", "provider/find_tracks", "{}", 401},
                      StatusCase{"NoTokenForState", "", "GET", "broadcast/get_state", "", 401},
                      StatusCase{"OperatorFinds", "operator", "POST", "provider/find_tracks", "{}", 200},
                      StatusCase{"OperatorLists", "operator", "GET", "source/find_all", "", 200},
                      StatusCase{"OperatorPlays", "operator", "POST", "broadcast/play", "{}", 200},
                      StatusCase{"OperatorAdds", "operator", "POST", "source/add",
                                 R"({"name":"n","host":"10.0.0.5","credentials":{"device":{"login":"a"}}})", 403},
                      StatusCase{"OperatorDeletes", "operator", "DELETE", "source/delete", R"({"id":"src1"})", 403},
                      StatusCase{"OperatorChangesHost", "operator", "POST", "source/src1/change_host",
                                 R"({"host":"10.0.0.6"})", 403},
                      StatusCase{"AdminDeletes", "admin", "DELETE", "source/delete", R"({"id":"src1"})", 200},
                      StatusCase{"FindAllIsNoPost", "admin", "POST", "source/find_all", "{}", 404},
                      StatusCase{"DeleteIsNoPost", "admin", "POST", "source/delete", R"({"id":"src1"})", 404}),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

struct ErrorCase
{
    const char* name;
    const char* text;
    // The code the provider reports, whereas status is what the client gets. The two differ when
    // the code is no HTTP status: 0 is answered as 500.
    int code;
    int status;
    const char* body;
};

class ApiAdapterErrors : public ApiAdapterTest, public ::testing::WithParamInterface<ErrorCase>
{
};

// Sets one error in the fake, where it stays for the whole test, and sends each of the provider's
// seven queries once. The error's text must come back unchanged as plain text, not wrapped in
// JSON.
TEST_P(ApiAdapterErrors, ProviderErrorIsTheAnswersStatusAndText)
{
    const ErrorCase& c = GetParam();
    {
        const std::lock_guard lock(provider.mutex);
        provider.error = ErrorInfo{QString::fromUtf8(c.text), c.code};
    }
    // One readable request for each query, so the failure can only come from the provider and not
    // from reading the body. A query added to the provider needs its line here.
    const std::vector<std::pair<std::string, std::string>> queries{
        {"provider/find_tracks", "{}"},
        {"provider/find_track_by_id", trackId},
        {"provider/find_track_dates", R"({"device_id":"dev","time_zone":"VVRD"})"},
        {"provider/find_track_preview", R"({"ids":[]})"},
        {"provider/find_telemetries", "{}"},
        {"provider/find_segments", R"({"device_id":"dev","begin":"2026-12-16T00:00:00Z","end":"2026-12-16T01:00:00Z"})"},
        {"provider/find_dates", R"({"device_id":"dev","timeZone":"VVRD"})"}};
    for (const auto& [path, body] : queries)
    {
        const auto result = call("POST", path, operatorToken, body);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(result->status, c.status) << path;
        EXPECT_EQ(result->body, c.body) << path;
        EXPECT_EQ(result->get_header_value("Content-Type"), "text/plain") << path;
    }
    // Failed requests of one status and reason from one address are logged for the first 5 a minute.
    EXPECT_EQ(log.count(SeverityLevel::ERROR, c.text), std::min(static_cast<int>(queries.size()), 5)) << log.dump();
}

// The first two codes are HTTP statuses and pass through as they are; the third has no status of
// its own and falls back to 500, still with the provider's text.
INSTANTIATE_TEST_SUITE_P(
    Errors, ApiAdapterErrors,
    ::testing::Values(ErrorCase{"Database", "Database unavailable", 503, 503, "Database unavailable"},
                      ErrorCase{"Query", "Internal server error", 500, 500, "Internal server error"},
                      ErrorCase{"NoStatus", "Strange failure", 0, 500, "Strange failure"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(ApiAdapterTest, StateIsThePlayersKeyText)
{
    const std::vector<std::pair<PlayerState, QString>> states{{PlayerState::STOPPED, QStringLiteral("STOPPED")},
                                                              {PlayerState::PAUSED, QStringLiteral("PAUSED")},
                                                              {PlayerState::PLAYING, QStringLiteral("PLAYING")}};
    for (const auto& [state, text] : states)
    {
        // The state is changed without emitting a player signal, and the next answer must show it.
        // The adapter therefore has to ask the player for each request and cannot rely on a state
        // it remembered.
        player.currentState = state;
        const auto result = call("GET", "broadcast/get_state", operatorToken);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 200);
        EXPECT_EQ(parse(result->body), (QJsonObject{{QStringLiteral("data"), text}}));
    }
}

// While the replay's database cannot be had, a seek or a play would start a replay that cannot come: each answers
// 503 and reaches no player; stop and pause, which need no database, are taken. Once it is back every command is.
TEST_F(ApiAdapterTest, SeekAndPlayAnswerUnavailableWhileTheReplaysDatabaseIsAway)
{
    // The check keeps a reference to this local, so no request may be sent once the test's body
    // has ended. It is atomic because the check may run on another thread than the test.
    std::atomic<bool> available{false};
    adapter->setReplayDatabaseCheck([&available] { return available.load(); });
    struct Command
    {
        const char* path;
        const char* body;
        int whileAway;
        const char* call;
    };
    const std::vector<Command> commands{{"broadcast/seek", R"({"seek":"2026-12-16T03:30:00Z"})", 503,
                                         "seek 2026-12-16T03:30:00Z"},
                                        {"broadcast/play", "{}", 503, "play"},
                                        {"broadcast/pause", "{}", 200, "pause"},
                                        {"broadcast/stop", "{}", 200, "stop"}};
    // Collects the calls of the accepted requests in the order they are sent. The first round adds
    // pause and stop, the second seek, play, pause and stop, which makes six.
    std::vector<QString> expected;
    for (const bool back : {false, true})
    {
        available = back;
        for (const auto& command : commands)
        {
            SCOPED_TRACE(std::string(command.path) + (back ? " back" : " away"));
            const auto answer = call("POST", command.path, operatorToken, command.body);
            ASSERT_TRUE(answer);
            const int status = back ? 200 : command.whileAway;
            EXPECT_EQ(answer->status, status) << answer->body;
            EXPECT_EQ(answer->body, status == 503 ? std::string("Database unavailable") : std::string("{}"));
            if (status == 200)
            {
                expected.push_back(QString::fromLatin1(command.call));
            }
        }
    }
    // The wait ends as soon as six calls are there. Comparing the lists then shows that the
    // refused seek and play of the first round were not merely delayed, and that the queue kept
    // the order of the requests.
    ASSERT_TRUE(waitUntil([&] { return calls.taken().size() >= expected.size(); })) << calls.taken().size();
    EXPECT_EQ(calls.taken(), expected);
}

// Adds a source through the API and then changes its host under the id from the first answer. The
// id src2 follows from the single source that the fake begins with.
TEST_F(ApiAdapterTest, AddAnswersTheNewSourceAndItsHostCanBeChanged)
{
    const auto added = call("POST", "source/add", adminToken,
                            R"({"name":"North","host":"10.0.0.2","credentials":{"device":{"login":"radar",)"
                            R"("password":"pw"}}})");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    EXPECT_EQ(compact(parse(added->body)),
              compact(parse(R"({"id":"src2","name":"North","device_id":"dev-src2","host":"10.0.0.2",)"
                            R"("streams":[{"id":"s1","name":"Main","type":"full_size"}]})")));
    // The one pattern route serves the source added after start.
    const auto changed = call("POST", "source/src2/change_host", adminToken,
                              R"({"name":"ignored","host":"radar-2.local","credentials":{"device":{"login":"op",)"
                              R"("password":"pw2"}}})");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200) << changed->body;
    EXPECT_EQ(changed->body, "{}");
    // The cast holds because the fake creates nothing but RecordingSource objects. No events are
    // processed between the answer and this check, so changeHost() must have been called before
    // the answer was sent, unlike the queued commands.
    auto* source = static_cast<RecordingSource*>(sources.find(QStringLiteral("src2")));
    ASSERT_NE(source, nullptr);
    const std::lock_guard lock(source->mutex);
    // Host, login and password arrive, in this order. The name in the request is not passed on.
    EXPECT_EQ(source->changes, std::vector<QString>{QStringLiteral("radar-2.local|op|pw2")});
}

// "source/<id>/change_host" exists for the sources there were since the start, as if registered once per source:
// an id that never was one is answered as any unknown method, whoever asks; one removed since keeps its {}.
struct ChangeHostCase
{
    const char* name;
    const char* id;
    const char* user; // "admin", "operator" or "" (no token)
    int status;
    const char* answer;
};

// GoogleTest finds this function through the argument's type and prints the name of the case,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const ChangeHostCase& c, std::ostream* stream)
{
    *stream << c.name;
}

class ApiAdapterChangeHost : public ApiAdapterTest, public ::testing::WithParamInterface<ChangeHostCase>
{
};

// Prepares both kinds of id before the actual request: one that was a source and is gone, and, in
// the other cases, one that was not a source at all. The same request is then sent for the id and
// the user of the case.
TEST_P(ApiAdapterChangeHost, AnswersOnlyForIdsThatWereSources)
{
    const ChangeHostCase& c = GetParam();
    // src2 is added and gone before its answer is made, as after a removal on the main thread.
    sources.removedAfterAdd = true;
    const auto added = call("POST", "source/add", adminToken,
                            R"({"name":"South","host":"10.0.0.3","credentials":{"device":{"login":"radar"}}})");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    // A precondition for the src2 cases: as the manager no longer finds the source, the 200
    // expected below can rest only on the adapter's own knowledge of the ids there have been.
    ASSERT_EQ(sources.find(QStringLiteral("src2")), nullptr);

    const std::string user = c.user;
    const std::string token = user == "admin" ? adminToken : user == "operator" ? operatorToken : std::string();
    const std::string path = std::string("source/") + c.id + "/change_host";
    const auto changed = call("POST", path, token, R"({"name":"","host":"10.0.0.9","credentials":{"device":{"login":"a"}}})");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, c.status) << changed->body;
    EXPECT_EQ(changed->body, c.answer);
    if (c.status == 404)
    {
        // The refusal has to be logged once and with the full path. The other statuses are not
        // looked up in the log.
        EXPECT_EQ(log.count(SeverityLevel::WARNING, "Request refused: POST /api/v1/" + path + " 404 Not found"), 1)
            << log.dump();
    }
    // No source got a new host: src1 was not asked, src2 is gone.
    auto* first = static_cast<RecordingSource*>(sources.find(QStringLiteral("src1")));
    ASSERT_NE(first, nullptr);
    const std::lock_guard lock(first->mutex);
    EXPECT_TRUE(first->changes.empty());
}

// For an id that was not a source the answer is 404 whether the caller is admin, operator or sends
// no token, so the id is decided before the user. For src2 the group counts as usual: the admin
// gets {}, the operator 403. The id "id" makes sure that the placeholder's name in the route is
// not taken for a source.
INSTANTIATE_TEST_SUITE_P(
    Ids, ApiAdapterChangeHost,
    ::testing::Values(ChangeHostCase{"NeverASource", "nosuch7", "admin", 404, ""},
                      ChangeHostCase{"NeverASourceAsOperator", "nosuch7", "operator", 404, ""},
                      ChangeHostCase{"NeverASourceWithoutToken", "nosuch7", "", 404, ""},
                      ChangeHostCase{"TheTemplatesName", "id", "admin", 404, ""},
                      ChangeHostCase{"WithADash", "src-1", "admin", 404, ""},
                      ChangeHostCase{"RemovedSinceItsAdd", "src2", "admin", 200, "{}"},
                      ChangeHostCase{"RemovedAsOperator", "src2", "operator", 403, "Operation not permitted"}),
    [](const ::testing::TestParamInfo<ChangeHostCase>& info) { return std::string(info.param.name); });

// The HTTP worker answers from the copy the add handed back: the source itself may be gone by then.
TEST_F(ApiAdapterTest, AddAnswersFromTheCopyOfTheNewSource)
{
    sources.removedAfterAdd = true;
    const auto added = call("POST", "source/add", adminToken,
                            R"({"name":"South","host":"10.0.0.3","credentials":{"device":{"login":"radar"}}})");
    ASSERT_TRUE(added);
    ASSERT_EQ(added->status, 200) << added->body;
    // Name and host come from the request, device and stream from sourceRecord(). All of them have
    // to travel in the returned record, because the source was destroyed inside add().
    EXPECT_EQ(compact(parse(added->body)),
              compact(parse(R"({"id":"src2","name":"South","device_id":"dev-src2","host":"10.0.0.3",)"
                            R"("streams":[{"id":"s1","name":"Main","type":"full_size"}]})")));
}

// Needs no adapter object, as the conversion is static. The record holds the ports 8080 and 8081
// and the RTSP settings with a password, and none of these has a place in the expected text. The
// type "full_size" is not set by sourceRecord(), so it is what the stream settings hold by
// default.
TEST(ApiAdapterSourceData, HostWithoutPortAndStreamsWithoutRtsp)
{
    const core::SourceData data = ApiAdapter::toSourceData(sourceRecord(QStringLiteral("a1"), "radar.local"));
    EXPECT_EQ(compact(ToJsonConverter<core::SourceData>::convert(data).toObject()),
              R"({"device_id":"dev-a1","host":"radar.local","id":"a1","name":"Radar a1",)"
              R"("streams":[{"id":"s1","name":"Main","type":"full_size"}]})");
}

// Connects two clients to the push server, emits three player events from another thread and
// expects both clients to receive all three in the order they were emitted.
TEST_F(ApiAdapterTest, PlayerEventsReachEveryClientInOrder)
{
    std::vector<std::unique_ptr<QWebSocket>> clients;
    // Sized for both clients before any connection is made: the slots write into it through a
    // reference and their own index, so it must not be resized later.
    std::vector<std::vector<QJsonObject>> received(2);
    std::atomic<int> connectedClients{0};
    // On the server's thread: a client counts once the server keeps its socket.
    QObject::connect(
        pushServer.get(), &http::WebSocketServer::clientConnected, pushServer.get(),
        [&connectedClients](const QString&) { ++connectedClients; }, Qt::DirectConnection);
    for (int i = 0; i < 2; ++i)
    {
        clients.push_back(std::make_unique<QWebSocket>());
        QObject::connect(clients.back().get(), &QWebSocket::binaryMessageReceived,
                         [&received, i](const QByteArray& frame) {
                             received[static_cast<std::size_t>(i)].push_back(QJsonDocument::fromJson(frame).object());
                         });
        clients.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(pushServer->port())));
        // Two waits are needed. The client's state says that the handshake is done on its side,
        // while the counter says that the server has stored the socket. An event sent between the
        // two would miss this client.
        ASSERT_TRUE(waitUntil([&] { return clients.back()->state() == QAbstractSocket::ConnectedState; }));
        ASSERT_TRUE(waitUntil([&] { return connectedClients == i + 1; }));
    }
    // A fixed time in UTC. The events use it plus 0, 5 and 9 seconds, so events that were swapped,
    // or that carry the wrong time, show in the comparison.
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1797400000, Qt::UTC);
    // From the player's own thread, as the threaded player emits.
    std::thread emitter([&] {
        emit player.signalObject->playing(t0);
        emit player.signalObject->paused(t0.addSecs(5));
        emit player.signalObject->stopped(t0.addSecs(9));
    });
    // join() returns when the signals are emitted, not when the frames have arrived. The client
    // sockets live on this thread and receive only while waitUntil() below runs its event loop, so
    // the emitter can be joined first without blocking the delivery.
    emitter.join();
    ASSERT_TRUE(waitUntil([&] { return received[0].size() == 3 && received[1].size() == 3; }))
        << received[0].size() << " " << received[1].size();
    const std::vector<QJsonObject> expected{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("broadcast/playing")},
                    {QStringLiteral("data"), t0.toString(Qt::ISODate)}},
        QJsonObject{{QStringLiteral("type"), QStringLiteral("broadcast/paused")},
                    {QStringLiteral("data"), t0.addSecs(5).toString(Qt::ISODate)}},
        QJsonObject{{QStringLiteral("type"), QStringLiteral("broadcast/stopped")},
                    {QStringLiteral("data"), t0.addSecs(9).toString(Qt::ISODate)}}};
    // Both lists are compared in full, so a missing, repeated or reordered event fails for the
    // client it concerns.
    EXPECT_EQ(received[0], expected);
    EXPECT_EQ(received[1], expected);
    // One record for two receivers: the message is logged per event and not per client.
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Send message broadcast/paused time "), 1) << log.dump();
}

// Sends a removal that throws on the main thread, followed by a play. The exception must end as a
// log record, and the queue must go on with the next call.
TEST_F(ApiAdapterTest, QueuedWorkThatFailsIsLoggedAndTheNextRuns)
{
    sources.signalObject.get();
    // A removal the manager refuses by throwing.
    struct Throwing : RecordingSourceManager
    {
        using RecordingSourceManager::RecordingSourceManager;
        void remove(const QString& id) override
        {
            // Recorded before throwing, so the CallLog proves that the call did arrive.
            RecordingSourceManager::remove(id);
            throw std::runtime_error("cannot remove " + id.toStdString());
        }
    };
    Throwing throwing{calls};
    // The adapter made in SetUp() works on the ordinary source manager, so adapter and gateway are
    // built anew around the throwing one. The token storage is kept, which is why adminToken is
    // still valid on the new server.
    adapter.reset();
    gateway.reset();
    auto server = std::make_unique<http::AuthHttpServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0},
                                                         tokens.get(), tokens.get());
    server->listen();
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    gateway = std::make_unique<zef::apigateway::ApiGateway>(
        std::move(server), std::make_unique<zef::apigateway::ApiDescriptionJsonFile>(shippedDescription()));
    adapter = std::make_unique<ApiAdapter>(&manager, &provider, &player, &throwing, &playlists, pushServer.get(),
                                           *gateway);
    // Both requests are answered 200, although the first one's work fails: the answer does not
    // wait for the queued call, so the failure can show in the log only.
    ASSERT_EQ(call("DELETE", "source/delete", adminToken, R"({"id":"x1"})")->status, 200);
    ASSERT_EQ(call("POST", "broadcast/play", adminToken)->status, 200);
    ASSERT_TRUE(waitUntil([this] { return calls.taken().size() == 2; }));
    EXPECT_EQ(calls.taken(), (std::vector<QString>{QStringLiteral("remove x1"), QStringLiteral("play")}));
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Async handler run failed: source/delete - cannot remove x1"), 1)
        << log.dump();
}

// Takes one method out of the API description and expects the adapter's constructor to throw. A
// handler without a declared method is thus found at the start of the service and not at the first
// request.
TEST(ApiAdapterRegistration, DescriptionWithoutAMethodFailsTheConstruction)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("qel-archive-api.json"));
    // The lambda is called on the spot and serves to keep the file object local to the reading.
    QJsonObject description = QJsonDocument::fromJson([&] {
                                  QFile shipped(shippedDescription());
                                  EXPECT_TRUE(shipped.open(QIODevice::ReadOnly));
                                  return shipped.readAll();
                              }())
                                  .object();
    // The number of methods in the description, to be changed when one is added or removed. The
    // check also stops the test when the file could not be read: the object would be empty, and
    // the removal below would prove nothing.
    ASSERT_EQ(description.size(), 21);
    description.remove(QStringLiteral("hls/playlist/generate"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(description).toJson());
    file.close();
    CallLog calls;
    RecordingProvider provider;
    RecordingManager manager{calls};
    RecordingPlayer player{calls};
    RecordingSourceManager sources{calls};
    TextPlaylists playlists;
    http::WebSocketServer pushServer(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0});
    // The server is not told to listen, as no request is sent. What differs from a working setup
    // is the missing entry in the description, which the constructor below has to notice.
    zef::apigateway::ApiGateway gateway(
        std::make_unique<http::HttpServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0}, nullptr),
        std::make_unique<zef::apigateway::ApiDescriptionJsonFile>(path));
    EXPECT_THROW(ApiAdapter(&manager, &provider, &player, &sources, &playlists, &pushServer, gateway),
                 exception::InvalidValue);
}


// ----- lists in request bodies ------------------------------------------------------------------------------

using qel::archive::server::ListBound;

// Element i of a list of the length under the key: the first one names what the seeded archive holds, the others
// nothing in it.
QJsonValue listElement(const QString& key, int i, int length)
{
    // An element is chosen by the name of its list, not by the method, so device_ids gets the same
    // texts wherever it occurs.
    if (key == QLatin1String("device_ids"))
    {
        return i == 0 ? QStringLiteral("radar-1") : QStringLiteral("nobody-%1").arg(i);
    }
    if (key == QLatin1String("ids"))
    {
        // The elements differ in their unique text alone; source, unit and device match the seeded
        // track u1. A search that compared only the other parts would find it for each element.
        return QJsonObject{{QStringLiteral("source"), 2},
                           {QStringLiteral("unique"), i == 0 ? QStringLiteral("u1") : QStringLiteral("none-%1").arg(i)},
                           {QStringLiteral("unit"), QStringLiteral("unit-1")},
                           {QStringLiteral("device"), QStringLiteral("radar-1")}};
    }
    if (key == QLatin1String("tags"))
    {
        return i == 0 ? QStringLiteral("temperature") : QStringLiteral("tag-%1").arg(i);
    }
    if (key == QLatin1String("area"))
    {
        // Corners of a circle of about 1 km around the seeded track's points, whatever their number.
        const double angle = 2 * M_PI * i / length;
        // The corners are spread evenly over the full turn: with a length of 4 they lie at 0, 90,
        // 180 and 270 degrees. 0.01 degrees of latitude is about 1.1 km, so the seeded points,
        // which are at most 0.001 degrees from the centre, stay inside for a list of ten as well
        // as for a longer one.
        return QJsonObject{{QStringLiteral("latitude"), 55.0 + 0.01 * std::sin(angle)},
                           {QStringLiteral("longitude"), 37.0 + 0.01 * std::cos(angle)}};
    }
    // The remaining keys are lists of a TrackFilter. The filter is built as an object and run
    // through its converter, and the element is then picked out by its key, so its form is the one
    // the API reads.
    core::TrackFilter sample;
    // A square around the seeded points, or one far from them.
    const double latitude = i == 0 ? 55.0 : 10.0 + 0.001 * i;
    const double longitude = i == 0 ? 37.0 : 10.0;
    sample.geoZones = {qel::geo::core::BlankZone(QGeoPolygon({{latitude - 0.01, longitude - 0.01},
                                                              {latitude - 0.01, longitude + 0.01},
                                                              {latitude + 0.01, longitude + 0.01},
                                                              {latitude + 0.01, longitude - 0.01}}),
                                                 Qt::red)};
    // Two values for each enumeration: element 0 uses the first and all later elements repeat the
    // second, since an enumeration has too few values to fill a long list with different ones.
    sample.objectClasses = {qelcore::ObjectClass::DRONE, qelcore::ObjectClass::SHIP};
    sample.alarmLevels = {qelcore::AlarmLevel::NONE, qelcore::AlarmLevel::CRITICAL};
    sample.classificationSources = {qelcore::DeviceUnitType::RADAR, qelcore::DeviceUnitType::OPERATOR};
    sample.confirmationMarks = {qelcore::ConfirmationMark::UNPROCESSED, qelcore::ConfirmationMark::REJECTED};
    const QJsonArray values = json::toJson(sample).toObject().value(key).toArray();
    // The sample holds a single zone, built for this very i, so it is found at index 0. The
    // enumeration lists hold two values: 0 for the first element, 1 for the others. A key that the
    // filter does not have gives an empty array and from it an undefined value, so a new kind of
    // list needs a branch of its own above.
    return key == QLatin1String("geo_zones") ? values.at(0) : values.at(i == 0 ? 0 : 1);
}

// The value with a list of the length at the key path from index on; "*" is a list of one element there.
QJsonValue withList(const QJsonValue& value, const QStringList& parts, int index, int length)
{
    // End of the path: here the list itself is made, and its elements are chosen by the last key.
    // For the path "device_ids" the first call inserts that key into the object, and the second
    // call, with index 1 equal to the number of parts, returns the list.
    if (index == parts.size())
    {
        QJsonArray list;
        for (int i = 0; i < length; ++i)
        {
            list.append(listElement(parts.back(), i, length));
        }
        return list;
    }
    // A star stands between the key of a list and a key inside its elements. For "outer > * >
    // inner" the outer list gets one element, made for the key before the star, and the long list
    // goes into that element under inner. A path cannot begin with a star, as the part before it
    // is read.
    if (parts[index] == QLatin1String("*"))
    {
        return QJsonArray{withList(listElement(parts[index - 1], 0, 1), parts, index + 1, length)};
    }
    // Starts from the object that is there already, so members outside the path are kept, such as
    // the mark beside the filters. A value that is no object yet is taken as an empty one.
    QJsonObject object = value.toObject();
    object.insert(parts[index], withList(object.value(parts[index]), parts, index + 1, length));
    return object;
}

// A request of the bound's method that the method reads, with a list of the length at the bound's key path.
std::string requestWithList(const ListBound& bound, int length)
{
    QJsonObject request;
    // This method wants filters and a mark beside the list, or it would answer 400 for a reason
    // that has nothing to do with the length. The other methods start from an empty object.
    if (QLatin1String(bound.method) == QLatin1String("tracks/set_confirmation_classification_filtered"))
    {
        request = QJsonObject{{QStringLiteral("filters"), QJsonObject()},
                              {QStringLiteral("mark"), QStringLiteral("REJECTED")},
                              {QStringLiteral("object_class"), QJsonValue::Null}};
    }
    // The key path is written as in the refusals, with its parts joined by " > ", so splitting at
    // that text gives the keys and stars one by one.
    const QJsonValue whole =
        withList(request, QString::fromLatin1(bound.keyPath).split(QStringLiteral(" > ")), 0, length);
    return QJsonDocument(whole.toObject()).toJson(QJsonDocument::Compact).toStdString();
}

// Makes a test name out of method and key path. "provider/find_tracks" with "device_ids" becomes
// "provider_find_tracks_device_ids". Slashes, blanks, arrows and stars all turn into underscores,
// so two bounds that differ in such characters alone would clash.
std::string boundName(const ::testing::TestParamInfo<ListBound>& info)
{
    std::string name = std::string(info.param.method) + "_" + info.param.keyPath;
    for (char& c : name)
    {
        // The cast is needed because isalnum() is undefined for negative values, and a plain char
        // may be negative.
        if (!std::isalnum(static_cast<unsigned char>(c)))
        {
            c = '_';
        }
    }
    return name;
}

class ApiAdapterListBounds : public ApiAdapterTest, public ::testing::WithParamInterface<ListBound>
{
};

// A list at its bound is read; one entry more is refused naming the key, before the archive is asked anything.
TEST_P(ApiAdapterListBounds, LongerListIsRefusedNamingItsKey)
{
    const ListBound& bound = GetParam();
    const auto atBound = call("POST", bound.method, operatorToken, requestWithList(bound, bound.maxLength));
    ASSERT_TRUE(atBound);
    EXPECT_EQ(atBound->status, 200) << atBound->body;
    // Depending on the method the accepted request leaves a query in the provider or a command in
    // the CallLog. Waiting for either also lets a queued command run now, so it cannot turn up in
    // the second half and look like the work of the refused request.
    EXPECT_TRUE(waitUntil([&] {
        const std::lock_guard lock(provider.mutex);
        return !provider.calls.empty() || !calls.taken().empty();
    }));
    {
        // Both records are emptied, so anything found after the second request was caused by it.
        const std::lock_guard lock(provider.mutex);
        provider.calls.clear();
    }
    {
        const std::lock_guard lock(calls.mutex);
        calls.calls.clear();
    }

    const auto beyond = call("POST", bound.method, operatorToken, requestWithList(bound, bound.maxLength + 1));
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->status, 400);
    // The bound has a star where a refusal has an index, and withList() puts the long list into
    // the first element, hence 0. For a bound of 10 on device_ids the whole text would read
    // "device_ids: At most 10 entries, got 11".
    const std::string path = QString::fromLatin1(bound.keyPath).replace(QStringLiteral("*"), QStringLiteral("0")).toStdString();
    EXPECT_EQ(beyond->body, path + ": At most " + std::to_string(bound.maxLength) + " entries, got "
                                + std::to_string(bound.maxLength + 1));
    QCoreApplication::processEvents();
    const std::lock_guard lock(provider.mutex);
    EXPECT_TRUE(provider.calls.empty());
    EXPECT_TRUE(calls.taken().empty());
}

// The cases are taken from requestListBounds() itself, so a bound added there is tested without a
// change here, provided that listElement() can make an element for its key.
INSTANTIATE_TEST_SUITE_P(Lists, ApiAdapterListBounds, ::testing::ValuesIn(qel::archive::server::requestListBounds()),
                         boundName);

// Every method of the API description whose request holds a list has its bounds, and each bound holds an entry.
TEST(ApiAdapterListBoundsTable, EveryBoundNamesAMethodOfTheDescription)
{
    QFile file(shippedDescription());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject description = QJsonDocument::fromJson(file.readAll()).object();
    for (const ListBound& bound : qel::archive::server::requestListBounds())
    {
        // The lookup is by exact name, so a misspelt method in the table fails here by name. An
        // unreadable description gives an empty object and fails for each bound.
        EXPECT_TRUE(description.contains(QLatin1String(bound.method))) << bound.method;
        EXPECT_GE(bound.maxLength, 1) << bound.keyPath;
    }
}

// ----- over the service's own objects on a real archive ---------------------------------------------------

qelcore::Track seededTrack(const QString& unique)
{
    // The values are tied to listElement(): source 2, unit-1 and radar-1 are repeated there, and
    // the points at latitude 55 and longitudes 37.000 and 37.001 lie inside its square and its
    // circle. Tracks made here differ in the unique text alone and share their times, on which the
    // paging test relies.
    qelcore::Track track;
    track.id = {2, unique, QStringLiteral("unit-1"), QStringLiteral("radar-1")};
    const QDateTime start(QDate(2026, 12, 15), QTime(10, 0), Qt::UTC);
    for (int i = 0; i < 2; ++i)
    {
        qelcore::TrackPoint point;
        point.timestamp = start.addSecs(i);
        point.coord = QGeoCoordinate(55.0, 37.0 + i / 1000.0, 10.0);
        track.points << point;
    }
    track.objectClass = qelcore::ObjectClass::DRONE;
    return track;
}

// Runs each test on both database dialects with the service's own provider, manager, player and
// playlist generator, over an archive seeded with the track u1. The source manager is still the
// fake. The HTTP server gets no authorization, so post() sends no token.
class ApiAdapterServices : public ::testing::TestWithParam<testsupport::Dialect>
{
protected:
    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        database.emplace(GetParam());
        ASSERT_TRUE(database->open());
        // Seeds the archive before the service's sessions are opened. The returned list has one
        // flag for each track, so a track that was not stored stops the test here.
        qel::archive::dao::TrackArchiveImpl archive(database->provider());
        ASSERT_EQ(archive.insert(QList<qelcore::Track>{seededTrack(QStringLiteral("u1"))}), std::vector<bool>{true});
        // Two sessions are opened because DataProvider takes two table providers. Manager, player
        // and playlist generator share the first session, and the second is used by DataProvider
        // alone.
        providers = database->newSession("DB for providers");
        tracks = database->newSession("DB for tracks");
        ASSERT_TRUE(providers && providers->isConnected() && tracks && tracks->isConnected());
        provider = std::make_unique<qel::archive::server::DataProvider>(providers->tableProvider(),
                                                                       tracks->tableProvider());
        manager = std::make_unique<qel::archive::server::DataManager>(providers->tableProvider());
        pushServer = std::make_unique<http::WebSocketServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0});
        pushServer->listen();
        player = std::make_unique<qel::archive::server::SingleSourcePlayer>(providers->tableProvider(),
                                                                           pushServer.get());
        playlists = std::make_unique<qel::archive::video::PlaylistGeneratorImpl>(providers->tableProvider());
        auto server = std::make_unique<http::HttpServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0},
                                                         nullptr);
        server->listen();
        client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
        // Allows for searches with lists at their bounds. The test of the time zones shortens it,
        // as a request that hangs is the failure it looks for.
        client->set_read_timeout(std::chrono::seconds(120));
        gateway = std::make_unique<zef::apigateway::ApiGateway>(
            std::move(server), std::make_unique<zef::apigateway::ApiDescriptionJsonFile>(shippedDescription()));
        adapter = std::make_unique<ApiAdapter>(manager.get(), provider.get(), player.get(), &sources, playlists.get(),
                                               pushServer.get(), *gateway);
    }

    void TearDown() override
    {
        // The exact reverse of SetUp(): whatever works on a session is destroyed before the
        // session, and the sessions before the database. A new member belongs at the mirrored
        // place in both functions.
        adapter.reset();
        gateway.reset();
        playlists.reset();
        player.reset();
        pushServer.reset();
        manager.reset();
        provider.reset();
        tracks.reset();
        providers.reset();
        database.reset();
    }

    // Like call() of the other fixture it takes the path without the prefix, but it can only send
    // a POST with a JSON body.
    httplib::Result post(const std::string& path, const std::string& body)
    {
        return client->Post(("/api/v1/" + path).c_str(), body, "application/json");
    }

    testsupport::LogCapture log;
    CallLog calls;
    RecordingSourceManager sources{calls};
    std::optional<archive_test_database::ArchiveTestDatabase> database;
    std::unique_ptr<qel::archive::db::ArchiveDbSession> providers;
    std::unique_ptr<qel::archive::db::ArchiveDbSession> tracks;
    std::unique_ptr<qel::archive::server::DataProvider> provider;
    std::unique_ptr<qel::archive::server::DataManager> manager;
    std::unique_ptr<http::WebSocketServer> pushServer;
    std::unique_ptr<qel::archive::server::SingleSourcePlayer> player;
    std::unique_ptr<qel::archive::video::PlaylistGeneratorImpl> playlists;
    std::unique_ptr<zef::apigateway::ApiGateway> gateway;
    std::unique_ptr<ApiAdapter> adapter;
    std::unique_ptr<httplib::Client> client;
};

// Walks through the service in one go: search, mark, player state, playlist, and then two outages
// with recovery. The steps share one archive and one service, so the later ones also show that the
// earlier ones left it working.
TEST_P(ApiAdapterServices, QueriesMarksStateAndAnUnavailableArchive)
{
    const auto found = post("provider/find_tracks", "{}");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->status, 200) << found->body;
    const QJsonObject page = parse(found->body);
    EXPECT_EQ(page.value(QStringLiteral("all_tracks_count")).toInt(), 1) << found->body;
    ASSERT_EQ(page.value(QStringLiteral("tracks")).toArray().size(), 1) << found->body;

    // The mark is found by the full id, so all four parts have to be those of seededTrack().
    const std::string id = R"({"source":2,"unique":"u1","unit":"unit-1","device":"radar-1"})";
    const auto marked = post("tracks/set_confirmation", R"({"track_id":)" + id + R"(,"mark":"CONFIRMED"})");
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->status, 200);
    EXPECT_EQ(marked->body, "{}");
    // The mark is queued to this thread and written on the manager's worker.
    EXPECT_TRUE(waitUntil([&] {
        const auto one = post("provider/find_track_by_id", id);
        return one && one->status == 200
               && parse(one->body).value(QStringLiteral("track")).toObject().value(QStringLiteral("confirm_mark"))
                      == QStringLiteral("CONFIRMED");
    }));

    const auto state = client->Get("/api/v1/broadcast/get_state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->body, R"({"data":"STOPPED"})");
    // Neither a device nor a time was set before, and play is expected to leave the player
    // STOPPED. The events have to be processed before the state is asked again, or the test would
    // see the state from before the queued call.
    ASSERT_EQ(post("broadcast/play", "{}")->status, 200);
    QCoreApplication::processEvents();
    EXPECT_EQ(client->Get("/api/v1/broadcast/get_state")->body, R"({"data":"STOPPED"})");

    const auto playlist = post("hls/playlist/generate",
                               R"({"host":"127.0.0.1","port":8086,"deviceId":"radar-1","streamId":"s1",)"
                               R"("begin":"2026-12-15T00:00:00Z","end":"2026-12-16T00:00:00Z"})");
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->status, 200) << playlist->body;
    // rfind() with position 0 checks the beginning only. No segments were stored, so the header is
    // what this archive can vouch for.
    EXPECT_EQ(playlist->body.rfind("#EXTM3U", 0), 0U) << playlist->body;

    // A database failure is no empty answer.
    ASSERT_TRUE(database->hideTable("tracks"));
    const auto unavailable = post("provider/find_tracks", "{}");
    // The table is given back before the answer is checked, so a failed ASSERT does not leave the
    // archive without it while the fixture is taken down.
    ASSERT_TRUE(database->restoreTable("tracks"));
    ASSERT_TRUE(unavailable);
    EXPECT_EQ(unavailable->status, 503) << unavailable->body;
    EXPECT_EQ(unavailable->body, "Database unavailable");
    // The same objects have to answer again without being rebuilt: a failed query may leave
    // neither the session nor the provider unusable.
    const auto again = post("provider/find_tracks", "{}");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200) << again->body;

    // Nor is a playlist the database could not give an empty one: it would claim that nothing was recorded.
    const std::string playlistQuery = R"({"host":"127.0.0.1","port":8086,"deviceId":"radar-1","streamId":"s1",)"
                                      R"("begin":"2026-12-15T00:00:00Z","end":"2026-12-16T00:00:00Z"})";
    ASSERT_GT(database->sourceId("radar-1"), 0);
    ASSERT_TRUE(database->hideTable("hls_segments"));
    const auto noPlaylist = post("hls/playlist/generate", playlistQuery);
    // As above, the table returns before the checks. This time the tracks are left alone and only
    // the segments are away, so the 503 comes from the playlist's own query.
    ASSERT_TRUE(database->restoreTable("hls_segments"));
    ASSERT_TRUE(noPlaylist);
    EXPECT_EQ(noPlaylist->status, 503) << noPlaylist->body;
    EXPECT_EQ(noPlaylist->body, "Database unavailable");
    EXPECT_EQ(log.count(appkit::logger::SeverityLevel::ERROR, "PlaylistGenerator: playlist queries fail: "), 1)
        << log.dump();
    const auto playlistAgain = post("hls/playlist/generate", playlistQuery);
    ASSERT_TRUE(playlistAgain);
    EXPECT_EQ(playlistAgain->status, 200) << playlistAgain->body;
    // The failure was logged once at ERROR and the recovery once at INFO, the latter with the
    // first playlist that worked again. The playlist made before the outage must not have left
    // such a record, or the count would be 2.
    EXPECT_EQ(log.count(appkit::logger::SeverityLevel::INFO, "PlaylistGenerator: playlist queries succeed again"), 1)
        << log.dump();
}

// A zone id that names a file is refused with 400 before anything opens it; a listed one still gives dates.
TEST_P(ApiAdapterServices, DatesQueriesTakeOnlyListedZones)
{
    testsupport::ZoneFileTrap trap;
    ASSERT_TRUE(trap.isReady());
    // A query blocked on the pipe would never answer.
    client->set_read_timeout(std::chrono::seconds(10));
    // The trap offers two ids, one for a pipe and one for a zone file. Both are sent as base64 to
    // the two date methods, which spell the key differently: timeZone for find_dates and time_zone
    // for find_track_dates. The refusal repeats the key and the text as they were sent.
    for (const QByteArray& id : {trap.pipeId(), trap.zoneFileId()})
    {
        const std::string zone = id.toBase64().toStdString();
        const auto dates = post("provider/find_dates", R"({"device_id":"radar-1","timeZone":")" + zone + R"("})");
        const auto trackDates =
            post("provider/find_track_dates", R"({"device_id":"radar-1","time_zone":")" + zone + R"("})");
        // Lets a reader that waits on the pipe go, so that the service ends either way.
        EXPECT_FALSE(trap.pipeWasOpened()) << id.toStdString();
        ASSERT_TRUE(dates) << id.toStdString();
        EXPECT_EQ(dates->status, 400) << dates->body;
        EXPECT_EQ(dates->body, "timeZone: Unexpected value '" + zone + "'");
        ASSERT_TRUE(trackDates) << id.toStdString();
        EXPECT_EQ(trackDates->status, 400) << trackDates->body;
        EXPECT_EQ(trackDates->body, "time_zone: Unexpected value '" + zone + "'");
    }
    // The counterpart: a listed zone passes. find_dates has nothing for this device, while
    // find_track_dates gives the day of the seeded track. 10:00 UTC on 15 December is 11:00 in
    // Berlin, so the day is the same in both zones.
    const std::string berlin = QByteArray("Europe/Berlin").toBase64().toStdString();
    const auto dates = post("provider/find_dates", R"({"device_id":"radar-1","timeZone":")" + berlin + R"("})");
    ASSERT_TRUE(dates);
    EXPECT_EQ(dates->status, 200) << dates->body;
    EXPECT_EQ(dates->body, R"({"dates":[]})");
    const auto trackDates =
        post("provider/find_track_dates", R"({"device_id":"radar-1","time_zone":")" + berlin + R"("})");
    ASSERT_TRUE(trackDates);
    EXPECT_EQ(trackDates->status, 200) << trackDates->body;
    EXPECT_EQ(compact(parse(trackDates->body)), R"({"dates":["2026-12-15"]})");
}

// A search with a list at its bound answers what the same search with a list of 10 answers, on both dialects.
TEST_P(ApiAdapterServices, ListsAtTheirBoundAnswerAsListsOfTen)
{
    qel::archive::dao::TrackArchiveImpl archive(database->provider());
    // u1 has no classification event, so a search by classification source needs this second
    // track. It is stored under another device, radar-2, and carries an event set by a radar,
    // which is the source that listElement() puts first.
    qelcore::Track classified = seededTrack(QStringLiteral("u2"));
    classified.id.device = QStringLiteral("radar-2");
    classified.classEvents << qelcore::ClassificationEvent{qelcore::ObjectClass::DRONE, qelcore::DeviceUnitType::RADAR,
                                                           classified.points.first().timestamp};
    ASSERT_EQ(archive.insert(QList<qelcore::Track>{classified}), std::vector<bool>{true});
    // Gives u1 a stored preview, without which the search for previews would have nothing to
    // return at any length.
    archive.insert(core::TrackPreview{seededTrack(QStringLiteral("u1")).id, QByteArray("png")});
    for (const ListBound& bound : qel::archive::server::requestListBounds())
    {
        if (QLatin1String(bound.method).startsWith(QLatin1String("tracks/")))
        {
            continue; // an operators' mark answers {} at once: its filter is the one of the search below
        }
        SCOPED_TRACE(std::string(bound.method) + " " + bound.keyPath);
        // In both lists element 0 fits the archive and the further ones fit nothing, so the length
        // must not change the result. The area is the exception: its corners differ with the
        // length, but both polygons enclose the seeded points.
        const auto ten = post(bound.method, requestWithList(bound, 10));
        const auto atBound = post(bound.method, requestWithList(bound, bound.maxLength));
        ASSERT_TRUE(ten && atBound);
        ASSERT_EQ(ten->status, 200) << ten->body;
        ASSERT_EQ(atBound->status, 200) << atBound->body;
        EXPECT_EQ(compact(parse(atBound->body)), compact(parse(ten->body)));
        if (QLatin1String(bound.method) == QLatin1String("provider/find_tracks"))
        {
            // Two empty answers would be equal as well; this makes sure that the comparison was
            // about tracks that were found.
            EXPECT_GE(parse(ten->body).value(QStringLiteral("tracks")).toArray().size(), 1) << ten->body;
        }
        if (QLatin1String(bound.method) == QLatin1String("provider/find_track_preview"))
        {
            // Exactly the preview stored for u1: the other ids name no track.
            EXPECT_EQ(parse(ten->body).value(QStringLiteral("previews")).toArray().size(), 1) << ten->body;
        }
    }
}

// Tracks stored without points are neither counted nor listed, with every filter.
TEST_P(ApiAdapterServices, FoundTracksAreTheCountedOnes)
{
    for (const char* unique : {"bare-1", "bare-2"})
    {
        // The archive's own insert is bypassed: the id gets its row first, and the track is then
        // written to its table under the number of that row. The order is fixed, since the second
        // step needs the number from the first.
        qelcore::Track bare = seededTrack(QString::fromLatin1(unique));
        bare.points.clear();
        const auto columnId = database->provider()->trackIdsTable()->ensureColumnIdWithTransaction(bare.id);
        ASSERT_TRUE(columnId);
        // Held to the end of the loop's body, so the direct insert runs while the connection is
        // locked.
        const auto lock = database->connection()->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(database->provider()->tracksTable()->insert(bare, *columnId));
    }
    // The bare tracks have the same device, class and mark as u1, so each of these filters fits
    // them too, and only their lack of points can keep them out. The body with a count of 1 would
    // also show a total that counts them although the page has no room for them.
    for (const char* body : {"{}", R"({"device_ids":["radar-1"]})", R"({"object_classes":["DRONE"]})",
                             R"({"offset":0,"count":1})", R"({"confirmation_marks":["UNPROCESSED"]})"})
    {
        const auto found = post("provider/find_tracks", body);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->status, 200) << found->body;
        const QJsonObject page = parse(found->body);
        EXPECT_EQ(page.value(QStringLiteral("all_tracks_count")).toInt(), 1) << body << " " << found->body;
        EXPECT_EQ(page.value(QStringLiteral("tracks")).toArray().size(), 1) << body << " " << found->body;
    }
}

// A radar that updates all its tracks in one scan gives them one time: the pages still take each track once.
TEST_P(ApiAdapterServices, PagesOfTracksOfOneTimeTakeEachTrackOnce)
{
    // 300 is no multiple of 7, so the pages end unevenly: 42 full ones hold 294 tracks, the next
    // holds 6, and one more at offset 301 is empty. The loop therefore runs past the end on
    // purpose, up to offsets below 307.
    constexpr int trackCount = 300;
    constexpr int pageSize = 7;
    QList<qelcore::Track> scan;
    for (int i = 0; i < trackCount; ++i)
    {
        qelcore::Track track = seededTrack(QStringLiteral("scan-%1").arg(i));
        track.id.device = QStringLiteral("radar-scan");
        scan << track;
    }
    qel::archive::dao::TrackArchiveImpl archive(database->provider());
    // One flag for each track, all true: a track that was not stored would otherwise look like a
    // gap in the pages.
    ASSERT_EQ(archive.insert(scan), std::vector<bool>(trackCount, true));

    std::map<std::string, int> seen;
    std::vector<std::string> order;
    for (int offset = 0; offset < trackCount + pageSize; offset += pageSize)
    {
        const std::string body = R"({"device_ids":["radar-scan"],"offset":)" + std::to_string(offset)
                                 + R"(,"count":)" + std::to_string(pageSize) + "}";
        const auto found = post("provider/find_tracks", body);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->status, 200) << found->body;
        const QJsonObject page = parse(found->body);
        EXPECT_EQ(page.value(QStringLiteral("all_tracks_count")).toInt(), trackCount) << body;
        const QJsonArray tracks = page.value(QStringLiteral("tracks")).toArray();
        // The expected size is what is left from the offset on, kept between 0 and 7: 300 - 294 =
        // 6, and 300 - 301 = -1 becomes 0. The total stays 300 on each page, the empty one
        // included.
        EXPECT_EQ(tracks.size(), std::clamp(trackCount - offset, 0, pageSize)) << body;
        for (const auto& track : tracks)
        {
            const std::string unique = track.toObject()
                                           .value(QStringLiteral("id"))
                                           .toObject()
                                           .value(QStringLiteral("unique"))
                                           .toString()
                                           .toStdString();
            // Counts how often each name turns up, while order keeps the sequence over all pages.
            // With tracks of equal time a sort that is not settled from one query to the next
            // would repeat some tracks and lose others.
            ++seen[unique];
            order.push_back(unique);
        }
    }
    // 300 different names, each seen once, together mean that no track is missing and none came
    // twice.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(trackCount));
    for (const auto& [unique, times] : seen)
    {
        EXPECT_EQ(times, 1) << unique;
    }
    // The answers' order is the stored order: tracks of one time by the order they were stored in.
    std::vector<std::string> stored;
    // scan is the order in which the tracks were handed to the archive, and the pages laid end to
    // end have to repeat it.
    for (const auto& track : scan)
    {
        stored.push_back(track.id.unique.toStdString());
    }
    EXPECT_EQ(order, stored);
}

// The suffix names the dialect, so a failure shows which database it belongs to and one of the two
// can be run alone.
INSTANTIATE_TEST_SUITE_P(Dialects, ApiAdapterServices,
                         ::testing::Values(testsupport::Dialect::Sqlite, testsupport::Dialect::Postgres),
                         [](const ::testing::TestParamInfo<testsupport::Dialect>& info) {
                             return std::string(info.param == testsupport::Dialect::Sqlite ? "Sqlite" : "Postgres");
                         });

// The track's JSON made in linear time is its converter's, with no list, one entry and many.
class TrackAnswerJsonTest : public ::testing::TestWithParam<int>
{
};

// Builds one track with lists of the given length and compares trackJson() with the plain
// converter. Text is compared and not the objects, so the way numbers are written counts as well.
TEST_P(TrackAnswerJsonTest, IsTheConvertersJson)
{
    const int count = GetParam();
    qelcore::Track track;
    // The quote, the backslash and the line feed have to be escaped, and the accented letter needs
    // more than one byte in UTF-8.
    track.id = {7, QStringLiteral("u\"\\\u00e9\n"), QStringLiteral("unit"), QStringLiteral("dev")};
    track.objectClass = qelcore::ObjectClass::CAR;
    // This sum is not exactly 0.3 but 0.30000000000000004, so a writer that rounds to fewer digits
    // is noticed.
    track.priorityScore = 0.1 + 0.2;
    track.alarmLevel = qelcore::AlarmLevel::HIGH;
    track.confirmMark = qelcore::ConfirmationMark::CONFIRMED;
    const QDateTime start(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        qelcore::TrackPoint point;
        point.timestamp = start.addMSecs(100LL * i + 7);
        // The latitude grows by a third of a degree and passes 90 from i = 106 on, where the
        // coordinate is no longer valid, so the list of 1000 covers both kinds. The altitude is a
        // negative zero at i = 0 and a tiny negative number after that.
        point.coord = QGeoCoordinate(55.0 + 1.0 / 3 * i, 37.123456789012345, -1e-300 * i);
        point.geometry = {1.0 / 7, 2e10, -0.0, 1e300, 3.0, 4.5, 6.25 * i};
        point.velocity = {0.1, 0.2, 0.3, 0.4, 0.5};
        point.meter = {1.0 / 9, 1e-10};
        track.points << point;
        track.alarmEvents << qelcore::AlarmEvent{qelcore::AlarmLevel::NONE, qelcore::AlarmLevel::MEDIUM,
                                                 point.timestamp, 0.7 * i};
        track.classEvents << qelcore::ClassificationEvent{qelcore::ObjectClass::HUMAN,
                                                          qelcore::DeviceUnitType::CAMERA, point.timestamp};
    }
    // The plain converter builds the lists itself, points and events included, and so sets the
    // standard that the faster way has to meet.
    const QJsonObject expected = ToJsonConverter<qelcore::Track>::convert(track).toObject();
    const QJsonObject made = qel::archive::server::trackJson(track);
    // What the client gets: the same text, byte for byte.
    EXPECT_EQ(QJsonDocument(made).toJson(QJsonDocument::Compact),
              QJsonDocument(expected).toJson(QJsonDocument::Compact));
}

// The page's text written number by number is what the tree of the converters' objects gave, byte for byte:
// whole values (as Qt takes them for integers or not), zeros of both signs, the smallest and largest doubles,
// infinities and NaN (written as null), a coordinate without altitude.
TEST_P(TrackAnswerJsonTest, PageTextIsTheTreesText)
{
    const int count = GetParam();
    // The values sit around the borders of appendNumber(). 9007199254740991 is the largest whole
    // number it writes as an integer itself; from 9007199254740992 on, Qt's writer takes over.
    // -2.5e-5 and 4.9e-7 need an exponent, while 0.5 and 55.000001 are written as decimals.
    const double numbers[] = {0.0, -0.0, 1.0, -5.0, 100.0, 0.1 + 0.2, 1.0 / 3, 123456.0, 1234567.0, 1e15,
                              123456789012345.0, 9007199254740991.0, 9007199254740992.0, 9007199254740994.0, 1e18,
                              -1e18, 1e20, 1e21, 1e300, 1e-7, 1e-300, 5e-324, -2.5e-5, 4.9e-7, 1.7976931348623157e308,
                              std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN(), 0.5, 1e6, 1e7, 12345678.9, 55.000001};
    constexpr int numberCount = sizeof(numbers) / sizeof(numbers[0]);
    qel::archive::core::TracksInfo info;
    info.allTracksCount = 12;
    const QDateTime start(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
    // Two tracks, so the comma between tracks is covered too. Their scores are 0.0 and -0.0, and
    // their times are one millisecond apart.
    for (int t = 0; t < 2; ++t) {
        qelcore::Track track;
        track.id = {7 + t, QStringLiteral("u\"\\\u00e9\n\x01"), QStringLiteral("unit"), QStringLiteral("dev")};
        track.objectClass = qelcore::ObjectClass::CAR;
        track.priorityScore = numbers[t];
        track.alarmLevel = qelcore::AlarmLevel::HIGH;
        for (int i = 0; i < count; ++i) {
            // Spreads the 33 values over the 17 fields of a point. Point 0 takes the values 0 to
            // 16, point 1 those from 17 to 32 and then 0 again, so two points already use all of
            // them. As 17 and 33 have no common divisor, a field meets each value within 33
            // points.
            const auto number = [&numbers, i](int field) { return numbers[(i * 17 + field) % numberCount]; };
            qelcore::TrackPoint point;
            point.timestamp = start.addMSecs(100LL * i + 7 + t);
            // Times in UTC, one in another offset, one before 1970 and one not valid.
            if (i % 7 == 6) {
                // The same moment at an offset of an hour and a half. appendTime() formats UTC
                // times itself and leaves this one to Qt, which writes the offset in place of the
                // Z.
                point.timestamp = point.timestamp.toOffsetFromUtc(5400);
            } else if (i % 11 == 10) {
                // One millisecond before 1970, so its count of milliseconds is -1, just below the
                // range that appendTime() formats on its own.
                point.timestamp = QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
            } else if (i == 12) {
                // Not valid, so it has no count of milliseconds to work with. Like the two kinds
                // above, it occurs only in the run with 1000 points.
                point.timestamp = QDateTime();
            }
            // Each fifth coordinate is made without an altitude, which is then NaN and written as
            // null. Many of the numbers are no valid latitude or longitude, so invalid coordinates
            // pass through here as well.
            point.coord = i % 5 == 4 ? QGeoCoordinate(number(0), number(1))
                                     : QGeoCoordinate(number(0), number(1), number(2));
            point.geometry = {number(3), number(4), number(5), number(6), number(7), number(8), number(9)};
            point.velocity = {number(10), number(11), number(12), number(13), number(14)};
            point.meter = {number(15), number(16)};
            track.points << point;
            // Events at every third point only, so the lists of events differ in length from the
            // list of points.
            if (i % 3 == 0) {
                track.alarmEvents << qelcore::AlarmEvent{qelcore::AlarmLevel::NONE, qelcore::AlarmLevel::MEDIUM,
                                                         point.timestamp, number(2)};
                track.classEvents << qelcore::ClassificationEvent{qelcore::ObjectClass::HUMAN,
                                                                  qelcore::DeviceUnitType::CAMERA, point.timestamp};
            }
        }
        info.tracks << track;
    }
    QJsonArray tracks;
    for (const auto& track : info.tracks) {
        tracks.append(ToJsonConverter<qelcore::Track>::convert(track));
    }
    // The list that the page's converter made is replaced by the one built track by track above.
    // The other members stay, and the keys keep their sorted order.
    QJsonObject tree = ToJsonConverter<qel::archive::core::TracksInfo>::convert(info).toObject();
    tree.insert(QStringLiteral("tracks"), tracks);

    // The argument is taken by value and emptied while its text is made; info itself keeps its
    // tracks.
    const std::string text = qel::archive::server::tracksAnswerText(info);

    EXPECT_EQ(text, QJsonDocument(tree).toJson(QJsonDocument::Compact).toStdString());
}

// 0 gives empty lists. 1 is the length that objectArray() leaves to the ordinary converter, and 2
// is the first that it joins as text. 1000 reaches the unusual times and coordinates, which begin
// only some points into a track.
INSTANTIATE_TEST_SUITE_P(ListLengths, TrackAnswerJsonTest, ::testing::Values(0, 1, 2, 1000));

} // namespace api_adapter_test
