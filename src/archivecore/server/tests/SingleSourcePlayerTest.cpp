/*
 * Checks that the player replays the stored messages of one device at a time to the WebSocket
 * clients and reports through one lasting signals object. The fixture fills a fresh database,
 * connects two clients and passes the player's signals on to them. Each case runs a step between
 * two numbered marker messages, and the clients' ordered lists, cut at those markers, show what
 * was sent before, during and after it. A separate test reads the state from several threads while
 * the main thread adds and removes sources.
 */
#include "archivecore/server/SingleSourcePlayer.h"

#include "archivecore/broadcastmessage/BroadcastMessage.h"
#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/DeviceSourcesTable.h"
#include "ArchiveTestDatabase.h"
#include "archivecore/dao/base/BaseTableProvider.h"
#include "httpconnector/WebSocketServer.h"
#include "testsupport/DialectDatabase.h"
#include "testsupport/LogCapture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <tuple>
#include <vector>

namespace single_source_player_test {

using qel::archive::broadcastmessage::BroadcastMessage;
using qel::archive::core::PlayerSignals;
using qel::archive::core::PlayerState;
using qel::archive::server::SingleSourcePlayer;
using testsupport::Dialect;

// Message n of a device is stamped n times 10 ms after this moment, so seek(T) goes to the first
// one. UTC keeps the stored times independent of the machine's time zone.
const QDateTime T(QDate(2024, 5, 6), QTime(12, 0, 0, 0), Qt::UTC);
constexpr int waitMs = 10000;
// Twenty seconds of feed each: no replay runs out while a case runs.
constexpr int messagesPerDevice = 2000;
constexpr int messageSpacingMs = 10;

// Source ids of the manager and device ids of the archive.
const QString sourceA = QStringLiteral("source-a");
// The two kinds of id have different texts on purpose: a place that took a source id for a device
// id would find no messages.
const QString deviceA = QStringLiteral("radar-a");
const QString sourceB = QStringLiteral("source-b");
const QString deviceB = QStringLiteral("radar-b");

// Runs this thread's loop until the condition holds or the time is up.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = waitMs)
{
    // The condition is looked at before the deadline, so one that already holds gives true without
    // running the loop.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // The clients' sockets belong to this thread and receive while its loop runs, so sleeping
        // here would wait for nothing. The short slices bring the condition up for another look.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// One WebSocket client of the push server and what it received, in order.
struct Client
{
    QWebSocket socket;
    std::vector<QJsonObject> objects;

    // The handler captures this, so a client must stay at its address. The fixture keeps clients
    // behind unique_ptr, and growth of its vector moves the pointers, not the clients.
    Client()
    {
        // Messages are appended as they arrive, so a position in the list stands for a moment in
        // the stream. The other methods rely on that when they take ranges of positions.
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& bytes) {
            objects.push_back(QJsonDocument::fromJson(bytes).object());
        });
    }

    // A marker that has not arrived gives objects.size(). Callers use that both as "not yet here"
    // and as the start of an empty range.
    std::size_t indexOfMarker(int marker) const
    {
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (objects[i].value("type").toString() == "marker" && objects[i].value("n").toInt() == marker) {
                return i;
            }
        }
        return objects.size();
    }

    // From index on: the replayed messages of the device, and the events of the type.
    int feedOf(const QString& device, std::size_t from, std::size_t to) const
    {
        // Counts in the half-open range from "from" up to but not including "to". The end is cut
        // to the list's size, so an end past the last object is harmless.
        int count = 0;
        for (std::size_t i = from; i < std::min(to, objects.size()); ++i) {
            // The comparison adds 1 or 0. The "dev" member is compared too, because messages of
            // both devices share the type "feed".
            count += objects[i].value("type").toString() == "feed" && objects[i].value("dev").toString() == device;
        }
        return count;
    }

    int events(const QString& type, std::size_t from, std::size_t to) const
    {
        int count = 0;
        for (std::size_t i = from; i < std::min(to, objects.size()); ++i) {
            count += objects[i].value("type").toString() == type;
        }
        return count;
    }
};

