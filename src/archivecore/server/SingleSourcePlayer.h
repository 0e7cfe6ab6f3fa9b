#pragma once

#include "archivecore/broadcastmessage/BroadcastSender.h"
#include "core/archive/Player.h"
#include "core/archive/PlayerSignals.h"
#include "core/archive/Source.h"

#include <gsl/pointers>

#include <QDateTime>
#include <QString>

#include <atomic>
#include <memory>

namespace http {
class WebSocketServer;
}

namespace qel::archive::dao {
class TableProvider;
}

namespace qel::archive::server {

// Replays the archived feed of one source at a time to every WebSocket client, through an inner threaded
// broadcast sender made for the current source. Its events go out through one relay signal object that stays the
// same while inner players come and go. Without a source every command does nothing but log one WARNING "no source to
// replay", and the state is STOPPED.
// Main thread only, but for state(): it reads the state published here on the main thread, never the inner player,
// which the main thread replaces and destroys while HTTP workers ask.
class SingleSourcePlayer : public qel::archive::core::Player
{
public:
    SingleSourcePlayer(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider,
                       gsl::not_null<http::WebSocketServer*> webSocketServer,
                       qel::archive::broadcastmessage::BroadcastSenderTimers timers = {});
    // Ends the inner player and its thread first.
    ~SingleSourcePlayer() override;

    SingleSourcePlayer(const SingleSourcePlayer&) = delete;
    SingleSourcePlayer& operator=(const SingleSourcePlayer&) = delete;

    void setCurrentDevice(const QString& deviceId) override;
    void play() override;
    void pause() override;
    void stop() override;
    void seek(const QDateTime& time) override;
    qel::archive::core::PlayerState state() const override;
    // The relay, the same object for the player's whole life.
    gsl::not_null<qel::archive::core::PlayerSignals*> playerSignals() const override;

    // Makes the source current: the replay of another one is stopped and a new inner player, STOPPED, is made.
    // The current source again changes nothing.
    void addSource(const QString& sourceId, const QString& deviceId);
    void addSource(const qel::archive::core::Source& source);
    // Only the current source is dropped; the player is then without a source.
    void removeSource(const QString& sourceId);

    // Empty without a source.
    QString sourceId() const;
    QString deviceId() const;

private:
    void warnWithoutSource(const char* command);
    // The inner player's stop, silent without one.
    void stopPlayer();
    void createPlayer();
    void setupSignals();
    // On the main thread, whenever the inner player or its state changes.
    void publishState();

    qel::archive::dao::TableProvider* m_tableProvider;
    http::WebSocketServer* m_webSocketServer;
    qel::archive::broadcastmessage::BroadcastSenderTimers m_timers;
    // Declared before the inner player, so it outlives the player's last events.
    const std::unique_ptr<qel::archive::core::PlayerSignals> m_signals;
    std::unique_ptr<qel::archive::core::Player> m_player;
    QString m_sourceId;
    QString m_deviceId;
    std::atomic<qel::archive::core::PlayerState> m_state{qel::archive::core::PlayerState::STOPPED};
};

} // namespace qel::archive::server
