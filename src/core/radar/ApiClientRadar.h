/*
 * Presents one remote radar as a local object that callers read and command through the Radar
 * interfaces. Data comes in as JSON messages: handlers registered by message type pass them to the
 * update helpers, which work on the mirrored fields and on the signal holders that announce
 * changes. Commands go the other way, from the public setters through the field helpers to the
 * request methods. The probe parameters carry a second piece of state next to their value, which
 * tells how far setting and radar agree, so their helpers take both together.
 */
#pragma once

#include "core/devices/DeviceConnection.h"
#include "core/devices/DeviceConnectionState.h"
#include "core/radar/Radar.h"

#include <QJsonObject>
#include <QString>

#include <gsl/gsl>

#include <functional>
#include <memory>
#include <vector>

namespace http {
// Named here for pointers alone; code that calls into these types needs their full headers.
class Call;
class HttpClient;
class WebSocketClient;
} // namespace http

namespace qelcore {

// The client of one radar service over its device link: a mirror of the radar's settings, of the
// service's link to the radar, of its telemetry and of the synchronisation of seven probe parameters,
// and the radar's commands. Setters that send a command change the mirror first and restore it when
// the service refuses. Every operation runs on the thread of the device link, which outlives the client.
class ApiClientRadar : public Radar, public RadarProbeSyncState
{
public:
    // A null link breaks the contract of gsl::not_null at the call itself, so the plain pointer
    // kept in m_connection starts out non-null. The link is borrowed, not owned.
    ApiClientRadar(gsl::not_null<const DeviceConnection*> connection, RadarSettings settings);
    // Removes the feed handlers; answers still under way find nothing to call.
    ~ApiClientRadar() override;

    // Deleting the copy operations also suppresses the implicit moves, so a client keeps one
    // address for life and pointers to it held by callbacks are not left behind by a move.
    ApiClientRadar(const ApiClientRadar&) = delete;
    ApiClientRadar& operator=(const ApiClientRadar&) = delete;

    // ConnectionControl
    void setAddress(const NetworkAddress& address) override;
    NetworkAddress address() const override;
    void setConnected(bool connected) override;
    bool connected() const override;
    ConnectionState::Value connectionState() const override;
    // This and the other signal getters return raw pointers to objects the client owns: callers
    // must not delete them, and the pointers dangle once the client is gone.
    ConnectionSignals* connectionSignals() const override;

    // RadarPositionControl
    void setPosition(vigrel::RadarPosition position) override;
    vigrel::RadarPosition position() const override;
    RadarPositionSignals* positionSignals() const override;

    // RadarPhysicalZones
    void setWorkzone(vigrel::RadarWorkzone workzone) override;
    vigrel::RadarWorkzone workzone() const override;
    // The service keeps no blank zones for the radar: accepted and ignored.
    void setGlobalBlankZones(qel::geo::core::BlankZoneList zones) override;
    RadarPhysicalZonesSignals* physicalZonesSignals() const override;

    // RadarGeneralControl
    void setModel(Model::Value model) override;
    Model::Value model() const override;
    ID id() const override;
    void setMonitoringMode(bool enabled) override;
    bool monitoringMode() const override;
    void setSettings(const RadarSettings& settings) override;
    RadarSettings settings() const override;
    // The classifier parameters travel as free-form JSON, so the type system gives no check of
    // their keys or values.
    void setupClassifier(const QJsonObject& params) override;
    QJsonObject classifier() const override;
    RadarGeneralSignals* generalSignals() const override;

    // RadarProbeControl
    void setPowerOn(bool enabled) override;
    void setFrequency(Frequency::Value frequency) override;
    void setSensitivity(Sensitivity::Value sensitivity) override;
    void setExtrapolTime(unsigned time) override;
    void setThresholdControl(ThresholdControl::Value control) override;
    void setAmplitudeThreshold(unsigned threshold) override;
    void setVelocityThreshold(unsigned threshold) override;
    bool powerOn() const override;
    Frequency::Value frequency() const override;
    Sensitivity::Value sensitivity() const override;
    unsigned extrapolTime() const override;
    ThresholdControl::Value thresholdControl() const override;
    unsigned amplitudeThreshold() const override;
    unsigned velocityThreshold() const override;
    RadarProbeSignals* probeSignals() const override;

    // RadarJammerControl
    void setScanning(bool enabled) override;
    RadarJammerSignals* jammerSignals() const override;

    // RadarTelemetryProvider
    RadarTelemetryData telemetryData() const override;
    RadarTelemetrySignals* telemetrySignals() const override;

    // RadarProbeSyncState
    SynchronizationState::Value powerOnState() const override;
    SynchronizationState::Value frequencyState() const override;
    SynchronizationState::Value sensitivityState() const override;
    SynchronizationState::Value extrapolTimeState() const override;
    SynchronizationState::Value thresholdControlState() const override;
    SynchronizationState::Value amplitudeThresholdState() const override;
    SynchronizationState::Value velocityThresholdState() const override;
    RadarProbeSyncSignals* probeSyncSignals() const override;

private:
    using Handler = std::function<void(const QJsonObject&)>;

    // There is one setup step for each of the seven interfaces joined in Radar.
    // RadarProbeSyncState has no step of its own, because its states are passed by reference to
    // the probe helpers.
    void setupConnectionControl();
    void setupPositionControl();
    void setupPhysicalZones();
    void setupGeneralControl();
    void setupProbeControl();
    void setupJammerControl();
    void setupTelemetryProvider();
    void subscribe(const QString& type, Handler handler);

