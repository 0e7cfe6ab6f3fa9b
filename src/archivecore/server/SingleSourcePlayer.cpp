/*
 * Forwards replay commands to an inner player and swaps that player when the source changes, while
 * listeners stay connected to one relay object. addSource() stops the old player, createPlayer()
 * puts the new one in its place, and setupSignals() joins its events to the relay. publishState()
 * copies the inner state into the atomic that state() returns, so it has to run after a swap, a
 * removal and each relayed event.
 */
#include "archivecore/server/SingleSourcePlayer.h"

#include "core/archive/ThreadedPlayer.h"

#include "log/Logger.h"

#include <utility>

namespace qel::archive::server {

using appkit::logger::SeverityLevel;
using qel::archive::broadcastmessage::BroadcastSender;
using qel::archive::core::PlayerSignals;
using qel::archive::core::PlayerState;

SingleSourcePlayer::SingleSourcePlayer(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider,
                                       gsl::not_null<http::WebSocketServer*> webSocketServer,
                                       qel::archive::broadcastmessage::BroadcastSenderTimers timers)
    : m_tableProvider(tableProvider)
    , m_webSocketServer(webSocketServer)
    , m_timers(timers)
    , m_signals(std::make_unique<PlayerSignals>())
{
}

SingleSourcePlayer::~SingleSourcePlayer()
{
    // Ended explicitly while the other members still exist: m_state is declared after m_player and
    // would otherwise be destroyed before it.
    m_player.reset();
}

void SingleSourcePlayer::setCurrentDevice(const QString& deviceId)
{
    if (m_player) {
        // Only the inner player learns of the change; deviceId() keeps returning the device given
        // to addSource().
        m_player->setCurrentDevice(deviceId);
    }
}

void SingleSourcePlayer::play()
{
    if (!m_player) {
        warnWithoutSource("play");
        return;
    }
    m_player->play();
}

void SingleSourcePlayer::pause()
{
    if (!m_player) {
        warnWithoutSource("pause");
        return;
    }
    m_player->pause();
}

void SingleSourcePlayer::stop()
{
    if (!m_player) {
        warnWithoutSource("stop");
        return;
    }
    m_player->stop();
}

void SingleSourcePlayer::seek(const QDateTime& time)
{
    if (!m_player) {
        warnWithoutSource("seek");
        return;
    }
    m_player->seek(time);
}

void SingleSourcePlayer::warnWithoutSource(const char* command)
{
    // An operator's command that does nothing says so: the source replayed was removed, or none was ever added.
    APPKIT_LOG(SeverityLevel::WARNING) << "SingleSourcePlayer: no source to replay, " << command << " ignored";
}

void SingleSourcePlayer::stopPlayer()
{
    if (m_player) {
        m_player->stop();
    }
}

PlayerState SingleSourcePlayer::state() const
{
    // May lag behind the inner player until the main thread has handled its event.
    return m_state;
}

void SingleSourcePlayer::publishState()
{
    m_state = m_player ? m_player->state() : PlayerState::STOPPED;
}

gsl::not_null<PlayerSignals*> SingleSourcePlayer::playerSignals() const
{
    return m_signals.get();
}

void SingleSourcePlayer::addSource(const QString& sourceId, const QString& deviceId)
{
    // The player is tested too, because m_sourceId is empty without a source and an empty id would
    // match it. The device id is not compared, so the same source with another device changes
    // nothing.
    if (sourceId == m_sourceId && m_player) {
        return;
    }
    stopPlayer();
    // Both ids are set before createPlayer(), which gives m_deviceId to the sender.
    m_sourceId = sourceId;
    m_deviceId = deviceId;
    createPlayer();
    setupSignals();
}

void SingleSourcePlayer::addSource(const qel::archive::core::Source& source)
{
    addSource(source.id(), source.deviceId());
}

void SingleSourcePlayer::removeSource(const QString& sourceId)
{
    if (!m_player || sourceId != m_sourceId) {
        return;
    }
    stopPlayer();
    m_player.reset();
    // Runs after the reset, so it finds no player and stores STOPPED.
    publishState();
    m_sourceId.clear();
    m_deviceId.clear();
}

QString SingleSourcePlayer::sourceId() const
{
    return m_sourceId;
}

QString SingleSourcePlayer::deviceId() const
{
    return m_deviceId;
}

void SingleSourcePlayer::createPlayer()
{
    auto sender = std::make_unique<BroadcastSender>(m_tableProvider, m_webSocketServer, m_deviceId, nullptr, m_timers);
    // The new player is in m_player before the old one is destroyed, so a late event of the old
    // one publishes the new one's state.
    std::unique_ptr<qel::archive::core::Player> previous =
        std::exchange(m_player, std::make_unique<qel::archive::core::ThreadedPlayer>(std::move(sender)));
    publishState();
    // The previous player's last stopped still goes out through the relay while it ends.
    previous.reset();
}

void SingleSourcePlayer::setupSignals()
{
    PlayerSignals* inner = m_player->playerSignals();
    PlayerSignals* relay = m_signals.get();
    // The relay as context: its events go out on the main thread, whichever thread the inner player reports on.
    // The state published is the current inner player's, also when a replaced one reports its last stop.
    QObject::connect(inner, &PlayerSignals::stopped, relay, [this, relay](const QDateTime& time) {
        // Published before the event goes out, so a listener that asks state() in its slot does
        // not get the value from before the event.
        publishState();
        emit relay->stopped(time);
    });
    QObject::connect(inner, &PlayerSignals::paused, relay, [this, relay](const QDateTime& time) {
        // The state is read when the event is handled, not taken from the event, so after quick
        // commands it may already be ahead of it.
        publishState();
        emit relay->paused(time);
    });
    QObject::connect(inner, &PlayerSignals::playing, relay, [this, relay](const QDateTime& time) {
        publishState();
        emit relay->playing(time);
    });
}

} // namespace qel::archive::server
