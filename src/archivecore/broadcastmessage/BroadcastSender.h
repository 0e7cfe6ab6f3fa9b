#pragma once

#include "archivecore/broadcastmessage/BroadcastMessage.h"
#include "core/archive/Player.h"

#include <QDateTime>
#include <QString>

#include <gsl/gsl>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

class QThread;
class QTimer;

namespace http {
class WebSocketServer;
}

namespace qel::archive::dao {
class TableProvider;
}

namespace qel::archive::broadcastmessage {

class BroadcastSenderDatabase;

// How often the player ticks and the fetcher fetches; the replay's pace does not depend on them.
struct BroadcastSenderTimers
{
    std::chrono::milliseconds tick{100};
    std::chrono::milliseconds fetch{60000};
};

// Replays the archived feed of one device to every client of the WebSocket server at its recorded pace:
// every tick sends the messages up to the play time + 100 ms, in time order, and moves the play time on.
// Two batches are kept: the one being sent and the ones fetched ahead. All operations run on the
// player's thread.
class BroadcastSender : public qel::archive::core::QObjectPlayer
{
public:
    static constexpr std::chrono::milliseconds step{100};

    BroadcastSender(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider,
                    gsl::not_null<http::WebSocketServer*> server, const QString& deviceId, QObject* parent = nullptr,
                    BroadcastSenderTimers timers = {});
    // Stops (so that stopped is reported once more) and ends the fetcher.
    ~BroadcastSender() override;

    // Without effect: a player stays bound to the device it was made for.
    void setCurrentDevice(const QString& deviceId) override;
    void play() override;
    void stop() override;
    void pause() override;
    void seek(const QDateTime& time) override;
    qel::archive::core::PlayerState state() const override;
    gsl::not_null<qel::archive::core::PlayerSignals*> playerSignals() const override;

    // One tick of the send timer.
    void sendMessages();
    // A batch from the fetcher.
    void messagesFetched(const std::vector<BroadcastMessage>& batch);
    // The fetcher could not read the next batch: the replay stops, as it would at its end.
    void fetchFailed();

    BroadcastSenderDatabase* fetcher() const;

private:
    void loadMessages();
    void setTime(const QDateTime& time);
    void startTimer();
    void stopTimer();
    void setActive(bool active);
    bool isActive() const;
    void setPlayingState();
    void setPausedState();
    void setStopedState();
    void sendTick();
    void noteConsumed(const QDateTime& time);
    void restartFetchAt(const QDateTime& time, int offset);

    BroadcastSenderDatabase* m_fetcher;
    http::WebSocketServer* m_server;
    QDateTime m_time;
    QDateTime m_horizon;
    std::atomic<bool> m_active{false};
    QTimer* m_sendTimer;
    bool m_batchTaken = false;
    std::vector<BroadcastMessage> m_current;
    std::vector<BroadcastMessage> m_next;
    std::size_t m_readIndex = 0;
    bool m_indexValid = false;
    qel::archive::core::PlayerState m_state = qel::archive::core::PlayerState::STOPPED;
    qel::archive::core::PlayerSignals* m_signals;

    // Where a play() after stop() resumes: the last seek, or the time of the last message consumed since
    // it with how many messages of exactly that time were consumed.
    QDateTime m_seekTime;
    QDateTime m_lastConsumed;
    int m_consumedAtLast = 0;
    bool m_resumeAfterStop = false;

    // New positions asked of the fetcher and not yet confirmed: batches still in flight for an earlier
    // position arrive before the confirmation and are dropped.
    int m_pendingPositions = 0;

    QThread* m_watchedThread = nullptr;
    QMetaObject::Connection m_threadFinished;
};

} // namespace qel::archive::broadcastmessage
