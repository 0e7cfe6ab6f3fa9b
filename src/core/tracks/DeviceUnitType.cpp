/*
 * Converts unit types to and from key texts through the meta-enum, gives their display texts, and
 * answers questions about maps of per-unit flags. The two map helpers work on their arguments
 * alone. A new enumerator gets its key text by itself but needs a row in the display table to show
 * a name.
 */
#include "core/tracks/DeviceUnitType.h"

#include "qttypes/EnumTexts.h"
#include "qttypes/MetaEnum.h"

#include <algorithm>

namespace qelcore {

DeviceUnitType::DeviceUnitType(QObject* parent)
    : QObject(parent)
{
}

DeviceUnitType::Value DeviceUnitType::fromString(const QString& string)
{
    return qt::metaEnumFromString<Value>(string);
}

QString DeviceUnitType::toString(const Value& value)
{
    return qt::metaEnumKey(value);
}

QString DeviceUnitType::toQString(const Value& value)
{
    return toString(value);
}

QString DeviceUnitType::toDisplayString(Value value)
{
    // UNDEFINED has no display text of its own.
    static const qt::EnumTextTable<Value, const char*> texts({
        {RADAR, QT_TR_NOOP("Radar")},
        {CAMERA, QT_TR_NOOP("Camera")},
        {COMBINER, QT_TR_NOOP("Combiner")},
        {REMOTE_CLASSIFIER, QT_TR_NOOP("Remote Classifier")},
        {OPERATOR, QT_TR_NOOP("Operator")},
    });
    // UNDEFINED takes the same fallback as an unknown number.
    return tr(texts.textOr(value, QT_TR_NOOP("Invalid value")));
}

// For {RADAR: true, CAMERA: false} this gives {true, true} for RADAR, {true, false} for CAMERA and
// {false, false} for OPERATOR; the first member tells a stored false from a missing entry.
std::pair<bool, bool> DeviceUnitType::find(const std::map<Value, bool>& flags, Value value)
{
    const auto it = flags.find(value);
    if (it == flags.end())
        return {false, false};
    return {true, it->second};
}

bool DeviceUnitType::noAnyCheck(const std::map<Value, bool>& flags)
{
    return std::none_of(flags.begin(), flags.end(), [](const auto& entry) { return entry.second; });
}

} // namespace qelcore