// One row: the starting state, the step, and what must be seen in two stretches of the clients'
// lists. stoppedEvents belongs to the stretch between the markers around the step, feedAfter to
// everything after the second marker.
struct PlayerCase
{
    const char* name;
    // Whether source A is current and playing before the step.
    bool playingA;
    // State and source id are compared right after this returns, with no event loop in between, so
    // the player must have changed them within its calls.
    std::function<void(SingleSourcePlayer&)> step;
    int stoppedEvents;
    PlayerState stateAfter;
    // Empty when no source is current after the step.
    QString sourceAfter;
    // A seek and play after the step.
    bool playAfter;
    // Whose messages come after the step (and the play); empty: nobody's.
    QString feedAfter;
    // The commands of the step and the play after it that find no source: one WARNING each.
    int commandsWithoutSource = 0;
};

std::ostream& operator<<(std::ostream& os, const PlayerCase& c)
{
    return os << c.name;
}

// A fresh archive of one dialect holding the feeds of two devices, the push server on loopback with two clients,
// and the player whose relayed events the test passes to the clients as the API does.
class SingleSourcePlayerTest : public ::testing::TestWithParam<std::tuple<Dialect, PlayerCase>>
{
protected:
    // Builds from the bottom up: the archive with its messages, the server, the clients, and last
    // the player, which takes pointers to the table provider and the server.
    void SetUp() override
    {
        const Dialect dialect = std::get<0>(GetParam());
        QEL_REQUIRE_DIALECT(dialect);
        database.emplace(dialect);
        connection = database->open("DB for providers", zef::net::StableLinkPolicySettings{});
        ASSERT_TRUE(connection);
        provider = archive_test_database::freshTableProvider(dialect, *connection);
        ASSERT_TRUE(provider);
        for (const QString& device : {deviceA, deviceB}) {
            // The archive files messages under the id returned here, not under the device's name,
            // so the device is registered before its messages are inserted.
            const auto id = provider->deviceSourcesTable()->ensureSourceId(device);
            ASSERT_TRUE(id);
            std::vector<BroadcastMessage> messages;
            for (int n = 0; n < messagesPerDevice; ++n) {
                // The text carries its device, so a client can tell whose replay it hears. For
                // radar-a and n = 2 it is {"type":"feed","dev":"radar-a","n":2}, stamped 20 ms
                // after T.
                const QString text = QStringLiteral(R"({"type":"feed","dev":"%1","n":%2})").arg(device).arg(n);
                messages.push_back({text.toStdString(), T.addMSecs(qint64(n) * messageSpacingMs)});
            }
            ASSERT_TRUE(provider->broadcastMessagesTable()->insert(messages, *id));
        }

        // Port 0 lets the system choose a free port, so test runs side by side do not collide; the
        // clients ask the server for the number.
        server = std::make_unique<http::WebSocketServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0});
        server->listen();
        for (int i = 0; i < 2; ++i) {
            clients.push_back(std::make_unique<Client>());
            // The spy exists before the socket opens, so the connection cannot slip by unseen.
            // Waiting for each client makes sure that the server knows both before anything is
            // sent.
            QSignalSpy accepted(server.get(), &http::WebSocketServer::clientConnected);
            clients.back()->socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server->port())));
            ASSERT_TRUE(accepted.wait(waitMs));
        }
        player = std::make_unique<SingleSourcePlayer>(provider.get(), server.get());
        // Taken once and kept for the whole test: the signals are connected here, before a source
        // exists, and must still arrive after sources have come and gone.
        relay = player->playerSignals();
        forward(&PlayerSignals::stopped, QStringLiteral("broadcast/stopped"));
        forward(&PlayerSignals::paused, QStringLiteral("broadcast/paused"));
        forward(&PlayerSignals::playing, QStringLiteral("broadcast/playing"));
    }

    void TearDown() override
    {
        // Goes against the order of SetUp: the player uses the provider and the server through
        // plain pointers, and the provider was made over the connection, so each user goes before
        // what it uses.
        player.reset();
        clients.clear();
        server.reset();
        provider.reset();
        connection.reset();
        database.reset();
        qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
    }

    // As the API does, once, on the relay.
    void forward(void (PlayerSignals::*signal)(QDateTime), const QString& type)
    {
        // The relay is both sender and context of the connection, so the handler, which uses the
        // fixture through this, is disconnected when the relay is destroyed.
        QObject::connect(relay, signal, relay, [this, type](const QDateTime& time) {
            server->broadcast(QJsonObject{{"type", type}, {"data", time.toString(Qt::ISODate)}});
        });
    }

    // Every client has received the marker sent now, after everything sent before it.
    int marker()
    {
        // Numbers rise from 1 and are not reused within a test, so a search cannot hit an older
        // marker. The number is returned even after a time-out, which is recorded as a failure
        // without ending the test.
        const int n = ++markers;
        server->broadcast(QJsonObject{{"type", "marker"}, {"n", n}});
        EXPECT_TRUE(waitUntil([this, n]() {
            return std::all_of(clients.begin(), clients.end(),
                               [n](const auto& client) { return client->indexOfMarker(n) < client->objects.size(); });
        })) << "marker " << n;
        return n;
    }

    // All clients must satisfy the condition in the same look. The condition is captured by
    // reference, which holds because the wait ends before this returns.
    bool everyClient(const std::function<bool(const Client&)>& condition)
    {
        return waitUntil([this, &condition]() {
            return std::all_of(clients.begin(), clients.end(), [&](const auto& client) { return condition(*client); });
        });
    }

    // Waits until both clients have the one playing event and at least one message of device A, so
    // that a step meets a replay that is really running. A failed assertion ends just this helper;
    // the test has to ask HasFatalFailure() afterwards.
    void startA()
    {
        player->addSource(sourceA, deviceA);
        player->seek(T);
        player->play();
        ASSERT_TRUE(everyClient([](const Client& client) {
            return client.events("broadcast/playing", 0, client.objects.size()) == 1
                && client.feedOf(deviceA, 0, client.objects.size()) > 0;
        }));
        EXPECT_EQ(player->state(), PlayerState::PLAYING);
    }

    std::optional<testsupport::DialectDatabase> database;
    std::unique_ptr<qel::db::QtBaseDatabase> connection;
    std::unique_ptr<qel::archive::dao::TableProvider> provider;
    std::unique_ptr<http::WebSocketServer> server;
    std::vector<std::unique_ptr<Client>> clients;
    std::unique_ptr<SingleSourcePlayer> player;
    PlayerSignals* relay = nullptr;
    int markers = 0;
};

