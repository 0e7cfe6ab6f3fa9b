/*
 * Gathers the property tags, the text conversions and the address parsing of the radar properties
 * in one helper type known to QML. The conversions forward to the namespace of each property and
 * hold no rules of their own, so an exception thrown there passes on to the caller. Address
 * parsing differs: it turns failure into an empty map. registerTypes registers the helper together
 * with the property types it works with.
 */
#include "core/properties/PropertiesHelper.h"

#include "core/properties/NetworkAddress.h"
#include "core/properties/RecordsPlayer.h"

#include <QtQml>

#include <exception>

namespace Properties {

QString Helper::getFrequencyTag() const
{
    return QStringLiteral("frequency");
}

QString Helper::getModelTag() const
{
    return QStringLiteral("model");
}

QString Helper::getSensitivityTag() const
{
    return QStringLiteral("sensitivity");
}

QString Helper::getDeviceTypeTag() const
{
    return QStringLiteral("deviceType");
}

QString Helper::getSectorTag() const
{
    return QStringLiteral("sector");
}

QString Helper::getThresholdControlTag() const
{
    // Spelled with an underscore, unlike deviceType or amplitudeThreshold; code comparing tags has
    // to use this exact text.
    return QStringLiteral("threshold_control");
}

QString Helper::getExtrapolationTag() const
{
    return QStringLiteral("extrapolation");
}

QString Helper::getAmplitudeThresholdTag() const
{
    return QStringLiteral("amplitudeThreshold");
}

QString Helper::getVelocityThresholdTag() const
{
    return QStringLiteral("velocityThreshold");
}

Frequency::Value Helper::frequencyFromString(QString string) const
{
    // A text that is not a channel, such as "5650", throws exception::InvalidValue.
    return Frequency::fromString(string);
}

QString Helper::frequencyToString(Frequency::Value value) const
{
    return Frequency::toString(value);
}

Model::Value Helper::modelFromString(QString string) const
{
    return Model::fromString(string);
}

QString Helper::modelToString(Model::Value value) const
{
    return Model::toString(value);
}

Sensitivity::Value Helper::sensitivityFromString(QString string) const
{
    return Sensitivity::fromString(string);
}

QString Helper::sensitivityToString(Sensitivity::Value value) const
{
    return Sensitivity::toString(value);
}

DeviceType::Value Helper::deviceTypeFromString(QString string) const
{
    return DeviceType::fromString(string);
}

QString Helper::deviceTypeToString(DeviceType::Value value) const
{
    // COUNT is a member of the enumeration but has no text, so passing it throws.
    return DeviceType::toString(value);
}

Sector::Value Helper::sectorFromString(QString string) const
{
    return Sector::fromString(string);
}

QString Helper::sectorToString(Sector::Value value) const
{
    return Sector::toString(value);
}

ThresholdControl::Value Helper::thresholdControlFromString(QString string) const
{
    return ThresholdControl::fromString(string);
}

QString Helper::thresholdControlToString(ThresholdControl::Value value) const
{
    return ThresholdControl::toString(value);
}

// Splits at the last colon: "::1:80" gives host "::1" and port 80. The result has the keys "host"
// and "port", or no keys at all when the text is not a valid address.
QVariantMap Helper::parseNetworkAddress(QString address) const
{
    try
    {
        const auto [host, port] = NetworkAddress::parse(address);
        return QVariantMap{{QStringLiteral("host"), host}, {QStringLiteral("port"), port}};
    }
    catch (const std::exception&)
    {
        // "cam" without a port and "cam:70000" both end here. Callers recognise failure by the
        // empty map, since port 0 is a valid result.
        return {};
    }
}

void Helper::registerTypes()
{
    // QML can refer to the type but not create it, so an instance has to come from C++.
    qmlRegisterUncreatableType<Helper>("Vigrel.Types", 1, 0, "PropertiesHelper",
                                       QStringLiteral("You can't create an instance of the PropertiesHelper"));
    // A further property type has to be added to this list to be registered along with the others.
    DeviceType::registerTypes();
    Frequency::registerTypes();
    Model::registerTypes();
    // This one registers only a meta type, as the address is a plain QString without an
    // enumeration to show to QML.
    NetworkAddress::registerTypes();
    Sensitivity::registerTypes();
    Sector::registerTypes();
    ThresholdControl::registerTypes();
    RecordsPlayer::registerTypes();
}

} // namespace Properties
