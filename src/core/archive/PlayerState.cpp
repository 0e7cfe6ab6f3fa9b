/*
 * Converts player states to key texts and display texts, and key texts back to states. The key
 * texts come from the Qt meta-enum, so they follow the enumerator names, while the display texts
 * are translated on each call.
 */
#include "core/archive/PlayerState.h"

#include "qttypes/MetaEnum.h"

#include <QMetaEnum>

namespace qel::archive::core {

PlayerStateQt::PlayerStateQt(QObject* parent)
    : QObject(parent)
{
}

QString PlayerStateQt::toQString(Value value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Value>().valueToKey(static_cast<int>(value)));
}

QString PlayerStateQt::toDisplayString(Value value)
{
    switch (value) {
    case Value::STOPPED:
        return tr("Stopped");
    case Value::PAUSED:
        return tr("Paused");
    case Value::PLAYING:
        return tr("Playing");
    }
    // Reached only by a number cast to the enum that matches no enumerator.
    return tr("Invalid value");
}

PlayerStateQt::Value PlayerStateQt::fromQString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

} // namespace qel::archive::core
