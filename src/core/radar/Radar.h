/*
 * Defines the contract between a radar client and the code that shows or commands the radar. Each
 * concern has an abstract interface with setters, getters or both, and a getter for a matching
 * QObject that announces changes. The interfaces themselves are not QObjects, because a class can
 * inherit QObject only once, while Radar joins seven of them. A user typically reads the current
 * value through a getter and then follows the signals of the holder.
 */
#pragma once

#include "core/devices/ConnectionState.h"
#include "core/devices/SynchronizationState.h"
#include "core/geo/BlankZone.h"
#include "core/properties/Frequency.h"
#include "core/properties/Model.h"
#include "core/properties/NetworkAddress.h"
#include "core/properties/RadarMode.h"
#include "core/properties/Sensitivity.h"
#include "core/properties/ThresholdControl.h"
#include "core/radar/RadarPosition.h"
#include "core/radar/RadarSettings.h"
#include "core/radar/RadarWorkzone.h"
#include "core/radar/jammer/JammerData.h"
#include "core/radar/telemetry/RadarTelemetryData.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace qel::geo::core {

using BlankZoneList = std::vector<BlankZone>;

} // namespace qel::geo::core

namespace qelcore {

using ID = QString;

// Signal holders: plain announcers, owned by the client whose changes they carry.

class ConnectionSignals : public QObject
{
    Q_OBJECT
signals:
    // The argument types are spelled with their namespace because moc records the signature as
    // text, and string-based connections match it by name.
    void addressChanged(const qelcore::NetworkAddress& address);
    void connectedChanged(bool connected);
    void connectionStateChanged(const qelcore::ConnectionState::Value& state);
};

class RadarPositionSignals : public QObject
{
    Q_OBJECT
signals:
    void positionChanged(const vigrel::RadarPosition& position);
};

class RadarPhysicalZonesSignals : public QObject
{
    Q_OBJECT
signals:
    void workzoneChanged(const vigrel::RadarWorkzone& workzone);
};

class RadarGeneralSignals : public QObject
{
    Q_OBJECT
signals:
    void monitoringModeChanged(bool enabled);
    void classifierChanged(const QJsonObject& params);
    void modelChanged(Model::Value model);
    void idChanged(qelcore::ID id);
    void settingsChanged(qelcore::RadarSettings settings);
};

class RadarProbeSignals : public QObject
{
    Q_OBJECT
signals:
    // Passed by value, unlike the other signals of this holder, so generic code over these signals
    // cannot assume one parameter form.
    void powerOnChanged(bool enabled);
    void frequencyChanged(const Frequency::Value& frequency);
    void sensitivityChanged(const Sensitivity::Value& sensitivity);
    void extrapolTimeChanged(const unsigned& time);
    void thresholdControlChanged(const ThresholdControl::Value& control);
    void amplitudeThresholdChanged(const unsigned& threshold);
    void velocityThresholdChanged(const unsigned& threshold);
};

class RadarProbeSyncSignals : public QObject
{
    Q_OBJECT
signals:
    void powerOnStateChanged(qelcore::SynchronizationState::Value state);
    void frequencyStateChanged(qelcore::SynchronizationState::Value state);
    void sensitivityStateChanged(qelcore::SynchronizationState::Value state);
    void extrapolTimeStateChanged(qelcore::SynchronizationState::Value state);
    void thresholdControlStateChanged(qelcore::SynchronizationState::Value state);
    void amplitudeThresholdStateChanged(qelcore::SynchronizationState::Value state);
    void velocityThresholdStateChanged(qelcore::SynchronizationState::Value state);
};

class RadarJammerSignals : public QObject
{
    Q_OBJECT
signals:
    // The data arrives through this signal alone, as RadarJammerControl has no getter for it; a
    // listener that connects late has to wait for the next announcement.
    void jammerDataChanged(const qelcore::JammerData& data);
};

class RadarTelemetrySignals : public QObject
{
    Q_OBJECT
signals:
    // An empty optional means that there is no reading, which is different from a reading of zero.
    void modeChanged(std::optional<RadarMode::Value> mode);
    // Reports what the radar says, while the signal of the same name in RadarProbeSignals reports
    // the setting. A slot taking the optional also accepts the plain value by implicit conversion,
    // so connecting to the wrong holder can compile unnoticed.
    void frequencyChanged(std::optional<Frequency::Value> frequency);
    void sensitivityChanged(std::optional<Sensitivity::Value> sensitivity);
    void extrapolTimeChanged(std::optional<qelcore::RadarTelemetryData::Extrapolation> time);
    void thresholdControlChanged(std::optional<ThresholdControl::Value> control);
    void amplitudeThresholdChanged(std::optional<qelcore::RadarTelemetryData::AmplitudeThreshold> threshold);
    void velocityThresholdChanged(std::optional<qelcore::RadarTelemetryData::VelocityThreshold> threshold);
    void cpuLoadChanged(std::optional<qelcore::RadarTelemetryData::CpuLoad> load);
    void temperatureChanged(std::optional<qelcore::RadarTelemetryData::Temperature> temperature);
    void hardwareStatusChanged(std::optional<qelcore::RadarTelemetryData::HardwareStatus> status);
    void deviceStatusChanged(std::optional<qelcore::RadarTelemetryData::DeviceStatus> status);
    void clutterLevelsChanged(std::optional<qelcore::RadarTelemetryData::ClutterLevels> levels);
    void antennaStatusListChanged(std::optional<qelcore::RadarTelemetryData::AntennaStatusList> list);
    // The four conditions are not optional, so listeners need no branch for a missing value,
    // unlike with the readings above.
    void conditionChanged(qelcore::RadarTelemetryData::UnitCondition condition);
    void temperatureConditionChanged(qelcore::RadarTelemetryData::UnitCondition condition);
    void hardwareConditionChanged(qelcore::RadarTelemetryData::UnitCondition condition);
    void clutterConditionChanged(qelcore::RadarTelemetryData::UnitCondition condition);
};

// The synchronisation states of the seven probe parameters.
struct RadarProbeSyncStateData
{
    // All fields start as UNKNOWN: until setting and radar have been compared, neither agreement
    // nor disagreement may be claimed.
    SynchronizationState::Value powerOn = SynchronizationState::UNKNOWN;
    SynchronizationState::Value frequency = SynchronizationState::UNKNOWN;
    SynchronizationState::Value sensitivity = SynchronizationState::UNKNOWN;
    SynchronizationState::Value extrapolTime = SynchronizationState::UNKNOWN;
    SynchronizationState::Value thresholdControl = SynchronizationState::UNKNOWN;
    SynchronizationState::Value amplitudeThreshold = SynchronizationState::UNKNOWN;
    SynchronizationState::Value velocityThreshold = SynchronizationState::UNKNOWN;

