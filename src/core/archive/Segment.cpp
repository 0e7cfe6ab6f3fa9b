/*
 * Turns an interval kind into text, either a fixed key or a translated label. Both functions are
 * static and depend on the value alone, apart from the translation lookup.
 */
#include "core/archive/Segment.h"

namespace qel::archive::core::segments {

TypeQt::TypeQt(QObject* parent)
    : QObject(parent)
{
}

QString TypeQt::toInternalString(Value value)
{
    // There is no default label, so a compiler can warn when a new kind is missing here. A number
    // outside the enum, such as 7 cast to Value, matches no case and reaches the return below.
    switch (value)
    {
    case Value::BROADCAST:
        return QStringLiteral("BROADCAST");
    case Value::VIDEO:
        return QStringLiteral("VIDEO");
    case Value::TRACKS:
        return QStringLiteral("TRACKS");
    }
    return QStringLiteral("Invalid value");
}

// tr() looks the text up on each call, so the result follows the translators installed at that
// moment and should not serve as a key.
QString TypeQt::toDisplayString(Value value)
{
    switch (value)
    {
    case Value::VIDEO:
        return tr("Video");
    case Value::TRACKS:
    case Value::BROADCAST:
        // Feed collection has no display text of its own.
        return tr("Tracks");
    }
    return tr("Invalid value");
}

} // namespace qel::archive::core::segments