    // Two links are tracked apart: the DeviceConnectionState given here belongs to the link with
    // the service, while m_connectionState holds the service's link to the radar. One can be up
    // while the other is down.
    void deviceLinkChanged(DeviceConnectionState::Value state);

    // Inbound messages and answers.
    template <class T, class Holder, class Signal>
    void updateControlField(T& field, const QJsonObject& message, const char* name, Holder* holder, Signal signal);
    void updateModel(const QJsonObject& message);
    // Takes a message, whereas updateSettings takes the settings object itself. Both parameters
    // are QJsonObject, so the compiler does not notice when the two are mixed up.
    void updateSettingsFromData(const QJsonObject& message);
    void updateSettings(const QJsonObject& settings);
    void updateConnectionState(const QJsonObject& message);
    // Takes a complete set of readings, in contrast to updateTelemetryField, which takes a
    // message.
    void setTelemetryData(const RadarTelemetryData& data);
    // Takes all seven states at once, so a uniform value such as the default UNKNOWN can be
    // applied in one call.
    void setProbeSyncStateData(const RadarProbeSyncStateData& data);
    void updateProbeField(const QJsonObject& message);
    void updateTelemetryField(const QJsonObject& message);
    // Power needs its own path: the setting is a bool while telemetry reports a RadarMode, and
    // updateProbeTelemetryField demands one type T for reading and setting.
    void adjustPowerOnSyncState(RadarMode::Value mode);
    // Value and state come in by reference so that one body can serve different parameters. Signal
    // is a template parameter because the value signals differ in signature: powerOnChanged takes
    // a bool by value, frequencyChanged a const reference.
    template <class T, class Signal>
    void updateProbeValue(T& field, const QJsonObject& message, SynchronizationState::Value& state, Signal valueSignal,
                          void (RadarProbeSyncSignals::*stateSignal)(SynchronizationState::Value));
    // The setting is const here: a reading may move the synchronisation state but cannot overwrite
    // the requested value through this parameter. T is deduced from both the reading and the
    // setting, so a call with differing types does not compile.
    template <class T, class Signal>
    void updateProbeTelemetryField(std::optional<T>& telemetry, const QJsonObject& message, Signal telemetrySignal,
                                   const T& setting, SynchronizationState::Value& state,
                                   void (RadarProbeSyncSignals::*stateSignal)(SynchronizationState::Value));
    // The stored state is a reference into the caller's data, and the member pointer must name the
    // signal of the same parameter; all seven signals share one type, so a wrong pairing still
    // compiles.
    void setSyncState(SynchronizationState::Value& stored, SynchronizationState::Value state,
                      void (RadarProbeSyncSignals::*stateSignal)(SynchronizationState::Value));

    // Commands.
    template <class T, class Holder, class Signal>
    void setCommonField(T& field, const T& value, Holder* holder, Signal signal, const QString& path,
                        const QString& key);
    // Passing the field itself as the value would leave both names on one object, with no separate
    // new value once the field is written.
    template <class T, class Signal>
    void setProbeField(T& field, const T& value, SynchronizationState::Value& state, Signal valueSignal,
                       void (RadarProbeSyncSignals::*stateSignal)(SynchronizationState::Value), const QString& path,
                       const QString& key);

    // Requests: sent only while the device link is connected.
    http::HttpClient* httpClient() const;
    http::WebSocketClient* webSocketClient() const;
    // The callback receives the JSON answer, while the completion of post receives an int. The
    // send helper accepts both kinds, so either direction can go through it.
    void get(const QString& path, std::function<void(QJsonObject)> callback);
    void post(const QString& path, const QJsonObject& body);
    void post(const QString& path, const QJsonObject& body, std::function<void(int)> completion);
    void send(http::Call* call, const QString& path, std::function<void(QJsonObject)> onSuccess,
              std::function<void(int)> completion);

    RadarSettings m_settings;
    // Starts disconnected whatever the settings passed to the constructor ask for, until a state
    // is reported.
    ConnectionState::Value m_connectionState = ConnectionState::DISCONNECTED;
    RadarTelemetryData m_telemetry;
    RadarProbeSyncStateData m_syncState;
    // Members are destroyed in reverse order of declaration, so m_requestContext goes before these
    // holders and before the mirrored data. Keep it declared below them, or a callback's context
    // would outlive what the callback uses.
    std::unique_ptr<ConnectionSignals> m_connectionSignals;
    std::unique_ptr<RadarPositionSignals> m_positionSignals;
    std::unique_ptr<RadarPhysicalZonesSignals> m_physicalZonesSignals;
    std::unique_ptr<RadarGeneralSignals> m_generalSignals;
    std::unique_ptr<RadarProbeSignals> m_probeSignals;
    std::unique_ptr<RadarProbeSyncSignals> m_probeSyncSignals;
    std::unique_ptr<RadarJammerSignals> m_jammerSignals;
    std::unique_ptr<RadarTelemetrySignals> m_telemetrySignals;
    // Borrowed and const: the client can call just the const methods of the link and must not
    // delete it.
    const DeviceConnection* m_connection;
    // The context of every request callback: gone with the client, so late answers reach nothing.
    std::unique_ptr<QObject> m_requestContext;
    std::vector<QString> m_subscriptions;
};

} // namespace qelcore
