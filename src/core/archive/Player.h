#pragma once

#include "core/archive/PlayerSignals.h"
#include "core/archive/PlayerState.h"

#include <gsl/pointers>

#include <QDateTime>
#include <QObject>
#include <QString>

namespace qel::archive::core {

// Replays the recorded feed of one device.
class Player
{
public:
    virtual ~Player() = default;

    virtual void setCurrentDevice(const QString& deviceId) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void seek(const QDateTime& time) = 0;
    virtual PlayerState state() const = 0;
    virtual gsl::not_null<PlayerSignals*> playerSignals() const = 0;
};

// Base of the players that live on a thread of their own.
class QObjectPlayer : public QObject, public Player
{
    Q_OBJECT

public:
    explicit QObjectPlayer(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
};

} // namespace qel::archive::core
