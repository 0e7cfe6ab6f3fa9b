/*
 * Exercises a broadcast replay end to end: messages are stored in a real archive table, a
 * BroadcastSender fetches them minute by minute, and WebSocket clients on loopback receive them.
 * Most tests set both timers to 24 hours and drive the replay by hand, so the outcome does not
 * depend on the clock. The usual order is store, connect a client, make the sender, seek, play,
 * wait for the fetches, then tick. Each tick broadcasts a numbered marker after the player's
 * messages, and the messages found before that marker are what the tick sent. Signal spies supply
 * the reported states and play times, and a log capture supplies the records that explain a stop.
 */
#include "archivecore/broadcastmessage/BroadcastSender.h"
#include "archivecore/broadcastmessage/BroadcastSenderDatabase.h"
#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/DeviceSourcesTable.h"
#include "ArchiveTestDatabase.h"
#include "archivecore/dao/base/BaseTableProvider.h"
#include "core/archive/ThreadedPlayer.h"
#include "core/db/qtbase/SqlStatement.h"
#include "httpconnector/WebSocketServer.h"
#include "testsupport/DialectDatabase.h"
#include "testsupport/LogCapture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

namespace broadcast_sender_test {

using appkit::logger::SeverityLevel;
using qel::archive::broadcastmessage::BroadcastMessage;
using qel::archive::broadcastmessage::BroadcastSender;
using qel::archive::broadcastmessage::BroadcastSenderDatabase;
using qel::archive::broadcastmessage::BroadcastSenderTimers;
using qel::archive::core::PlayerState;
using testsupport::Dialect;
using namespace std::chrono_literals;

// Origin of the time offsets used in the tests. It is in UTC, so comparisons and the time text
// expected in the log do not depend on the machine's time zone.
const QDateTime T(QDate(2024, 5, 6), QTime(12, 0, 0, 0), Qt::UTC);
const char* const deviceId = "radar-1";
constexpr int waitMs = 10000;
// Ticks driven by the test: the timers of the player and of the fetcher never fire by themselves.
const BroadcastSenderTimers drivenTicks{24h, 24h};

QDateTime at(qint64 ms)
{
    return T.addMSecs(ms);
}

// A stored message numbered n at the time.
BroadcastMessage numbered(int n, const QDateTime& time)
{
    // For n = 3 this stores {"type":"tracks","n":3}. The type must differ from "tick-marker", or
    // Client would take a replayed message for the end of a tick.
    return {QStringLiteral(R"({"type":"tracks","n":%1})").arg(n).toStdString(), time};
}

// One client of the push server, keeping the numbers of the replayed messages and the tick markers.
struct Client
{
    QWebSocket socket;
    // Binary frames in order of arrival, replayed messages and markers mixed. Telling one tick
    // from the next depends on this order.
    std::vector<QJsonObject> objects;
    int texts = 0;

    Client()
    {
        // Both handlers capture this, so a Client has to stay at one address while its socket
        // lives. The fixture therefore keeps clients behind unique_ptr.
        QObject::connect(&socket, &QWebSocket::binaryMessageReceived, [this](const QByteArray& bytes) {
            objects.push_back(QJsonDocument::fromJson(bytes).object());
        });
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString&) { ++texts; });
    }

    // The numbers of the replayed messages received since the marker before `marker`, up to that marker.
    std::vector<int> numbersBefore(int marker) const
    {
        // The list restarts at each other marker, so only the last stretch is left. With 0, 1,
        // marker 1, 2, marker 2 received, marker 1 gives {0, 1} and marker 2 gives {2}.
        std::vector<int> numbers;
        for (const auto& object : objects) {
            if (object.value("type").toString() == "tick-marker") {
                if (object.value("n").toInt() == marker) {
                    return numbers;
                }
                numbers.clear();
            } else {
                numbers.push_back(object.value("n").toInt());
            }
        }
        // The marker never arrived. A lone -1 matches no expected list, so a timeout cannot pass
        // for a tick that sent nothing, which gives an empty list.
        return {-1};
    }

    bool hasMarker(int marker) const
    {
        for (const auto& object : objects) {
            if (object.value("type").toString() == "tick-marker" && object.value("n").toInt() == marker) {
                return true;
            }
        }
        return false;
    }
};

// The signal only wakes the loop and done() decides. The condition is tested first, so one that
// already holds returns at once without running the event loop. Signals that do not yet satisfy it
// use up the same deadline instead of starting a new one.
bool waitFor(QObject* sender, const char* signal, const std::function<bool()>& done, int timeoutMs = waitMs)
{
    QSignalSpy spy(sender, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        spy.wait(static_cast<int>(left.count()));
    }
    return true;
}

