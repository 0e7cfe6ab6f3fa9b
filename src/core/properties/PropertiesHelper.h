/*
 * Gives QML a stateless gadget that hands out tag names as properties and converts radar enum
 * values to and from their display texts. With no data members, a default-constructed instance can
 * answer the calls. The conversions let the exceptions of the property namespaces through, while
 * the address parser reports a bad text by its result. Registration has to run before QML looks
 * the type names up.
 */
#pragma once

#include "core/properties/DeviceType.h"
#include "core/properties/Frequency.h"
#include "core/properties/Model.h"
#include "core/properties/Sector.h"
#include "core/properties/Sensitivity.h"
#include "core/properties/ThresholdControl.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace Properties {

// The radar property conversions and tag texts for a QML user interface.
class Helper
{
    // A gadget has a staticMetaObject for properties and invokables without being a QObject, so it
    // has no signals. The last three tags are declared without CONSTANT, and the tests check that
    // for extrapolationTag and velocityThresholdTag.
    Q_GADGET
    Q_PROPERTY(QString frequencyTag READ getFrequencyTag CONSTANT)
    Q_PROPERTY(QString modelTag READ getModelTag CONSTANT)
    Q_PROPERTY(QString sensitivityTag READ getSensitivityTag CONSTANT)
    Q_PROPERTY(QString deviceTypeTag READ getDeviceTypeTag CONSTANT)
    Q_PROPERTY(QString sectorTag READ getSectorTag CONSTANT)
    Q_PROPERTY(QString thresholdControlTag READ getThresholdControlTag CONSTANT)
    Q_PROPERTY(QString extrapolationTag READ getExtrapolationTag)
    Q_PROPERTY(QString amplitudeThresholdTag READ getAmplitudeThresholdTag)
    Q_PROPERTY(QString velocityThresholdTag READ getVelocityThresholdTag)

public:
    QString getFrequencyTag() const;
    QString getModelTag() const;
    QString getSensitivityTag() const;
    QString getDeviceTypeTag() const;
    QString getSectorTag() const;
    QString getThresholdControlTag() const;
    QString getExtrapolationTag() const;
    QString getAmplitudeThresholdTag() const;
    QString getVelocityThresholdTag() const;

    // A text that names no value throws exception::InvalidValue out of the call: "5658" gives
    // FREQ_5658, "5659" throws.
    Q_INVOKABLE Frequency::Value frequencyFromString(QString string) const;
    Q_INVOKABLE QString frequencyToString(Frequency::Value value) const;
    Q_INVOKABLE Model::Value modelFromString(QString string) const;
    Q_INVOKABLE QString modelToString(Model::Value value) const;
    Q_INVOKABLE Sensitivity::Value sensitivityFromString(QString string) const;
    Q_INVOKABLE QString sensitivityToString(Sensitivity::Value value) const;
    Q_INVOKABLE DeviceType::Value deviceTypeFromString(QString string) const;
    Q_INVOKABLE QString deviceTypeToString(DeviceType::Value value) const;
    // Accepts numbers past the six named sectors: "7" comes back as the value 7.
    Q_INVOKABLE Sector::Value sectorFromString(QString string) const;
    Q_INVOKABLE QString sectorToString(Sector::Value value) const;
    Q_INVOKABLE ThresholdControl::Value thresholdControlFromString(QString string) const;
    Q_INVOKABLE QString thresholdControlToString(ThresholdControl::Value value) const;

    // {"host", "port"} of a host:port text, or an empty map when the text is not one.
    Q_INVOKABLE QVariantMap parseNetworkAddress(QString address) const;

    // Registers the helper and every radar property type with QML ("Vigrel.Types" 1.0).
    Q_INVOKABLE static void registerTypes();
};

} // namespace Properties
