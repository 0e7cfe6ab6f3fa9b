/*
 * Writes device settings as a JSON object and reads them back, checking a numeric state before it
 * becomes an enum value. The state is read before the id, so when both are bad the state is the
 * one reported.
 */
#include "core/devices/DeviceGeneralSettingsVsJson.h"

#include "json/FromJson.h"
#include "json/parsers/QJsonTypes.h"
#include "json/parsers/QString.h"
#include "qttypes/Exceptions.h"
#include "qttypes/MetaEnum.h"

#include <QJsonObject>

#include <cmath>

namespace device_general_settings_json {

qelcore::DeviceState::Value readState(const QJsonValue& value)
{
    if (value.isDouble()) {
        // Cuts toward zero, so 1.9 counts as 1. The comparison stays in double, which keeps a
        // number like 1e300 away from the cast to int, where it would be undefined behaviour.
        const double number = std::trunc(value.toDouble());
        if (number != qelcore::DeviceState::UNDEFINED && number != qelcore::DeviceState::ON
            && number != qelcore::DeviceState::OFF) {
            // Carries the number as it was received, not the truncated one.
            BOOST_THROW_EXCEPTION(exception::json::UnexpectedValue()
                                  << exception::json::JsonValue(QString::number(value.toDouble())));
        }
        return static_cast<qelcore::DeviceState::Value>(static_cast<int>(number));
    }
    if (value.isString()) {
        return qt::metaEnumFromString<qelcore::DeviceState::Value>(value.toString());
    }
    // Null, booleans, arrays and objects end here.
    BOOST_THROW_EXCEPTION(exception::json::UnexpectedType(QJsonValue::String, value.type()));
}

} // namespace device_general_settings_json

QJsonValue ToJsonConverter<qelcore::DeviceGeneralSettings>::convert(const qelcore::DeviceGeneralSettings& settings)
{
    QJsonObject object;
    object.insert(QStringLiteral("state"), qelcore::DeviceState::toQString(settings.state));
    object.insert(QStringLiteral("id"), settings.id);
    return object;
}

qelcore::DeviceGeneralSettings FromJsonConverter<qelcore::DeviceGeneralSettings>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    const QString stateKey = QStringLiteral("state");
    const QJsonValue state = object.value(stateKey);
    // Only an absent key is a missing node; an explicit null passes this test and fails in
    // readState() as a wrong type.
    if (state.isUndefined()) {
        BOOST_THROW_EXCEPTION(exception::json::MissingNode(stateKey));
    }
    qelcore::DeviceGeneralSettings settings;
    settings.state = json::withKeyPath(stateKey, [&state]() { return device_general_settings_json::readState(state); });
    settings.id = json::fromObject<QString>(object, QStringLiteral("id"));
    return settings;
}
