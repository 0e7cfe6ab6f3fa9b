#pragma once

#include "core/archive/Player.h"

#include <QThread>

#include <memory>

namespace qel::archive::core {

// Runs a player on a thread of its own. Commands go there as queued calls;
// state() answers from a cache that follows the player's signals, so after
// play() it keeps the old state until the player reports playing.
class ThreadedPlayer : public QObjectPlayer
{
    Q_OBJECT

public:
    ThreadedPlayer(std::unique_ptr<QObjectPlayer> player, QObject* parent = nullptr);
    ~ThreadedPlayer() override;

    void setCurrentDevice(const QString& deviceId) override;
    void play() override;
    void pause() override;
    void stop() override;
    void seek(const QDateTime& time) override;
    PlayerState state() const override;
    gsl::not_null<PlayerSignals*> playerSignals() const override;

private:
    template <class Command>
    void post(Command command);

    // Destroyed in reverse: the thread ends before the player is deleted.
    std::unique_ptr<QObjectPlayer> m_player;
    QThread m_thread;
    PlayerState m_state;
    PlayerSignals* m_signals;
};

} // namespace qel::archive::core
