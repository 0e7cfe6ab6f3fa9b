/*
 * Turns a radar configuration into a flat JSON object and back. Nested values (work zone,
 * position, address) go through their own converters, which the included headers declare, while
 * plain values are stored directly. Both directions spell the same keys by hand, so a key changed
 * in one function has to change in the other, or stored settings stop loading.
 */
#include "core/radar/RadarSettingsVsJson.h"

#include "core/properties/NetworkAddressVsJson.h"
#include "core/radar/RadarPositionVsJson.h"
#include "core/radar/RadarWorkzoneVsJson.h"

#include "json/JsonObject.h"

using qelcore::RadarSettings;

QJsonValue ToJsonConverter<RadarSettings>::convert(const RadarSettings& settings)
{
    // The unsigned members go through json::toJson because QJsonValue has no unsigned constructor
    // and the direct conversion would be ambiguous. Booleans, the id and the classifier object fit
    // QJsonValue as they are.
    return QJsonObject{
        {QStringLiteral("model"), json::toJson(settings.model)},
        {QStringLiteral("id"), settings.id},
        {QStringLiteral("workzone"), json::toJson(settings.workzone)},
        {QStringLiteral("position"), json::toJson(settings.position)},
        {QStringLiteral("monitoring_mode"), settings.monitoringMode},
        {QStringLiteral("address"), json::toJson(settings.address)},
        {QStringLiteral("connection_on"), settings.connectionOn},
        {QStringLiteral("power_on"), settings.powerOn},
        {QStringLiteral("frequency"), json::toJson(settings.frequency)},
        {QStringLiteral("sensitivity"), json::toJson(settings.sensitivity)},
        {QStringLiteral("extrapol_time"), json::toJson(settings.extrapolTime)},
        {QStringLiteral("threshold_control"), json::toJson(settings.thresholdControl)},
        {QStringLiteral("amplitude_threshold"), json::toJson(settings.amplitudeThreshold)},
        {QStringLiteral("velocity_threshold"), json::toJson(settings.velocityThreshold)},
        {QStringLiteral("classifier_params"), settings.classifierParams},
        {QStringLiteral("player_source"), settings.playerSource.toString()},
    };
}

RadarSettings FromJsonConverter<RadarSettings>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    // RadarSettings has no default constructor, so the model has to be read before the object that
    // receives the other members can exist.
    RadarSettings settings(json::fromObject<Model::Value>(object, QStringLiteral("model")));
    settings.id = json::fromObject<QString>(object, QStringLiteral("id"));
    settings.workzone = json::fromObject<vigrel::RadarWorkzone>(object, QStringLiteral("workzone"));
    settings.position = json::fromObject<vigrel::RadarPosition>(object, QStringLiteral("position"));
    settings.monitoringMode = json::fromObject<bool>(object, QStringLiteral("monitoring_mode"));
    settings.address = json::fromObject<qelcore::NetworkAddress>(object, QStringLiteral("address"));
    settings.connectionOn = json::fromObject<bool>(object, QStringLiteral("connection_on"));
    settings.powerOn = json::fromObject<bool>(object, QStringLiteral("power_on"));
    settings.frequency = json::fromObject<Frequency::Value>(object, QStringLiteral("frequency"));
    settings.sensitivity = json::fromObject<Sensitivity::Value>(object, QStringLiteral("sensitivity"));
    settings.extrapolTime = json::fromObject<std::uint32_t>(object, QStringLiteral("extrapol_time"));
    settings.thresholdControl = json::fromObject<ThresholdControl::Value>(object, QStringLiteral("threshold_control"));
    settings.amplitudeThreshold = json::fromObject<std::uint32_t>(object, QStringLiteral("amplitude_threshold"));
    settings.velocityThreshold = json::fromObject<std::uint32_t>(object, QStringLiteral("velocity_threshold"));
    // Read without json::fromObject, which makes this member optional: a missing key gives an
    // undefined value, and toObject() turns that, or a value of another type, into an empty
    // object.
    settings.classifierParams = object.value(QStringLiteral("classifier_params")).toObject();
    settings.playerSource =
        QUrl(json::fromObject<QString>(object, QStringLiteral("player_source")), QUrl::TolerantMode);
    return settings;
}
