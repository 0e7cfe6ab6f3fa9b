/*
 * Forwards player commands to a worker thread and brings the player's reports back. Commands are
 * queued through post, so they return before the player has acted. The player's signals are
 * delivered on this object's thread, where the cached state is updated and the signal emitted
 * again; state() belongs to that thread too, as m_state has no lock.
 */
#include "core/archive/ThreadedPlayer.h"

namespace qel::archive::core {

ThreadedPlayer::ThreadedPlayer(std::unique_ptr<QObjectPlayer> player, QObject* parent)
    : QObjectPlayer(parent)
    , m_player(std::move(player))
    , m_state(m_player->state())
    , m_signals(new PlayerSignals(this))
{
    PlayerSignals* wrapped = m_player->playerSignals().get();
    // With this as the context, the lambda runs through the event loop of the wrapper's thread.
    // The state is set before the emit, so a slot that calls state() sees the new value.
    connect(wrapped, &PlayerSignals::stopped, this, [this](const QDateTime& timestamp) {
        m_state = PlayerState::STOPPED;
        emit m_signals->stopped(timestamp);
    });
    connect(wrapped, &PlayerSignals::paused, this, [this](const QDateTime& timestamp) {
        m_state = PlayerState::PAUSED;
        emit m_signals->paused(timestamp);
    });
    connect(wrapped, &PlayerSignals::playing, this, [this](const QDateTime& timestamp) {
        m_state = PlayerState::PLAYING;
        emit m_signals->playing(timestamp);
    });
    // The player must have no parent, as Qt does not move a child object to another thread.
    m_player->moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
}

ThreadedPlayer::~ThreadedPlayer()
{
    if (m_thread.isRunning()) {
        // quit() lets the call in progress finish, and wait() keeps the members alive until then.
        m_thread.quit();
        m_thread.wait();
    }
}

template <class Command>
void ThreadedPlayer::post(Command command)
{
    QObjectPlayer* player = m_player.get();
    QMetaObject::invokeMethod(player, [player, command] { command(*player); }, Qt::QueuedConnection);
}

void ThreadedPlayer::setCurrentDevice(const QString& deviceId)
{
    post([deviceId](Player& player) { player.setCurrentDevice(deviceId); });
}

void ThreadedPlayer::play()
{
    post([](Player& player) { player.play(); });
}

void ThreadedPlayer::pause()
{
    post([](Player& player) { player.pause(); });
}

void ThreadedPlayer::stop()
{
    post([](Player& player) { player.stop(); });
}

void ThreadedPlayer::seek(const QDateTime& time)
{
    post([time](Player& player) { player.seek(time); });
}

PlayerState ThreadedPlayer::state() const
{
    return m_state;
}

gsl::not_null<PlayerSignals*> ThreadedPlayer::playerSignals() const
{
    return m_signals;
}

} // namespace qel::archive::core
