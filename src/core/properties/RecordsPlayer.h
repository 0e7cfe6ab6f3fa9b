#pragma once

#include <QObject>

// Commands of a player of recorded radar data.
namespace RecordsPlayer {
Q_NAMESPACE

enum Commands : int
{
    ENABLE = 0,
    DISABLE = 1,
    PLAY = 2,
    STOP = 3,
    PAUSE = 4,
};
Q_ENUM_NS(Commands)

void registerTypes();

} // namespace RecordsPlayer