// A fresh archive of one dialect with the source's row, the push server on loopback and its clients.
class ReplayFixture
{
protected:
    void setUpFor(Dialect dialect)
    {
        QEL_REQUIRE_DIALECT(dialect);
        database.emplace(dialect);
        connection = database->open("DB for providers", zef::net::StableLinkPolicySettings{});
        ASSERT_TRUE(connection);
        provider = archive_test_database::freshTableProvider(dialect, *connection);
        ASSERT_TRUE(provider);
        const auto source = provider->deviceSourcesTable()->ensureSourceId(deviceId);
        ASSERT_TRUE(source);
        sourceId = *source;

        // Port 0 lets the system choose a free port. Clients read the chosen one from
        // server->port(), so listen() has to come before connectClient().
        server = std::make_unique<http::WebSocketServer>(http::ConnectionSettings{QStringLiteral("127.0.0.1"), 0});
        server->listen();
    }

    void tearDownAll()
    {
        // The sender goes first because it was given raw pointers to the provider and the server.
        // The rest follows in reverse order of creation, so the provider is gone before the
        // connection it was built on, and the connection before its database.
        sender.reset();
        clients.clear();
        server.reset();
        provider.reset();
        connection.reset();
        database.reset();
        qel::archive::dao::base::BaseTableProvider::resetProcessSteps();
    }

    // The messages go in as one insert, and their order in the list matters: messages of equal
    // time are expected to be replayed in that order.
    void store(const std::vector<BroadcastMessage>& messages)
    {
        ASSERT_TRUE(provider->broadcastMessagesTable()->insert(messages, sourceId));
    }

    Client& connectClient()
    {
        clients.push_back(std::make_unique<Client>());
        Client& client = *clients.back();
        // The spy exists before the socket opens, so the server's signal cannot be missed.
        // Returning only after it means a later broadcast already has this client to go to.
        QSignalSpy accepted(server.get(), &http::WebSocketServer::clientConnected);
        client.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(server->port())));
        EXPECT_TRUE(accepted.wait(waitMs));
        return client;
    }

    void makeSender(BroadcastSenderTimers timers = drivenTicks)
    {
        sender = std::make_unique<BroadcastSender>(provider.get(), server.get(), deviceId, nullptr, timers);
        // Attached before the first seek or play, so fetches counts from this sender's beginning.
        // The waits in the tests rely on that running total: one fetch for a seek, one more for a
        // play after it.
        fetches.emplace(sender->fetcher(), &BroadcastSenderDatabase::messagesFetched);
    }

    // Waits until the fetcher has answered `count` fetches in all and their batches reached the player.
    void waitFetches(int count)
    {
        ASSERT_TRUE(waitFor(sender->fetcher(), SIGNAL(messagesFetched(qel::archive::broadcastmessage::BroadcastMessages)),
                            [&] { return fetches->count() >= count; }))
            << "fetches: " << fetches->count();
        // The batch is queued to the player before the spy records it.
        QCoreApplication::processEvents();
    }

    // One tick; the numbers of the messages it sent, in the order the first client received them.
    std::vector<int> tick()
    {
        // The marker is broadcast through the same server after the player has sent, and a
        // WebSocket connection keeps its order. Once the marker is in, everything the tick sent is
        // in as well. It is sent even when the player has nothing to send, so an empty tick is
        // seen at once and not by a timeout.
        sender->sendMessages();
        const int marker = ++markers;
        server->broadcast(QJsonObject{{"type", "tick-marker"}, {"n", marker}});
        // Needs at least one connected client. Tests with several clients must keep the first one
        // connected, since the results are read from it alone.
        Client& client = *clients.front();
        EXPECT_TRUE(waitFor(&client.socket, SIGNAL(binaryMessageReceived(QByteArray)),
                            [&] { return client.hasMarker(marker); }));
        return client.numbersBefore(marker);
    }

    std::optional<testsupport::DialectDatabase> database;
    std::unique_ptr<qel::db::QtBaseDatabase> connection;
    std::unique_ptr<qel::archive::dao::TableProvider> provider;
    int sourceId = 0;
    std::unique_ptr<http::WebSocketServer> server;
    // Held by pointer so that a reference returned by connectClient() stays valid when a further
    // client makes the vector grow.
    std::vector<std::unique_ptr<Client>> clients;
    std::unique_ptr<BroadcastSender> sender;
    // Optional because the spy can only be built once there is a fetcher to watch.
    std::optional<QSignalSpy> fetches;
    // Number of the last marker. It only grows within a test, so each tick waits for a marker of
    // its own.
    int markers = 0;
};

// ReplayFixture stays apart from googletest's classes because the suites here have different
// parameter types. Each suite takes the dialect out of its own parameter and passes it to
// setUpFor.
class BroadcastSenderTest : public ::testing::TestWithParam<Dialect>, public ReplayFixture
{
protected:
    void SetUp() override
    {
        setUpFor(GetParam());
    }
    void TearDown() override
    {
        tearDownAll();
    }
};