TEST_P(SingleSourcePlayerTest, ReplaysOneSourceAtATimeThroughOneRelay)
{
    const PlayerCase& c = std::get<1>(GetParam());
    if (c.playingA) {
        startA();
        if (HasFatalFailure()) {
            return;
        }
    }
    // Everything sent while the replay was started lies before this marker and is left out of the
    // counts for the step.
    const int before = marker();
    testsupport::LogCapture log;

    c.step(*player);
    EXPECT_EQ(player->state(), c.stateAfter);
    EXPECT_EQ(player->sourceId(), c.sourceAfter);
    // The step may have replaced or dropped the source, yet the signals object must be the one
    // connected in SetUp; otherwise listeners would have to connect again.
    EXPECT_EQ(player->playerSignals().get(), relay);
    const int afterStep = marker();
    for (const auto& client : clients) {
        const std::size_t from = client->indexOfMarker(before);
        const std::size_t to = client->indexOfMarker(afterStep);
        EXPECT_EQ(client->events("broadcast/stopped", from, to), c.stoppedEvents);
        // No step starts a replay by itself: a newly added source waits for a play command.
        EXPECT_EQ(client->events("broadcast/playing", from, to), 0);
        if (c.stoppedEvents > 0) {
            // Nothing of the old replay follows its stop.
            std::size_t stopped = from;
            while (client->objects[stopped].value("type").toString() != "broadcast/stopped") {
                ++stopped;
            }
            // Counts to the end of the list and not just to the marker, so a late message of the
            // old replay would be found too.
            EXPECT_EQ(client->feedOf(deviceA, stopped, client->objects.size()), 0);
        }
    }

    if (c.playAfter) {
        player->seek(T);
        player->play();
    }
    // Setting the device is no operator's command.
    EXPECT_EQ(log.count(appkit::logger::SeverityLevel::WARNING, "no source to replay"), c.commandsWithoutSource)
        << log.dump();
    // With nobody to replay, the marker sent now must directly follow the one after the step,
    // which rules out feed messages and events alike.
    if (c.feedAfter.isEmpty()) {
        const int last = marker();
        for (const auto& client : clients) {
            const std::size_t from = client->indexOfMarker(afterStep);
            EXPECT_EQ(client->indexOfMarker(last), from + 1) << "nothing between the markers";
        }
        EXPECT_EQ(player->state(), PlayerState::STOPPED);
        return;
    }
    const QString other = c.feedAfter == deviceA ? deviceB : deviceA;
    // Three messages show a replay that goes on rather than a single leftover. In the rows without
    // a play afterwards it is the replay from before the step that must continue.
    ASSERT_TRUE(everyClient([&](const Client& client) {
        return client.feedOf(c.feedAfter, client.indexOfMarker(afterStep), client.objects.size()) >= 3;
    }));
    EXPECT_EQ(player->state(), PlayerState::PLAYING);
    for (const auto& client : clients) {
        const std::size_t from = client->indexOfMarker(afterStep);
        EXPECT_EQ(client->feedOf(other, from, client->objects.size()), 0);
        // A new play announces itself once. A replay that merely went on must not be announced
        // again, so those rows expect 0.
        EXPECT_EQ(client->events("broadcast/playing", from, client->objects.size()), c.playAfter ? 1 : 0);
        EXPECT_EQ(client->events("broadcast/stopped", from, client->objects.size()), 0);
    }
}

