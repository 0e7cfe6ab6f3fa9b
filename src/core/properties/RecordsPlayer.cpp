/*
 * Makes the player commands readable from QML as enum names, with object creation refused.
 */
#include "core/properties/RecordsPlayer.h"

#include <QtQml>

namespace RecordsPlayer {

void registerTypes()
{
    qmlRegisterUncreatableMetaObject(staticMetaObject, "Vigrel.Types", 1, 0, "RecordsPlayer",
                                     QStringLiteral("Error: only enums"));
}

} // namespace RecordsPlayer
