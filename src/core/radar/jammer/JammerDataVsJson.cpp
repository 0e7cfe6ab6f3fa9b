/*
 * Converts a jammer reading to and from a JSON object with one key, and leaves the checks of array
 * size and element type to the shared converters.
 */
#include "core/radar/jammer/JammerDataVsJson.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

namespace {

const QString levelsKey = QStringLiteral("levels");

} // namespace

qelcore::JammerData FromJsonConverter<qelcore::JammerData>::get(const QJsonValue& value)
{
    // Throws on a value that is not an object, before the key is looked up.
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    return qelcore::JammerData{json::fromObject<decltype(qelcore::JammerData::levels)>(object, levelsKey)};
}

QJsonValue ToJsonConverter<qelcore::JammerData>::convert(const qelcore::JammerData& value)
{
    QJsonObject object;
    object.insert(levelsKey, json::toJson(value.levels));
    return object;
}