// Uses the id constants above, which are initialised first because they stand earlier in the same
// source file.
const PlayerCase playerCases[] = {
    {"NoSource",
     false,
     [](SingleSourcePlayer& p) {
         p.play();
         p.pause();
         p.seek(T);
         p.stop();
         p.setCurrentDevice(deviceA);
     },
     0, PlayerState::STOPPED, QString(), true, QString(), 6},
    {"SameSourceAgain", true, [](SingleSourcePlayer& p) { p.addSource(sourceA, deviceA); }, 0, PlayerState::PLAYING,
     sourceA, false, deviceA},
    {"AnotherWhilePlaying", true, [](SingleSourcePlayer& p) { p.addSource(sourceB, deviceB); }, 1,
     PlayerState::STOPPED, sourceB, true, deviceB},
    {"RemoveAnother", true, [](SingleSourcePlayer& p) { p.removeSource(sourceB); }, 0, PlayerState::PLAYING, sourceA,
     false, deviceA},
    {"RemoveCurrent", true, [](SingleSourcePlayer& p) { p.removeSource(sourceA); }, 1, PlayerState::STOPPED, QString(),
     true, QString(), 2},
};

// Runs each of the five rows against each dialect and joins both names with an underscore, so a
// failure tells the database as well as the case.
INSTANTIATE_TEST_SUITE_P(Cases, SingleSourcePlayerTest,
                         ::testing::Combine(testsupport::bothDialects(), ::testing::ValuesIn(playerCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Dialect, PlayerCase>>& info) {
                             return std::string(testsupport::toString(std::get<0>(info.param))) + "_"
                                 + std::get<1>(info.param).name;
                         });

// The API reads the state on its HTTP workers while the main thread replaces and drops the inner player: the
// readers see the state the player publishes, never an inner player being destroyed.
TEST(SingleSourcePlayerState, IsReadFromAnyThreadWhileSourcesComeAndGo)
{
    QEL_REQUIRE_DIALECT(Dialect::Sqlite);
    testsupport::DialectDatabase database(Dialect::Sqlite);
    auto connection = database.open("DB for providers", zef::net::StableLinkPolicySettings{});
    ASSERT_TRUE(connection);
    auto provider = archive_test_database::freshTableProvider(Dialect::Sqlite, *connection);
    ASSERT_TRUE(provider);
    http::WebSocketServer server(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0});
    SingleSourcePlayer player(provider.get(), &server);

    // The readers capture these by reference, so they must be joined before the test's locals go.
    // No ASSERT stands between their start and the joins, since returning with a joinable
    // std::thread would terminate the process.
    std::atomic<bool> done{false};
    std::atomic<long> reads{0};
    std::atomic<long> odd{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                // Nothing plays here.
                odd += player.state() != PlayerState::STOPPED;
                ++reads;
            }
        });
    }
    // Each round goes through the three changes: a first source, its replacement by another, and
    // the removal of the current one, which leaves no source.
    for (int round = 0; round < 100; ++round) {
        player.addSource(sourceA, deviceA);
        player.addSource(sourceB, deviceB);
        player.removeSource(sourceB);
        // The inner players' events, as the main thread would take them.
        QCoreApplication::processEvents();
    }
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    // Without this the test could pass although no reader ever got to run.
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(odd.load(), 0);
    EXPECT_EQ(player.state(), PlayerState::STOPPED);
    EXPECT_TRUE(player.sourceId().isEmpty());
    qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
}

} // namespace single_source_player_test