    static RadarProbeSyncStateData all(SynchronizationState::Value state);
};

// The device-link face shared by the device clients.
class ConnectionControl
{
public:
    // Virtual here and in the other interfaces, so that deleting a client through any one of them
    // runs its full destructor.
    virtual ~ConnectionControl() = default;
    virtual void setAddress(const NetworkAddress& address) = 0;
    virtual NetworkAddress address() const = 0;
    // Expresses the wish to be connected, whereas connectionState tells what the link is doing.
    // Each has its own signal, and code that needs a working link should look at the state.
    virtual void setConnected(bool connected) = 0;
    virtual bool connected() const = 0;
    virtual ConnectionState::Value connectionState() const = 0;
    virtual ConnectionSignals* connectionSignals() const = 0;
};

class RadarPositionControl
{
public:
    virtual ~RadarPositionControl() = default;
    virtual void setPosition(vigrel::RadarPosition position) = 0;
    // Returns a copy: to turn a unit from azimuth 10 to 20, change the copy and hand it back to
    // setPosition, since editing the copy alone has no effect.
    virtual vigrel::RadarPosition position() const = 0;
    virtual RadarPositionSignals* positionSignals() const = 0;
};

class RadarPhysicalZones
{
public:
    virtual ~RadarPhysicalZones() = default;
    virtual void setWorkzone(vigrel::RadarWorkzone workzone) = 0;
    virtual vigrel::RadarWorkzone workzone() const = 0;
    // There is neither a getter nor a signal for blank zones, so a caller that needs the list
    // later must keep it. An implementation may ignore the zones, as ApiClientRadar does.
    virtual void setGlobalBlankZones(qel::geo::core::BlankZoneList zones) = 0;
    virtual RadarPhysicalZonesSignals* physicalZonesSignals() const = 0;
};

class RadarGeneralControl
{
public:
    virtual ~RadarGeneralControl() = default;
    virtual void setModel(Model::Value model) = 0;
    virtual Model::Value model() const = 0;
    // No setter exists for the id alone; users follow it through idChanged.
    virtual ID id() const = 0;
    virtual void setMonitoringMode(bool enabled) = 0;
    virtual bool monitoringMode() const = 0;
    // Takes the whole configuration at once. Start from settings() and alter the copy, otherwise
    // the fields left untouched carry defaults instead of the current values.
    virtual void setSettings(const RadarSettings& settings) = 0;
    virtual RadarSettings settings() const = 0;
    virtual void setupClassifier(const QJsonObject& params) = 0;
    virtual QJsonObject classifier() const = 0;
    virtual RadarGeneralSignals* generalSignals() const = 0;
};

// Each of the seven parameters has a setter and a getter here, a signal in RadarProbeSignals, a
// getter in RadarProbeSyncState, a signal in RadarProbeSyncSignals and a field in
// RadarProbeSyncStateData. Adding a parameter means extending all of these together.
class RadarProbeControl
{
public:
    virtual ~RadarProbeControl() = default;
    virtual void setPowerOn(bool enabled) = 0;
    virtual void setFrequency(Frequency::Value frequency) = 0;
    virtual void setSensitivity(Sensitivity::Value sensitivity) = 0;
    // Being unsigned, the argument turns a negative number into a huge one: with 32 bits, -1
    // arrives as 4294967295. Callers with signed input must check it first; the same holds for
    // both thresholds.
    virtual void setExtrapolTime(unsigned time) = 0;
    virtual void setThresholdControl(ThresholdControl::Value control) = 0;
    virtual void setAmplitudeThreshold(unsigned threshold) = 0;
    virtual void setVelocityThreshold(unsigned threshold) = 0;
    virtual bool powerOn() const = 0;
    virtual Frequency::Value frequency() const = 0;
    virtual Sensitivity::Value sensitivity() const = 0;
    virtual unsigned extrapolTime() const = 0;
    virtual ThresholdControl::Value thresholdControl() const = 0;
    virtual unsigned amplitudeThreshold() const = 0;
    virtual unsigned velocityThreshold() const = 0;
    virtual RadarProbeSignals* probeSignals() const = 0;
};

class RadarJammerControl
{
public:
    virtual ~RadarJammerControl() = default;
    // There is no getter for the scanning flag and no signal that carries it, so a caller cannot
    // read back through this interface what it asked for.
    virtual void setScanning(bool enabled) = 0;
    virtual RadarJammerSignals* jammerSignals() const = 0;
};

class RadarTelemetryProvider
{
public:
    virtual ~RadarTelemetryProvider() = default;
    // Returns a snapshot by value that does not follow later changes; those come through the
    // signals.
    virtual RadarTelemetryData telemetryData() const = 0;
    virtual RadarTelemetrySignals* telemetrySignals() const = 0;
};

// Not a base of Radar, so code holding a Radar pointer has to cast across to reach these states,
// and the cast fails for a radar that does not implement them.
class RadarProbeSyncState
{
public:
    virtual ~RadarProbeSyncState() = default;
    virtual SynchronizationState::Value powerOnState() const = 0;
    virtual SynchronizationState::Value frequencyState() const = 0;
    virtual SynchronizationState::Value sensitivityState() const = 0;
    virtual SynchronizationState::Value extrapolTimeState() const = 0;
    virtual SynchronizationState::Value thresholdControlState() const = 0;
    virtual SynchronizationState::Value amplitudeThresholdState() const = 0;
    virtual SynchronizationState::Value velocityThresholdState() const = 0;
    virtual RadarProbeSyncSignals* probeSyncSignals() const = 0;
};

// Adds nothing of its own and stays abstract. The seven bases share no common base, so no virtual
// inheritance is needed, but their method names must remain distinct: two bases declaring the same
// signature would be overridden by a single method. This is why each signal getter has its own
// name.
class Radar : public ConnectionControl,
              public RadarPositionControl,
              public RadarPhysicalZones,
              public RadarGeneralControl,
              public RadarProbeControl,
              public RadarJammerControl,
              public RadarTelemetryProvider
{
};

} // namespace qelcore