using Numbers = std::vector<int>;

struct TickCase
{
    const char* name;
    std::vector<qint64> offsetsMs; // message n at T + offsetsMs[n]
    std::vector<Numbers> perTick;  // what each tick sends
    qint64 stoppedAtMs;            // play time reported when the replay runs out
};

class TickGrouping : public ::testing::TestWithParam<std::tuple<Dialect, TickCase>>, public ReplayFixture
{
protected:
    void SetUp() override
    {
        setUpFor(std::get<0>(GetParam()));
    }
    void TearDown() override
    {
        tearDownAll();
    }
};


// Each tick moves the play time on by 100 ms and sends what lies up to and including the new time.
// After a seek to T, tick 1 covers up to T + 100 ms and tick 2 up to T + 200 ms. When the messages
// run out, the time reported is that of the last message, not the tick's horizon.
TEST_P(TickGrouping, SendsEachMessageInTheTickWhoseHorizonReachesIt)
{
    const TickCase& c = std::get<1>(GetParam());
    std::vector<BroadcastMessage> messages;
    for (std::size_t n = 0; n < c.offsetsMs.size(); ++n) {
        messages.push_back(numbered(static_cast<int>(n), at(c.offsetsMs[n])));
    }
    store(messages);
    connectClient();
    testsupport::LogCapture log;
    makeSender();
    QSignalSpy playing(sender->playerSignals(), &qel::archive::core::PlayerSignals::playing);
    QSignalSpy stopped(sender->playerSignals(), &qel::archive::core::PlayerSignals::stopped);

    sender->seek(T);
    sender->play();
    // One fetch comes from the seek and one from the play. Both batches must be with the player
    // before the first tick, or it would act on a partial queue.
    waitFetches(2);
    ASSERT_EQ(playing.count(), 1);
    EXPECT_EQ(playing.at(0).at(0).toDateTime(), T);

    for (std::size_t k = 0; k < c.perTick.size(); ++k) {
        EXPECT_EQ(tick(), c.perTick[k]) << "tick " << k + 1;
    }
    // The last message went out in the last tick; at most one more tick finds the replay at its end.
    if (stopped.isEmpty()) {
        EXPECT_EQ(tick(), Numbers{});
    }
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_EQ(stopped.at(0).at(0).toDateTime(), at(c.stoppedAtMs));
    EXPECT_EQ(sender->state(), PlayerState::STOPPED);
    // Compares the whole list of INFO records, so a second notice or any other INFO record fails
    // the case too.
    EXPECT_EQ(log.messages(SeverityLevel::INFO), std::vector<std::string>{"Broadcast messages are not found, stop"});
    // Replayed messages and markers travel as binary frames, so a text frame would be something
    // the replay should not have sent.
    EXPECT_EQ(clients.front()->texts, 0);
}

