/*
 * Turns a telemetry record into a JSON object and back, with one key per member. Both directions
 * share the key constants below, so what is written here is found again under the same names.
 * Reading first demands an object, then fills an empty record member by member through readMember.
 * Writing inserts each key in turn, and how a value looks in JSON is left to the converter of its
 * own type.
 */
#include "core/radar/telemetry/RadarTelemetryDataVsJson.h"

#include "core/radar/telemetry/ProtoFormatsVsJson.h"
#include "json/JsonConverter.h"
#include "json/JsonObject.h"

#include <QJsonObject>

namespace {

// These texts are part of the exchanged format. After a rename, data written with the old key
// would read as an empty member without an error, because an absent key is allowed.
const QString modeKey = QStringLiteral("mode");
const QString frequencyKey = QStringLiteral("frequency");
const QString sensitivityKey = QStringLiteral("sensitivity");
const QString extrapolTimeKey = QStringLiteral("extrapol_time");
const QString thresholdControlKey = QStringLiteral("threshold_control");
const QString amplitudeThresholdKey = QStringLiteral("amplitude_threshold");
const QString velocityThresholdKey = QStringLiteral("velocity_threshold");
const QString cpuLoadKey = QStringLiteral("cpu_load");
const QString temperatureKey = QStringLiteral("temperature");
const QString hardwareStatusKey = QStringLiteral("hardware_status");
const QString deviceStatusKey = QStringLiteral("device_status");
const QString clutterLevelsKey = QStringLiteral("clutter_levels");
const QString antennaStatusListKey = QStringLiteral("antenna_status_list");

template <class T>
void readMember(const QJsonObject& object, const QString& key, std::optional<T>& member)
{
    // T is deduced from the member, so each call picks its converter without naming a type. Asking
    // for an optional makes an absent or null key come back empty, while a present value of the
    // wrong kind still throws.
    member = json::fromObject<std::optional<T>>(object, key);
}

} // namespace

qelcore::RadarTelemetryData FromJsonConverter<qelcore::RadarTelemetryData>::get(const QJsonValue& value)
{
    // A value that is not an object fails here, before any key is involved, so this error carries
    // no key path.
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    qelcore::RadarTelemetryData data;
    // With several bad members, the first one met in this order is the one reported.
    readMember(object, modeKey, data.mode);
    readMember(object, frequencyKey, data.frequency);
    readMember(object, sensitivityKey, data.sensitivity);
    readMember(object, extrapolTimeKey, data.extrapolTime);
    readMember(object, thresholdControlKey, data.thresholdControl);
    readMember(object, amplitudeThresholdKey, data.amplitudeThreshold);
    readMember(object, velocityThresholdKey, data.velocityThreshold);
    readMember(object, cpuLoadKey, data.cpuLoad);
    readMember(object, temperatureKey, data.temperature);
    readMember(object, hardwareStatusKey, data.hardwareStatus);
    readMember(object, deviceStatusKey, data.deviceStatus);
    readMember(object, clutterLevelsKey, data.clutterLevels);
    readMember(object, antennaStatusListKey, data.antennaStatusList);
    return data;
}

QJsonValue ToJsonConverter<qelcore::RadarTelemetryData>::convert(const qelcore::RadarTelemetryData& value)
{
    QJsonObject object;
    // A new member needs a line here, one in get and a key above; the compiler does not notice if
    // one is forgotten.
    object.insert(modeKey, json::toJsonOrNull(value.mode));
    object.insert(frequencyKey, json::toJsonOrNull(value.frequency));
    object.insert(sensitivityKey, json::toJsonOrNull(value.sensitivity));
    object.insert(extrapolTimeKey, json::toJsonOrNull(value.extrapolTime));
    object.insert(thresholdControlKey, json::toJsonOrNull(value.thresholdControl));
    object.insert(amplitudeThresholdKey, json::toJsonOrNull(value.amplitudeThreshold));
    object.insert(velocityThresholdKey, json::toJsonOrNull(value.velocityThreshold));
    object.insert(cpuLoadKey, json::toJsonOrNull(value.cpuLoad));
    object.insert(temperatureKey, json::toJsonOrNull(value.temperature));
    object.insert(hardwareStatusKey, json::toJsonOrNull(value.hardwareStatus));
    object.insert(deviceStatusKey, json::toJsonOrNull(value.deviceStatus));
    object.insert(clutterLevelsKey, json::toJsonOrNull(value.clutterLevels));
    object.insert(antennaStatusListKey, json::toJsonOrNull(value.antennaStatusList));
    return object;
}