std::string tickCaseName(const ::testing::TestParamInfo<std::tuple<Dialect, TickCase>>& info)
{
    // googletest accepts only letters, digits and underscores in these names and needs them
    // unique, hence the underscore between the dialect and the case name.
    return std::string(testsupport::toString(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
}

// In JustPastTheHorizon the message at 99 ms goes in tick 1 (up to 100), the one at 101 ms in tick
// 2 (up to 200), tick 3 (up to 300) is empty, and 350 ms falls in tick 4 (up to 400). The stop
// then reports 350. In AtTheHorizon the messages at exactly 100 and 200 ms still belong to ticks 1
// and 2.
INSTANTIATE_TEST_SUITE_P(
    Ticks, TickGrouping,
    ::testing::Combine(testsupport::bothDialects(),
                       ::testing::Values(TickCase{"OneOneThree", {0, 50, 250}, {{0, 1}, {}, {2}}, 250},
                                         TickCase{"AtTheHorizon", {0, 100, 200}, {{0, 1}, {2}}, 200},
                                         TickCase{"JustPastTheHorizon", {0, 99, 101, 350}, {{0, 1}, {2}, {}, {3}}, 350},
                                         TickCase{"EqualTimesInStoredOrder", {20, 20, 20}, {{0, 1, 2}}, 20},
                                         TickCase{"FirstLaterThanTheSeek", {180}, {{}, {0}}, 180})),
    tickCaseName);

TEST_P(BroadcastSenderTest, PlayWithoutSeekReportsPlayingThenStopsForWantOfMessages)
{
    store({numbered(0, T)});
    connectClient();
    testsupport::LogCapture log;
    makeSender();
    QSignalSpy playing(sender->playerSignals(), &qel::archive::core::PlayerSignals::playing);
    QSignalSpy stopped(sender->playerSignals(), &qel::archive::core::PlayerSignals::stopped);

    // Without a seek the message stored at T is not found. PLAYING is reported straight away, and
    // the stop follows only when the event loop runs and the empty result comes in.
    sender->play();
    EXPECT_EQ(sender->state(), PlayerState::PLAYING);
    ASSERT_EQ(playing.count(), 1);
    ASSERT_TRUE(stopped.wait(waitMs));
    EXPECT_EQ(sender->state(), PlayerState::STOPPED);
    EXPECT_EQ(log.messages(SeverityLevel::INFO), std::vector<std::string>{"Broadcast messages are not found, stop"});
    EXPECT_EQ(tick(), Numbers{});
}

// The bool tells whether a play follows the seek. The replay has to report the stop in both cases.
class SeekIntoEmptyMinute : public ::testing::TestWithParam<std::tuple<Dialect, bool>>, public ReplayFixture
{
protected:
    void SetUp() override
    {
        setUpFor(std::get<0>(GetParam()));
    }
    void TearDown() override
    {
        tearDownAll();
    }
};

TEST_P(SeekIntoEmptyMinute, StopsWhenTheFirstBatchArrivesEmpty)
{
    // Later minutes hold messages; the first fetched minute decides.
    store({numbered(0, at(61000)), numbered(1, at(90000))});
    connectClient();
    testsupport::LogCapture log;
    makeSender();
    QSignalSpy stopped(sender->playerSignals(), &qel::archive::core::PlayerSignals::stopped);

    sender->seek(T);
    // The state is already STOPPED before any batch arrives, so the state alone cannot show that
    // the empty batch was handled. The stopped signal does.
    EXPECT_EQ(sender->state(), PlayerState::STOPPED);
    if (std::get<1>(GetParam())) {
        sender->play();
    }
    ASSERT_TRUE(waitFor(sender->playerSignals(), SIGNAL(stopped(QDateTime)), [&] { return !stopped.isEmpty(); }));
    // Only the first report is checked, and its time is the position of the seek, since nothing
    // was played.
    EXPECT_EQ(stopped.at(0).at(0).toDateTime(), T);
    EXPECT_EQ(sender->state(), PlayerState::STOPPED);
    EXPECT_EQ(log.messages(SeverityLevel::INFO), std::vector<std::string>{"Broadcast messages are not found, stop"});
    EXPECT_EQ(tick(), Numbers{});
}

INSTANTIATE_TEST_SUITE_P(Seeks, SeekIntoEmptyMinute,
                         ::testing::Combine(testsupport::bothDialects(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<Dialect, bool>>& info) {
                             return std::string(testsupport::toString(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "_ThenPlay" : "_Only");
                         });

// Tick 1 brings the play time to 100 ms and sends message 0. The two ticks during the pause must
// not advance it, so after the second play the ticks reach 200 and 300 ms and send the messages at
// 150 and 250 ms.
TEST_P(BroadcastSenderTest, PauseAcrossFetchesResumesAtTheNextUnsentMessage)
{
    store({numbered(0, T), numbered(1, at(150)), numbered(2, at(250))});
    connectClient();
    // The fetcher fetches on its own timer here, so that minutes are fetched while paused.
    makeSender(BroadcastSenderTimers{24h, 5ms});
    QSignalSpy paused(sender->playerSignals(), &qel::archive::core::PlayerSignals::paused);
    QSignalSpy playing(sender->playerSignals(), &qel::archive::core::PlayerSignals::playing);

    sender->seek(T);
    sender->play();
    waitFetches(2);
    EXPECT_EQ(tick(), Numbers{0});
    sender->pause();
    EXPECT_EQ(sender->state(), PlayerState::PAUSED);
    ASSERT_EQ(paused.count(), 1);
    EXPECT_EQ(paused.at(0).at(0).toDateTime(), at(100));
    const int before = fetches->count();
    // Three more fetches are answered during the pause. They may add to what is waiting but must
    // not move the position or cause a send.
    waitFetches(before + 3);
    EXPECT_EQ(tick(), Numbers{});
    EXPECT_EQ(tick(), Numbers{});

    sender->play();
    ASSERT_EQ(playing.count(), 2);
    EXPECT_EQ(playing.at(1).at(0).toDateTime(), at(100));
    EXPECT_EQ(tick(), Numbers{1});
    EXPECT_EQ(tick(), Numbers{2});
}

TEST_P(BroadcastSenderTest, SeekToAnEarlierTimeWhilePlayingSendsOnlyTheNewPosition)
{
    // Ten minutes back, so the minutes fetched for the two positions do not overlap and each
    // number shows which position it came from.
    const QDateTime earlier = T.addSecs(-600);
    store({numbered(0, earlier), numbered(1, earlier.addMSecs(50)), numbered(2, earlier.addMSecs(150)),
           numbered(10, T), numbered(11, at(50)), numbered(12, at(150))});
    connectClient();
    makeSender();

    sender->seek(T);
    sender->play();
    waitFetches(2);
    EXPECT_EQ(tick(), (Numbers{10, 11}));

    sender->seek(earlier);
    EXPECT_EQ(sender->state(), PlayerState::PLAYING);
    // The third fetch is the one made by the second seek. Message 12, fetched for the old position
    // and not yet sent, must not turn up in the ticks that follow.
    waitFetches(3);
    EXPECT_EQ(tick(), (Numbers{0, 1}));
    EXPECT_EQ(tick(), Numbers{2});
}

TEST_P(BroadcastSenderTest, SeekRightAfterPlayDropsTheBatchesStillInFlightForTheOldPosition)
{
    const QDateTime earlier = T.addSecs(-600);
    store({numbered(0, earlier), numbered(1, earlier.addMSecs(50)), numbered(10, T), numbered(11, at(50))});
    connectClient();
    makeSender();

    sender->seek(T);
    sender->play();
    // The event loop does not run between these three calls, so the batches for T reach the player
    // only after the position has changed. If they were still accepted, messages 10 and 11 would
    // end up in the queue.
    sender->seek(earlier);
    waitFetches(3);
    EXPECT_EQ(tick(), (Numbers{0, 1}));
}

TEST_P(BroadcastSenderTest, ClientThatLeavesStopsTheReplayAtThePlayTime)
{
    store({numbered(0, T), numbered(1, at(50)), numbered(2, at(250))});
    connectClient();
    // The second client is the one that leaves, because tick() reads from the first. One client
    // leaving is enough to stop the replay, even with another still connected.
    Client& leaving = connectClient();
    makeSender();
    QSignalSpy stopped(sender->playerSignals(), &qel::archive::core::PlayerSignals::stopped);

    sender->seek(T);
    sender->play();
    waitFetches(2);
    EXPECT_EQ(tick(), (Numbers{0, 1}));
    EXPECT_EQ(tick(), Numbers{});
    leaving.socket.close();
    ASSERT_TRUE(stopped.wait(waitMs));
    EXPECT_EQ(stopped.at(0).at(0).toDateTime(), at(200));
    EXPECT_EQ(sender->state(), PlayerState::STOPPED);
    // Had the replay gone on, this tick would reach 300 ms and send message 2, stored at 250 ms.
    EXPECT_EQ(tick(), Numbers{});
}

// A replay whose query fails (another client holds the table) is a database failure: one record naming its reason,
// and the replay stops with its stopped frame within the queries' bound, rather than telling that no messages were
// stored. Once the database is free again the failure's end is told, and a play replays from the position.
TEST_P(BroadcastSenderTest, AQueryThatFailsIsADatabaseFailureAndStopsTheReplayWithItsStoppedFrame)
{
    store({numbered(0, T), numbered(1, at(50))});
    connectClient();
    makeSender();
    QSignalSpy playing(sender->playerSignals(), &qel::archive::core::PlayerSignals::playing);
    QSignalSpy stopped(sender->playerSignals(), &qel::archive::core::PlayerSignals::stopped);
    const bool postgres = GetParam() == Dialect::Postgres;
    // On SQLite a client of the file outside the process's connections, as another process would be.
    const QString fileClient = QStringLiteral("another client of the file");
    std::unique_ptr<qel::db::QtBaseDatabase> holder;
    std::optional<QSqlDatabase> file;
    // Runs one statement for the lock holder on either dialect. The transaction opened by the
    // first statement stays open between calls, and with it the lock, until ROLLBACK.
    const auto holderRun = [&](const std::string& sql) {
        if (!postgres) {
            return QSqlQuery(*file).exec(QString::fromStdString(sql));
        }
        const auto lock = holder->lockConnection(QEL_SOURCE_LOCATION());
        return lock.isLocked() && holder->createStatement()->execute(sql);
    };
    // Qt wants no QSqlDatabase handle left when a connection is removed, so the optional is
    // emptied before removeDatabase. The guard also does this when an assertion leaves the test
    // early.
    const auto closeFileClient = qScopeGuard([&] {
        if (file) {
            file->close();
            file.reset();
            QSqlDatabase::removeDatabase(fileClient);
        }
    });
    if (postgres) {
        holder = database->open("holder", zef::net::StableLinkPolicySettings{});
        ASSERT_TRUE(holder);
        ASSERT_TRUE(holderRun("BEGIN"));
        ASSERT_TRUE(holderRun("LOCK TABLE qel_archive.broadcast_message IN ACCESS EXCLUSIVE MODE"));
    } else {
        file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), fileClient);
        file->setDatabaseName(QString::fromStdString(database->sqliteFile()));
        ASSERT_TRUE(file->open());
        ASSERT_TRUE(holderRun("BEGIN EXCLUSIVE"));
    }
    testsupport::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    sender->seek(T);
    sender->play();
    ASSERT_EQ(playing.count(), 1);
    const bool stoppedInTime =
        waitFor(sender->playerSignals(), SIGNAL(stopped(QDateTime)), [&] { return !stopped.isEmpty(); });
    // Measured before the ROLLBACK, so it covers only the time to stop while the lock was held.
    const auto took = std::chrono::steady_clock::now() - start;
    // Released before the assertion that may end the test, so the table does not stay locked into
    // the teardown.
    EXPECT_TRUE(holderRun("ROLLBACK"));
    ASSERT_TRUE(stoppedInTime) << log.dump();
    // Tighter than the 10 seconds waitFor allows, so a stop that comes late fails here with its
    // duration shown.
    EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(stopped.at(0).at(0).toDateTime(), T);
    EXPECT_EQ(sender->state(), PlayerState::STOPPED);
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u) << log.dump();
    // rfind with start position 0 can match only at the beginning, which makes this a prefix
    // check.
    EXPECT_EQ(errors.front().rfind("BroadcastSender: replay queries of device 'radar-1' fail: ", 0), 0u)
        << errors.front();
    EXPECT_NE(errors.front().find(postgres ? "lock timeout" : "database is locked"), std::string::npos)
        << errors.front();
    EXPECT_EQ(log.count(SeverityLevel::INFO, "Broadcast messages are not found"), 0) << log.dump();
    EXPECT_EQ(tick(), Numbers{});

    // The fetch queued behind the failed one reads again.
    ASSERT_TRUE(waitFor(sender->fetcher(), SIGNAL(messagesFetched(qel::archive::broadcastmessage::BroadcastMessages)),
                        [&] {
                            return log.count(SeverityLevel::INFO,
                                             "BroadcastSender: replay queries of device 'radar-1' succeed again")
                                == 1;
                        }))
        << log.dump();
    // Counted only after the recovery record, so the fetches left over from the first play are not
    // taken for those of the next one. Play after a stop fetches twice, hence the + 2.
    const int before = static_cast<int>(fetches->count());
    sender->play();
    waitFetches(before + 2);
    EXPECT_EQ(tick(), (Numbers{0, 1}));
    // Still the one record from the failure: recovery and replay add no further error.
    EXPECT_EQ(log.messages(SeverityLevel::ERROR).size(), 1u) << log.dump();
}

// Nothing here runs the event loop, so a queued batch cannot reach the player and stop the empty
// replay between two checks. The times reported by pause and stop are those of the latest seek, T
// + 1000 ms and then T + 2000 ms, as no tick has moved the position.
TEST_P(BroadcastSenderTest, StateFollowsEveryOperationAndSeekLeavesItUnchanged)
{
    makeSender();
    QSignalSpy playing(sender->playerSignals(), &qel::archive::core::PlayerSignals::playing);
    QSignalSpy paused(sender->playerSignals(), &qel::archive::core::PlayerSignals::paused);
    QSignalSpy stopped(sender->playerSignals(), &qel::archive::core::PlayerSignals::stopped);
    EXPECT_EQ(sender->state(), PlayerState::STOPPED);

    sender->seek(T);
    EXPECT_EQ(sender->state(), PlayerState::STOPPED);
    sender->play();
    EXPECT_EQ(sender->state(), PlayerState::PLAYING);
    sender->seek(at(1000));
    EXPECT_EQ(sender->state(), PlayerState::PLAYING);
    sender->pause();
    EXPECT_EQ(sender->state(), PlayerState::PAUSED);
    sender->seek(at(2000));
    EXPECT_EQ(sender->state(), PlayerState::PAUSED);
    sender->setCurrentDevice("radar-2");
    EXPECT_EQ(sender->state(), PlayerState::PAUSED);
    sender->stop();
    EXPECT_EQ(sender->state(), PlayerState::STOPPED);
    // Pins the numeric value as well, so reordering the enumeration fails here.
    EXPECT_EQ(static_cast<int>(sender->state()), 0);

    EXPECT_EQ(playing.count(), 1);
    ASSERT_EQ(paused.count(), 1);
    EXPECT_EQ(paused.at(0).at(0).toDateTime(), at(1000));
    ASSERT_EQ(stopped.count(), 1);
    EXPECT_EQ(stopped.at(0).at(0).toDateTime(), at(2000));
}

// The second play must not go back to the seek position. It reports the current play time, T + 100
// ms, fetches one more minute, and the next tick sends message 1 without repeating message 0.
TEST_P(BroadcastSenderTest, SecondPlayWhilePlayingReportsPlayingAgainAndKeepsSending)
{
    store({numbered(0, T), numbered(1, at(150))});
    connectClient();
    makeSender();
    QSignalSpy playing(sender->playerSignals(), &qel::archive::core::PlayerSignals::playing);

    sender->seek(T);
    sender->play();
    waitFetches(2);
    EXPECT_EQ(tick(), Numbers{0});
    sender->play();
    EXPECT_EQ(sender->state(), PlayerState::PLAYING);
    ASSERT_EQ(playing.count(), 2);
    EXPECT_EQ(playing.at(1).at(0).toDateTime(), at(100));
    waitFetches(3);
    EXPECT_EQ(tick(), Numbers{1});
}

TEST_P(BroadcastSenderTest, MessageThatIsNotJsonIsSkippedWithItsTime)
{
    // The unreadable message sits between two good ones in the same tick, which shows that it
    // alone is dropped. Message 4, at 5 seconds, keeps the replay from running out, so the state
    // is still PLAYING at the end.
    store({numbered(0, T), {"{not json", at(10)}, numbered(2, at(20)), numbered(3, at(150)), numbered(4, at(5000))});
    connectClient();
    testsupport::LogCapture log;
    makeSender();

    sender->seek(T);
    sender->play();
    waitFetches(2);
    EXPECT_EQ(tick(), (Numbers{0, 2}));
    EXPECT_EQ(tick(), Numbers{3});
    const auto errors = log.messages(SeverityLevel::ERROR);
    ASSERT_EQ(errors.size(), 1u);
    // The record must carry the time of the dropped message, T + 10 ms, so that the row can be
    // found.
    EXPECT_NE(errors[0].find("2024-05-06T12:00:00.010"), std::string::npos) << errors[0];
    EXPECT_EQ(log.unfitRecords(), std::vector<std::string>{}) << log.dump();
    EXPECT_EQ(sender->state(), PlayerState::PLAYING);
}

TEST_P(BroadcastSenderTest, PlayAfterStopWithoutSeekSendsNothingTwiceAndSkipsNothingFetchedAhead)
{
    // Two messages of one time before the stop, one of that time after it, and one of the second minute,
    // fetched ahead before the stop.
    store({numbered(0, T), numbered(1, at(50)), numbered(2, at(50)), numbered(3, at(140)), numbered(4, at(60120))});
    connectClient();
    makeSender();

    sender->seek(T);
    sender->play();
    waitFetches(2);
    EXPECT_EQ(tick(), (Numbers{0, 1, 2}));
    sender->stop();
    EXPECT_EQ(tick(), Numbers{});

    sender->play();
    // Two fetches before the stop and two after it. The minute that had been fetched ahead has to
    // be read again, or message 4 would be lost.
    waitFetches(4);
    Numbers sent = tick();
    // The play time stays where the stop left it (T + 100 ms); the second minute is some 600 ticks on.
    for (int k = 0; k < 605; ++k) {
        // Bare ticks without the marker round trip. What they send is not lost, as the next tick()
        // collects everything since the previous marker. The play time goes from 200 ms to 60,700
        // ms, past message 4 at 60,120 ms.
        sender->sendMessages();
    }
    const Numbers rest = tick();
    sent.insert(sent.end(), rest.begin(), rest.end());
    EXPECT_EQ(sent, (Numbers{3, 4}));
}

TEST_P(BroadcastSenderTest, RowsAgedOutBehindThePlayPositionSkipNothingAhead)
{
    // Three messages of the first minute, one of the second, three of the third, fetched after the age-out
    // took the first two, already sent.
    store({numbered(0, T), numbered(1, at(50)), numbered(2, at(150)), numbered(3, at(60100)), numbered(4, at(120100)),
           numbered(5, at(120100)), numbered(6, at(120150))});
    connectClient();
    makeSender();

    sender->seek(T);
    sender->play();
    waitFetches(2);
    EXPECT_EQ(tick(), (Numbers{0, 1}));
    // Removes messages 0 and 1. A fetch that found its place by counting rows would now be two
    // rows off: skipping four rows for the third minute would pass over messages 4 and 5 and
    // return only message 6.
    provider->broadcastMessagesTable()->deleteUntil(at(50));
    // Every play fetches a minute more: the third.
    sender->play();
    waitFetches(3);

    Numbers fetched;
    // Index 2 is the third fetch, read from the spy directly to check the batch itself before the
    // player works through it.
    for (const auto& message : fetches->at(2).at(0).value<qel::archive::broadcastmessage::BroadcastMessages>()) {
        fetched.push_back(
            QJsonDocument::fromJson(QByteArray::fromStdString(message.message)).object().value("n").toInt());
    }
    EXPECT_EQ(fetched, (Numbers{4, 5, 6}));
    // The play time is at T + 100 ms; the third minute is some 1,200 ticks on.
    for (int k = 0; k < 1205; ++k) {
        // From 100 ms, 1,205 ticks lead to 120,600 ms, past the last message at 120,150 ms. The
        // tick() below then returns all that was sent since the marker of the first tick.
        sender->sendMessages();
    }
    EXPECT_EQ(tick(), (Numbers{2, 3, 4, 5, 6}));
}

TEST_P(BroadcastSenderTest, RealTimersReplayAtTheRecordedPaceAndStopAtTheEnd)
{
    store({numbered(0, T), numbered(1, at(50)), numbered(2, at(250))});
    Client& client = connectClient();
    // The default timers drive the replay here, so the test sends no ticks and no markers, and the
    // client's objects are the replayed messages alone.
    makeSender(BroadcastSenderTimers{});
    QSignalSpy stopped(sender->playerSignals(), &qel::archive::core::PlayerSignals::stopped);

    const auto started = std::chrono::steady_clock::now();
    sender->seek(T);
    sender->play();
    ASSERT_TRUE(waitFor(sender->playerSignals(), SIGNAL(stopped(QDateTime)), [&] { return !stopped.isEmpty(); }));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The stop can be reported before the last frame has reached the client, so its arrival is
    // awaited separately.
    ASSERT_TRUE(waitFor(&client.socket, SIGNAL(binaryMessageReceived(QByteArray)),
                        [&] { return client.objects.size() >= 3; }));
    Numbers numbers;
    for (const auto& object : client.objects) {
        numbers.push_back(object.value("n").toInt());
    }
    EXPECT_EQ(numbers, (Numbers{0, 1, 2}));
    EXPECT_EQ(stopped.at(0).at(0).toDateTime(), at(250));
    // Three ticks of 100 ms at the least: the third message is never early.
    EXPECT_GE(elapsed, 300ms);
}

// Qt's warnings while alive, from any thread.
class QtWarnings
{
public:
    QtWarnings()
    {
        // Qt takes a plain function as its handler, so the object is reached through a static
        // pointer. It is set before the handler is installed, and the destructor undoes both in
        // the opposite order. Only one object may be alive at a time, since a second would take
        // over the pointer.
        current = this;
        previous = qInstallMessageHandler(&QtWarnings::handle);
    }
    ~QtWarnings()
    {
        qInstallMessageHandler(previous);
        current = nullptr;
    }
    std::vector<std::string> texts()
    {
        // Qt calls the handler on the thread that raised the message, so the list is copied under
        // the lock.
        std::lock_guard<std::mutex> lock(mutex);
        return warnings;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        // Debug and info messages are dropped, and nothing is passed on to the previous handler
        // while this one is installed.
        if (type != QtDebugMsg && type != QtInfoMsg && current != nullptr) {
            std::lock_guard<std::mutex> lock(current->mutex);
            current->warnings.push_back(text.toStdString());
        }
    }

    static inline QtWarnings* current = nullptr;
    QtMessageHandler previous = nullptr;
    std::mutex mutex;
    std::vector<std::string> warnings;
};

TEST_P(BroadcastSenderTest, RunsOnAThreadOfItsOwnAndIsDestroyedWhilePlaying)
{
    store({numbered(0, T), numbered(1, at(100)), numbered(2, at(30000))});
    Client& client = connectClient();
    QtWarnings warnings;
    {
        // The inner block destroys the player while message 2, 30 seconds in, is still waiting, so
        // the replay is running at that moment. The warnings object is declared outside and
        // outlives it, which lets it record what Qt reports during the shutdown.
        qel::archive::core::ThreadedPlayer player(
            std::make_unique<BroadcastSender>(provider.get(), server.get(), deviceId, nullptr, BroadcastSenderTimers{}));
        QSignalSpy playing(player.playerSignals(), &qel::archive::core::PlayerSignals::playing);
        player.seek(T);
        player.play();
        ASSERT_TRUE(playing.wait(waitMs));
        EXPECT_EQ(player.state(), PlayerState::PLAYING);
        // Messages 0 and 1, at 0 and 100 ms, both fall in the first tick. Their arrival shows that
        // the timers run on the player's thread before it is torn down.
        ASSERT_TRUE(waitFor(&client.socket, SIGNAL(binaryMessageReceived(QByteArray)),
                            [&] { return client.objects.size() >= 2; }));
    }
    // Qt warns when, for example, a timer is stopped from a thread other than its own, so an empty
    // list shows that the teardown raised no such complaint.
    EXPECT_EQ(warnings.texts(), std::vector<std::string>{});
}

// Runs each BroadcastSenderTest case once per dialect; the suites above combine the dialect with a
// second parameter and are instantiated separately.
INSTANTIATE_TEST_SUITE_P(Dialects, BroadcastSenderTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace broadcast_sender_test
