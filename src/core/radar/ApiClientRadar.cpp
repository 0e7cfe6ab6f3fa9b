/*
 * Keeps a local mirror of a radar's settings, telemetry and link states and turns changes into Qt
 * signals. WebSocket messages and HTTP answers pass through the update methods, which compare a
 * value with the mirror, store it, then signal. Command setters go the other way: they change the
 * mirror first, post the value, and put the old one back from the completion callback. Seven probe
 * parameters also carry a synchronization state relating the setting to telemetry. Handlers are
 * registered in the constructor and removed in the destructor, so the device connection must
 * outlive the client.
 */
#include "core/radar/ApiClientRadar.h"

#include "core/devices/DeviceAuthentication.h"
#include "core/devices/ReportedRequest.h"
#include "core/properties/NetworkAddressVsJson.h"
#include "core/radar/RadarPositionVsJson.h"
#include "core/radar/RadarWorkzoneVsJson.h"
#include "core/radar/jammer/JammerDataVsJson.h"
#include "core/radar/telemetry/ProtoFormatsComparison.h"
#include "core/radar/telemetry/ProtoFormatsVsJson.h"
#include "core/radar/telemetry/RadarTelemetryDataVsJson.h"

#include "httpconnector/Call.h"
#include "httpconnector/HttpClient.h"
#include "httpconnector/WebSocketClient.h"
#include "json/FromJson.h"
#include "json/parsers/Containers.h"
#include "json/parsers/Enum.h"
#include "json/parsers/General.h"
#include "json/parsers/QJsonTypes.h"
#include "json/parsers/QString.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QPointer>

namespace qelcore {

namespace api_client_radar {

using appkit::logger::SeverityLevel;
using SyncSignal = void (RadarProbeSyncSignals::*)(SynchronizationState::Value);

// Inbound messages and the objects built by makeMessage share one shape, the value under dataKey
// and, where several parameters use one message type, the parameter name under tagKey.
const QString dataKey = QStringLiteral("data");
const QString tagKey = QStringLiteral("tag");
// Byte of the device status record that holds the radar mode.
constexpr std::size_t deviceStatusModeByte = 6;

// {"tag": key, "data": object[key]}, without "data" when the object lacks the key.
QJsonObject makeMessage(const QString& key, const QJsonObject& object)
{
    QJsonObject message{{tagKey, key}};
    // The key is tested first because QJsonObject::value gives an undefined value for a missing
    // key; leaving "data" out keeps a missing setting distinct from an explicit null.
    if (object.contains(key)) {
        message.insert(dataKey, object.value(key));
    }
    return message;
}

// T must be given by the caller, since it appears nowhere in the parameters; it selects the JSON
// parser.
template <class T>
T readData(const QJsonObject& message)
{
    return json::fromObject<T>(message, dataKey);
}

// Two empty optionals count as equal, and one empty against one filled as different. Once the
// first test fails, both sides have the same presence, so checking a alone is enough before
// dereferencing both. Empty against 5 gives true, 5 against 5 gives false.
template <class T>
bool differs(const std::optional<T>& a, const std::optional<T>& b)
{
    return a.has_value() != b.has_value() || (a && *a != *b);
}

// The bodyValue overloads turn a setting into the JSON value that is posted. On an exact type
// match the plain functions win over the template below, so bool, unsigned and QJsonObject never
// reach ToJsonConverter here, while enumerations and structures do.
QJsonValue bodyValue(bool value)
{
    return value;
}

QJsonValue bodyValue(unsigned value)
{
    // QJsonValue has no constructor for unsigned, so the value is widened to qint64. It holds the
    // whole unsigned range: 4000000000 stays positive, where a cast to a 32-bit int would turn it
    // negative.
    return static_cast<qint64>(value);
}

QJsonValue bodyValue(const QJsonObject& value)
{
    return value;
}

template <class T>
QJsonValue bodyValue(const T& value)
{
    return ToJsonConverter<T>::convert(value);
}

// The model as the service gives it: a number is taken as it is, truncated, without a range check (a model
// newer than this client is still a model); a text must be a key of the enumeration.
Model::Value readModel(const QJsonObject& message)
{
    // JSON has one number type, so isDouble is true for integers such as 3 as well.
    if (message.value(dataKey).isDouble()) {
        return static_cast<Model::Value>(readData<int>(message));
    }
    return readData<Model::Value>(message);
}

// These HTTP codes move a probe parameter to NOT_PERMITTED in setProbeField. Other codes still
// restore the old value there but leave the synchronization state as it was.
bool marksNotPermitted(int code)
{
    return code == 401 || code == 403 || code == 500;
}

// Reads every key a settings object is applied from, so that a malformed answer changes nothing.
void checkSettings(const QJsonObject& settings)
{
    // The parsed values are dropped; what matters is that a read which fails does so before
    // updateSettings starts assigning. The keys and types have to match those read in
    // updateSettings, so a key added there belongs here too, along with the readModel path for the
    // model.
    readData<QString>(makeMessage(QStringLiteral("id"), settings));
    readModel(makeMessage(QStringLiteral("model"), settings));
    readData<bool>(makeMessage(QStringLiteral("monitoring_mode"), settings));
    readData<NetworkAddress>(makeMessage(QStringLiteral("address"), settings));
    readData<bool>(makeMessage(QStringLiteral("connection_on"), settings));
    readData<vigrel::RadarPosition>(makeMessage(QStringLiteral("position"), settings));
    readData<vigrel::RadarWorkzone>(makeMessage(QStringLiteral("workzone"), settings));
    readData<bool>(makeMessage(QStringLiteral("power_on"), settings));
    readData<Frequency::Value>(makeMessage(QStringLiteral("frequency"), settings));
    readData<Sensitivity::Value>(makeMessage(QStringLiteral("sensitivity"), settings));
    readData<unsigned>(makeMessage(QStringLiteral("extrapol_time"), settings));
    readData<ThresholdControl::Value>(makeMessage(QStringLiteral("threshold_control"), settings));
    readData<unsigned>(makeMessage(QStringLiteral("amplitude_threshold"), settings));
    readData<unsigned>(makeMessage(QStringLiteral("velocity_threshold"), settings));
}

} // namespace api_client_radar

using namespace api_client_radar;

// Gives the seven probe parameters one common state, for moments when the link changes and no
// single parameter can be judged. The initializer is positional, so a member added to the
// structure needs another entry.
RadarProbeSyncStateData RadarProbeSyncStateData::all(SynchronizationState::Value state)
{
    return {state, state, state, state, state, state, state};
}

// The given settings seed the mirror until the service sends its own. The signal holders are
// created in the initializer list because the setup methods in the body already use them. The
// connection is kept as a plain pointer and is not owned. No request is sent from here; loading
// starts when the connection signals CONNECTED.
ApiClientRadar::ApiClientRadar(gsl::not_null<const DeviceConnection*> connection, RadarSettings settings)
    : m_settings(std::move(settings))
    , m_connectionSignals(std::make_unique<ConnectionSignals>())
    , m_positionSignals(std::make_unique<RadarPositionSignals>())
    , m_physicalZonesSignals(std::make_unique<RadarPhysicalZonesSignals>())
    , m_generalSignals(std::make_unique<RadarGeneralSignals>())
    , m_probeSignals(std::make_unique<RadarProbeSignals>())
    , m_probeSyncSignals(std::make_unique<RadarProbeSyncSignals>())
    , m_jammerSignals(std::make_unique<RadarJammerSignals>())
    , m_telemetrySignals(std::make_unique<RadarTelemetrySignals>())
    , m_connection(connection.get())
    , m_requestContext(std::make_unique<QObject>())
{
    setupConnectionControl();
    setupPositionControl();
    setupPhysicalZones();
    setupGeneralControl();
    setupProbeControl();
    setupJammerControl();
    setupTelemetryProvider();
}

ApiClientRadar::~ApiClientRadar()
{
    // The registered handlers capture this, so they have to be gone before the object is. The list
    // holds each type that subscribe registered, and the client is reached through m_connection,
    // which must still exist at this point.
    for (const QString& type : m_subscriptions) {
        webSocketClient()->unregisterHandler(type);
    }
}

// Registers a handler and remembers its type for the destructor. Registering directly on the
// WebSocket client would leave a handler behind that points to a destroyed object.
void ApiClientRadar::subscribe(const QString& type, Handler handler)
{
    webSocketClient()->registerHandler(type, std::move(handler));
    m_subscriptions.push_back(type);
}

void ApiClientRadar::setupConnectionControl()
{
    // This message carries the wanted connection flag from the settings. Whether the radar is
    // actually connected comes separately, in the connection state message below.
    subscribe(QStringLiteral("radar/connected_data"), [this](const QJsonObject& message) {
        updateControlField(m_settings.connectionOn, message, "connection_on", m_connectionSignals.get(),
                           &ConnectionSignals::connectedChanged);
    });
    subscribe(QStringLiteral("radar/connection_state_data"),
              [this](const QJsonObject& message) { updateConnectionState(message); });
    // The connection signal holder serves as the context object: Qt drops the connection when the
    // holder is destroyed, which keeps the captured this from being used after the client is gone.
    QObject::connect(m_connection, &DeviceConnection::stateChanged, m_connectionSignals.get(),
                     [this](DeviceConnectionState::Value state) { deviceLinkChanged(state); });
}

void ApiClientRadar::setupPositionControl()
{
    // A change made elsewhere arrives here, and the mirror follows the service. The echo of a
    // position set through setPosition equals the mirror already and passes without a signal.
    subscribe(QStringLiteral("radar/position_data"), [this](const QJsonObject& message) {
        updateControlField(m_settings.position, message, "position", m_positionSignals.get(),
                           &RadarPositionSignals::positionChanged);
    });
}

void ApiClientRadar::setupPhysicalZones()
{
    subscribe(QStringLiteral("radar/workzone_data"), [this](const QJsonObject& message) {
        updateControlField(m_settings.workzone, message, "workzone", m_physicalZonesSignals.get(),
                           &RadarPhysicalZonesSignals::workzoneChanged);
    });
}

void ApiClientRadar::setupGeneralControl()
{
    // The model has its own message type besides being part of the full settings; both routes end
    // in updateModel, so modelChanged follows the same comparison either way.
    subscribe(QStringLiteral("radar/model_data"), [this](const QJsonObject& message) { updateModel(message); });
    subscribe(QStringLiteral("radar/settings_data"),
              [this](const QJsonObject& message) { updateSettingsFromData(message); });
}

void ApiClientRadar::setupProbeControl()
{
    // The probe parameters share one message type and are told apart by their tag in
    // updateProbeField.
    subscribe(QStringLiteral("radar/probe_parameter_data"),
              [this](const QJsonObject& message) { updateProbeField(message); });
}

void ApiClientRadar::setupJammerControl()
{
    subscribe(QStringLiteral("radar/jammer_data"), [this](const QJsonObject& message) {
        // Jammer data is passed straight on and not stored in the mirror. Each message therefore
        // gives a signal, even when its content equals the previous one, and a late listener has
        // to wait for the next message.
        emit m_jammerSignals->jammerDataChanged(readData<JammerData>(message));
    });
}

void ApiClientRadar::setupTelemetryProvider()
{
    // As with the probe parameters, one message type carries the separate telemetry values, and
    // updateTelemetryField picks the target by tag.
    subscribe(QStringLiteral("radar/telemetry_parameter_data"),
              [this](const QJsonObject& message) { updateTelemetryField(message); });
}

// Reacts to the link with the device service, which is distinct from the radar's own connection
// state in m_connectionState. States other than DISCONNECTED and CONNECTED are ignored here.
void ApiClientRadar::deviceLinkChanged(DeviceConnectionState::Value state)
{
    if (state == DeviceConnectionState::DISCONNECTED) {
        // Without the service nothing can be said about any parameter. The settings themselves
        // keep their last values.
        setProbeSyncStateData(RadarProbeSyncStateData::all(SynchronizationState::UNKNOWN));
    } else if (state == DeviceConnectionState::CONNECTED) {
        // The reset comes before the requests so that states from an earlier session do not stand
        // while the answers are pending. Both requests below go through get, which tests the
        // connection's state again, so state() must already return CONNECTED when this signal is
        // delivered.
        setProbeSyncStateData(RadarProbeSyncStateData::all(SynchronizationState::UNKNOWN));
        get(QStringLiteral("radar/get_settings"), [this](const QJsonObject& answer) {
            // The full check runs before the first assignment because updateSettings stores and
            // signals key by key.
            checkSettings(answer);
            // Unlike the pushed settings message, this answer is the settings object itself and is
            // not wrapped in "data".
            updateSettings(answer);
        });
        get(QStringLiteral("radar/get_connection_state"),
            [this](const QJsonObject& answer) { updateConnectionState(answer); });
    }
}

// ---- inbound messages and answers

template <class T, class Holder, class Signal>
void ApiClientRadar::updateControlField(T& field, const QJsonObject& message, const char* name, Holder* holder,
                                        Signal signal)
{
    // Reading comes first, so the mirror is still untouched if the value cannot be parsed.
    const T value = readData<T>(message);
    // Written as a negated inequality, so T needs just operator!=. This is also where the echo of
    // a local change stops: after setConnected(true) the mirror holds true, and a message with
    // true returns here with neither signal nor warning.
    if (!(value != field)) {
        return;
    }
    // Stored before the signal, so a slot that calls the getter sees the new value.
    field = value;
    emit(holder->*signal)(field);
    APPKIT_LOG(SeverityLevel::WARNING) << "Device " << " client " << "radar" << "." << name
                                       << " setting is different from service setting";
}

// Serves both the model message and the full settings, where updateSettings wraps the key into the
// same message shape. Unlike updateControlField it logs no warning on a difference.
void ApiClientRadar::updateModel(const QJsonObject& message)
{
    const auto model = readModel(message);
    if (model != m_settings.model) {
        m_settings.model = model;
        emit m_generalSignals->modelChanged(model);
    }
}

void ApiClientRadar::updateSettingsFromData(const QJsonObject& message)
{
    const QJsonValue data = message.value(dataKey);
    // An absent "data" also fails this test, since a missing key reads as undefined. Going on
    // would turn it into an empty object and then look for settings in it.
    if (!data.isObject()) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Failed to update radar settings: invalid message format";
        return;
    }
    updateSettings(data.toObject());
}

// Applies a complete settings object. Each key is wrapped by makeMessage, so full settings and
// single-value messages share the same comparison and signals. Signals go out while later keys
// still hold their old values; a listener that needs a consistent whole should wait for
// settingsChanged at the end. The classifier parameters are not read here and keep their local
// value.
void ApiClientRadar::updateSettings(const QJsonObject& settings)
{
    const auto id = readData<QString>(makeMessage(QStringLiteral("id"), settings));
    if (id != m_settings.id) {
        m_settings.id = id;
        emit m_generalSignals->idChanged(id);
    }
    updateModel(makeMessage(QStringLiteral("model"), settings));
    const auto monitoring = readData<bool>(makeMessage(QStringLiteral("monitoring_mode"), settings));
    if (monitoring != m_settings.monitoringMode) {
        m_settings.monitoringMode = monitoring;
        emit m_generalSignals->monitoringModeChanged(monitoring);
    }
    const auto address = readData<NetworkAddress>(makeMessage(QStringLiteral("address"), settings));
    if (address != m_settings.address) {
        m_settings.address = address;
        emit m_connectionSignals->addressChanged(m_settings.address);
    }
    // From here on the helper used by the single-value messages takes over, which also logs each
    // value that differs from the mirror.
    updateControlField(m_settings.connectionOn, makeMessage(QStringLiteral("connection_on"), settings),
                       "connection_on", m_connectionSignals.get(), &ConnectionSignals::connectedChanged);
    updateControlField(m_settings.position, makeMessage(QStringLiteral("position"), settings), "position",
                       m_positionSignals.get(), &RadarPositionSignals::positionChanged);
    updateControlField(m_settings.workzone, makeMessage(QStringLiteral("workzone"), settings), "workzone",
                       m_physicalZonesSignals.get(), &RadarPhysicalZonesSignals::workzoneChanged);
    // The strings act both as keys in the settings object and as tags in updateProbeField. They
    // must match the names tested there, because an unknown tag is ignored without a message.
    for (const char* key : {"power_on", "frequency", "sensitivity", "extrapol_time", "threshold_control",
                            "amplitude_threshold", "velocity_threshold"}) {
        updateProbeField(makeMessage(QString::fromLatin1(key), settings));
    }
    // Sent even when no value changed, so listeners can take it as the sign that a full set of
    // settings has been applied.
    emit m_generalSignals->settingsChanged(m_settings);
}

// Tracks whether the radar itself is connected, from a pushed message or from the answer requested
// in deviceLinkChanged. The stored state also decides in updateProbeValue whether a new setting
// has to wait for confirmation by telemetry.
void ApiClientRadar::updateConnectionState(const QJsonObject& message)
{
    const auto state = readData<ConnectionState::Value>(message);
    // A repeated state stops here, so telemetry is requested on a change to CONNECTED and not with
    // each message.
    if (state == m_connectionState) {
        return;
    }
    // Stored before the signal and before the follow-up work, so slots and updateProbeValue
    // already see the new state.
    m_connectionState = state;
    emit m_connectionSignals->connectionStateChanged(m_connectionState);
    // With no radar there is no telemetry to compare with. The telemetry values are replaced by
    // defaults, and the parameters count as SYNCHRONIZED, the same state updateProbeValue gives to
    // a setting that arrives while the radar is not connected.
    if (state == ConnectionState::DISCONNECTED) {
        setTelemetryData(RadarTelemetryData{});
        setProbeSyncStateData(RadarProbeSyncStateData::all(SynchronizationState::SYNCHRONIZED));
    } else if (state == ConnectionState::CONNECTED) {
        get(QStringLiteral("radar/get_telemetry"),
            [this](const QJsonObject& answer) { setTelemetryData(readData<RadarTelemetryData>(answer)); });
    }
}

// Takes over the mode and the six probe values from one telemetry object, signalling those that
// differ. Synchronization states are left alone here; updateTelemetryField is where a reported
// value is compared with its setting.
void ApiClientRadar::setTelemetryData(const RadarTelemetryData& data)
{
    // A generic lambda because each field has its own optional type and a matching signal type.
    // The reference to stored makes the assignment reach m_telemetry, and the signal carries the
    // stored value, which may be empty.
    auto take = [](auto& stored, const auto& value, auto* holder, auto signal) {
        if (differs(stored, value)) {
            stored = value;
            emit(holder->*signal)(stored);
        }
    };
    RadarTelemetrySignals* holder = m_telemetrySignals.get();
    take(m_telemetry.mode, data.mode, holder, &RadarTelemetrySignals::modeChanged);
    take(m_telemetry.frequency, data.frequency, holder, &RadarTelemetrySignals::frequencyChanged);
    take(m_telemetry.sensitivity, data.sensitivity, holder, &RadarTelemetrySignals::sensitivityChanged);
    take(m_telemetry.extrapolTime, data.extrapolTime, holder, &RadarTelemetrySignals::extrapolTimeChanged);
    take(m_telemetry.thresholdControl, data.thresholdControl, holder, &RadarTelemetrySignals::thresholdControlChanged);
    take(m_telemetry.amplitudeThreshold, data.amplitudeThreshold, holder,
         &RadarTelemetrySignals::amplitudeThresholdChanged);
    take(m_telemetry.velocityThreshold, data.velocityThreshold, holder,
         &RadarTelemetrySignals::velocityThresholdChanged);
}

// Goes through setSyncState field by field, so a reset of all parameters signals just those whose
// state really changes. With frequency already UNKNOWN and the rest CONFIRMED, a reset to UNKNOWN
// sends six signals.
void ApiClientRadar::setProbeSyncStateData(const RadarProbeSyncStateData& data)
{
    setSyncState(m_syncState.powerOn, data.powerOn, &RadarProbeSyncSignals::powerOnStateChanged);
    setSyncState(m_syncState.frequency, data.frequency, &RadarProbeSyncSignals::frequencyStateChanged);
    setSyncState(m_syncState.sensitivity, data.sensitivity, &RadarProbeSyncSignals::sensitivityStateChanged);
    setSyncState(m_syncState.extrapolTime, data.extrapolTime, &RadarProbeSyncSignals::extrapolTimeStateChanged);
    setSyncState(m_syncState.thresholdControl, data.thresholdControl,
                 &RadarProbeSyncSignals::thresholdControlStateChanged);
    setSyncState(m_syncState.amplitudeThreshold, data.amplitudeThreshold,
                 &RadarProbeSyncSignals::amplitudeThresholdStateChanged);
    setSyncState(m_syncState.velocityThreshold, data.velocityThreshold,
                 &RadarProbeSyncSignals::velocityThresholdStateChanged);
}

// Writes to m_syncState pass through here, which ties each stored change to its signal. Callers
// must pass the member and the signal of the same parameter, as nothing checks that they belong
// together.
void ApiClientRadar::setSyncState(SynchronizationState::Value& stored, SynchronizationState::Value state,
                                  SyncSignal stateSignal)
{
    if (stored != state) {
        stored = state;
        emit(m_probeSyncSignals.get()->*stateSignal)(state);
    }
}

// Applies a setting reported by the service and restarts its confirmation. Example with the radar
// connected: extrapolTime is 5 and a message brings 8, so 8 is stored and signalled and the state
// becomes WAIT_CONFIRM. Telemetry of 8 then gives CONFIRMED, telemetry of 5 gives DIFFERENT.
template <class T, class Signal>
void ApiClientRadar::updateProbeValue(T& field, const QJsonObject& message, SynchronizationState::Value& state,
                                      Signal valueSignal, SyncSignal stateSignal)
{
    const T value = readData<T>(message);
    if (value != field) {
        field = value;
        emit(m_probeSignals.get()->*valueSignal)(field);
    }
    // Done even when the value is unchanged. After a local setter the mirror already holds the
    // value, and this message is what moves the state on to WAIT_CONFIRM. Without a connected
    // radar no telemetry is awaited, so the state is SYNCHRONIZED.
    setSyncState(state,
                 m_connectionState == ConnectionState::CONNECTED ? SynchronizationState::WAIT_CONFIRM
                                                                  : SynchronizationState::SYNCHRONIZED,
                 stateSignal);
}

// Picks the setting, its synchronization state and both signals by tag; the four must belong to
// the same parameter. A tag not listed changes nothing.
void ApiClientRadar::updateProbeField(const QJsonObject& message)
{
    const auto tag = json::fromObject<QString>(message, tagKey);
    if (tag == QLatin1String("power_on")) {
        updateProbeValue(m_settings.powerOn, message, m_syncState.powerOn, &RadarProbeSignals::powerOnChanged,
                         &RadarProbeSyncSignals::powerOnStateChanged);
    } else if (tag == QLatin1String("frequency")) {
        updateProbeValue(m_settings.frequency, message, m_syncState.frequency, &RadarProbeSignals::frequencyChanged,
                         &RadarProbeSyncSignals::frequencyStateChanged);
    } else if (tag == QLatin1String("sensitivity")) {
        updateProbeValue(m_settings.sensitivity, message, m_syncState.sensitivity,
                         &RadarProbeSignals::sensitivityChanged, &RadarProbeSyncSignals::sensitivityStateChanged);
    } else if (tag == QLatin1String("extrapol_time")) {
        updateProbeValue(m_settings.extrapolTime, message, m_syncState.extrapolTime,
                         &RadarProbeSignals::extrapolTimeChanged, &RadarProbeSyncSignals::extrapolTimeStateChanged);
    } else if (tag == QLatin1String("threshold_control")) {
        updateProbeValue(m_settings.thresholdControl, message, m_syncState.thresholdControl,
                         &RadarProbeSignals::thresholdControlChanged,
                         &RadarProbeSyncSignals::thresholdControlStateChanged);
    } else if (tag == QLatin1String("amplitude_threshold")) {
        updateProbeValue(m_settings.amplitudeThreshold, message, m_syncState.amplitudeThreshold,
                         &RadarProbeSignals::amplitudeThresholdChanged,
                         &RadarProbeSyncSignals::amplitudeThresholdStateChanged);
    } else if (tag == QLatin1String("velocity_threshold")) {
        updateProbeValue(m_settings.velocityThreshold, message, m_syncState.velocityThreshold,
                         &RadarProbeSignals::velocityThresholdChanged,
                         &RadarProbeSyncSignals::velocityThresholdStateChanged);
    }
}

// Stores a telemetry value and judges it against the mirrored setting. The setting is passed by
// reference and read after the telemetry signal, so a slot that changes the setting is taken into
// account.
template <class T, class Signal>
void ApiClientRadar::updateProbeTelemetryField(std::optional<T>& telemetry, const QJsonObject& message,
                                               Signal telemetrySignal, const T& setting,
                                               SynchronizationState::Value& state, SyncSignal stateSignal)
{
    // Read as an optional, since telemetry may hold no value for a parameter.
    const auto value = readData<std::optional<T>>(message);
    if (differs(telemetry, value)) {
        telemetry = value;
        emit(m_telemetrySignals.get()->*telemetrySignal)(telemetry);
    }
    // Evaluated even for an unchanged telemetry value, because the setting may have changed since
    // the last one. With setting 8 and telemetry staying at 5, the state still has to move from
    // WAIT_CONFIRM to DIFFERENT. Empty telemetry counts as DIFFERENT too.
    setSyncState(state,
                 telemetry && *telemetry == setting ? SynchronizationState::CONFIRMED : SynchronizationState::DIFFERENT,
                 stateSignal);
}

// Handles one telemetry value per message, chosen by tag. The six probe values with a direct
// counterpart in the settings go through updateProbeTelemetryField; the mode is compared with
// powerOn by its own rules; the remaining values are stored, and some of them also trigger derived
// condition signals. Unlisted tags are ignored.
void ApiClientRadar::updateTelemetryField(const QJsonObject& message)
{
    const auto tag = json::fromObject<QString>(message, tagKey);
    RadarTelemetrySignals* holder = m_telemetrySignals.get();
    // Stores a changed value and announces it; true when it changed.
    auto take = [&message, holder](auto& stored, auto signal) {
        // The type comes from the target field: stored is a reference to an optional, and removing
        // the reference gives the type to parse.
        const auto value = readData<std::remove_reference_t<decltype(stored)>>(message);
        if (!differs(stored, value)) {
            return false;
        }
        stored = value;
        emit(holder->*signal)(stored);
        return true;
    };
    if (tag == QLatin1String("mode")) {
        take(m_telemetry.mode, &RadarTelemetrySignals::modeChanged);
        // The result of take is not used, because powerOn may have changed while the mode stayed
        // the same and the state has to be worked out again. An empty mode leaves the state as it
        // is.
        if (m_telemetry.mode) {
            adjustPowerOnSyncState(*m_telemetry.mode);
        }
    } else if (tag == QLatin1String("frequency")) {
        updateProbeTelemetryField(m_telemetry.frequency, message, &RadarTelemetrySignals::frequencyChanged,
                                  m_settings.frequency, m_syncState.frequency,
                                  &RadarProbeSyncSignals::frequencyStateChanged);
    } else if (tag == QLatin1String("sensitivity")) {
        updateProbeTelemetryField(m_telemetry.sensitivity, message, &RadarTelemetrySignals::sensitivityChanged,
                                  m_settings.sensitivity, m_syncState.sensitivity,
                                  &RadarProbeSyncSignals::sensitivityStateChanged);
    } else if (tag == QLatin1String("extrapol_time")) {
        updateProbeTelemetryField(m_telemetry.extrapolTime, message, &RadarTelemetrySignals::extrapolTimeChanged,
                                  m_settings.extrapolTime, m_syncState.extrapolTime,
                                  &RadarProbeSyncSignals::extrapolTimeStateChanged);
    } else if (tag == QLatin1String("threshold_control")) {
        updateProbeTelemetryField(m_telemetry.thresholdControl, message,
                                  &RadarTelemetrySignals::thresholdControlChanged, m_settings.thresholdControl,
                                  m_syncState.thresholdControl, &RadarProbeSyncSignals::thresholdControlStateChanged);
    } else if (tag == QLatin1String("amplitude_threshold")) {
        updateProbeTelemetryField(m_telemetry.amplitudeThreshold, message,
                                  &RadarTelemetrySignals::amplitudeThresholdChanged, m_settings.amplitudeThreshold,
                                  m_syncState.amplitudeThreshold,
                                  &RadarProbeSyncSignals::amplitudeThresholdStateChanged);
    } else if (tag == QLatin1String("velocity_threshold")) {
        updateProbeTelemetryField(m_telemetry.velocityThreshold, message,
                                  &RadarTelemetrySignals::velocityThresholdChanged, m_settings.velocityThreshold,
                                  m_syncState.velocityThreshold,
                                  &RadarProbeSyncSignals::velocityThresholdStateChanged);
    } else if (tag == QLatin1String("cpu_load")) {
        take(m_telemetry.cpuLoad, &RadarTelemetrySignals::cpuLoadChanged);
    } else if (tag == QLatin1String("temperature")) {
        // The conditions are computed from m_telemetry, so they are asked for after take has
        // stored the new value. They are signalled whenever the temperature changes, even if the
        // resulting condition is the same as before.
        if (take(m_telemetry.temperature, &RadarTelemetrySignals::temperatureChanged)) {
            emit holder->temperatureConditionChanged(m_telemetry.temperatureCondition());
            emit holder->conditionChanged(m_telemetry.condition());
        }
    } else if (tag == QLatin1String("hardware_status")) {
        // Hardware status and device status both lead to the hardware condition signal, so
        // listeners can receive it from either message.
        if (take(m_telemetry.hardwareStatus, &RadarTelemetrySignals::hardwareStatusChanged)) {
            emit holder->hardwareConditionChanged(m_telemetry.hardwareCondition());
            emit holder->conditionChanged(m_telemetry.condition());
        }
    } else if (tag == QLatin1String("device_status")) {
        if (take(m_telemetry.deviceStatus, &RadarTelemetrySignals::deviceStatusChanged)) {
            // The device status record carries the mode as well, so it can settle the powerOn
            // state without a separate mode message. An empty record has no byte to read, but the
            // condition signals below are still sent.
            if (m_telemetry.deviceStatus) {
                adjustPowerOnSyncState(
                    static_cast<RadarMode::Value>(m_telemetry.deviceStatus->bytes[deviceStatusModeByte]));
            }
            emit holder->hardwareConditionChanged(m_telemetry.hardwareCondition());
            emit holder->conditionChanged(m_telemetry.condition());
        }
    } else if (tag == QLatin1String("clutter_levels")) {
        // Same order as for the temperature: store, then the specific condition, then the overall
        // one.
        if (take(m_telemetry.clutterLevels, &RadarTelemetrySignals::clutterLevelsChanged)) {
            emit holder->clutterConditionChanged(m_telemetry.clutterCondition());
            emit holder->conditionChanged(m_telemetry.condition());
        }
    } else if (tag == QLatin1String("antenna_status_list")) {
        // No derived condition is signalled for the antenna list, nor for the processor load
        // above.
        take(m_telemetry.antennaStatusList, &RadarTelemetrySignals::antennaStatusListChanged);
    }
}

// Compares the powerOn setting with the reported mode, since telemetry has a mode and no on/off
// flag. With powerOn true, OFF gives DIFFERENT and PROBE gives CONFIRMED; with powerOn false the
// two results swap.
void ApiClientRadar::adjustPowerOnSyncState(RadarMode::Value mode)
{
    SynchronizationState::Value state = SynchronizationState::UNKNOWN;
    switch (mode) {
    case RadarMode::OFF:
        state = m_settings.powerOn ? SynchronizationState::DIFFERENT : SynchronizationState::CONFIRMED;
        break;
    case RadarMode::PROBE:
        state = m_settings.powerOn ? SynchronizationState::CONFIRMED : SynchronizationState::DIFFERENT;
        break;
    // These two modes settle nothing whatever powerOn is, so the parameter waits for a further
    // report.
    case RadarMode::ON:
    case RadarMode::SCAN:
        state = SynchronizationState::WAIT_CONFIRM;
        break;
    // Reached by values outside the listed modes, which can come from the cast of the device
    // status byte; the state then stays UNKNOWN.
    default:
        break;
    }
    setSyncState(m_syncState.powerOn, state, &RadarProbeSyncSignals::powerOnStateChanged);
}

// ---- commands

template <class T, class Holder, class Signal>
void ApiClientRadar::setCommonField(T& field, const T& value, Holder* holder, Signal signal, const QString& path,
                                    const QString& key)
{
    // Copied before the change, as it is the value the completion goes back to.
    const T kept = field;
    // Only the signal depends on a difference. The request below is sent even for an equal value,
    // so a caller can repeat a setting to the service.
    if (value != field) {
        field = value;
        emit(holder->*signal)(field);
    }
    // A refused value is never left in the mirror, whatever the refusal.
    post(path, QJsonObject{{key, bodyValue(field)}}, [&field, kept, holder, signal](int) {
        // Skips the signal if the mirror already holds the old value, for example when the setter
        // was called with an unchanged value. The lambda holds field by reference, so the argument
        // has to be a member of this client and not a local variable.
        if (field != kept) {
            field = kept;
            emit(holder->*signal)(field);
        }
    });
}

// Like setCommonField, with the synchronization state added. Example: extrapolTime goes from 5 to
// 8 and 8 is signalled at once; a completion with code 403 puts 5 back, signals it and sets
// NOT_PERMITTED. On sending, the state is not touched; it moves on when the service reports the
// parameter or telemetry arrives.
template <class T, class Signal>
void ApiClientRadar::setProbeField(T& field, const T& value, SynchronizationState::Value& state, Signal valueSignal,
                                   SyncSignal stateSignal, const QString& path, const QString& key)
{
    const T kept = field;
    if (value != field) {
        field = value;
        emit(m_probeSignals.get()->*valueSignal)(field);
    }
    // The body is built from field, which by now equals value. Both field and state are captured
    // by reference and must refer to members of this client, because the completion runs after
    // this method has returned.
    post(path, QJsonObject{{key, bodyValue(field)}}, [this, &field, &state, kept, valueSignal, stateSignal](int code) {
        if (field != kept) {
            field = kept;
            emit(m_probeSignals.get()->*valueSignal)(field);
        }
        // Tested apart from the restore above, so the state is marked even when the value had not
        // changed.
        if (marksNotPermitted(code)) {
            setSyncState(state, SynchronizationState::NOT_PERMITTED, stateSignal);
        }
    });
}

// Changes the wish to be connected, not the connection state: m_connectionState follows once the
// service reports it. The posted key is "connected", while the settings object calls the same flag
// "connection_on".
void ApiClientRadar::setConnected(bool connected)
{
    setCommonField(m_settings.connectionOn, connected, m_connectionSignals.get(), &ConnectionSignals::connectedChanged,
                   QStringLiteral("radar/set_try_to_connect"), QStringLiteral("connected"));
}

// The structure is turned into JSON by the bodyValue template through ToJsonConverter, so the type
// needs a converter as well as a parser.
void ApiClientRadar::setPosition(vigrel::RadarPosition position)
{
    setCommonField(m_settings.position, position, m_positionSignals.get(), &RadarPositionSignals::positionChanged,
                   QStringLiteral("radar/set_position"), QStringLiteral("position"));
}

void ApiClientRadar::setWorkzone(vigrel::RadarWorkzone workzone)
{
    setCommonField(m_settings.workzone, workzone, m_physicalZonesSignals.get(),
                   &RadarPhysicalZonesSignals::workzoneChanged, QStringLiteral("radar/set_workzone"),
                   QStringLiteral("workzone"));
}

// The parameters are sent as they are, using the QJsonObject overload of bodyValue. No inbound
// handler updates them, so the mirror holds what was last set here or through setSettings.
void ApiClientRadar::setupClassifier(const QJsonObject& params)
{
    setCommonField(m_settings.classifierParams, params, m_generalSignals.get(), &RadarGeneralSignals::classifierChanged,
                   QStringLiteral("device/setup_classifier"), QStringLiteral("classifier"));
}

// The body key is "enabled", where the other probe setters use "value". The result is confirmed
// through the radar mode in adjustPowerOnSyncState and not by a telemetry field of its own.
void ApiClientRadar::setPowerOn(bool enabled)
{
    setProbeField(m_settings.powerOn, enabled, m_syncState.powerOn, &RadarProbeSignals::powerOnChanged,
                  &RadarProbeSyncSignals::powerOnStateChanged, QStringLiteral("radar/set_power_on"),
                  QStringLiteral("enabled"));
}

// The enumeration value goes through ToJsonConverter before it is posted.
void ApiClientRadar::setFrequency(Frequency::Value frequency)
{
    setProbeField(m_settings.frequency, frequency, m_syncState.frequency, &RadarProbeSignals::frequencyChanged,
                  &RadarProbeSyncSignals::frequencyStateChanged, QStringLiteral("radar/set_frequency"),
                  QStringLiteral("value"));
}

void ApiClientRadar::setSensitivity(Sensitivity::Value sensitivity)
{
    setProbeField(m_settings.sensitivity, sensitivity, m_syncState.sensitivity, &RadarProbeSignals::sensitivityChanged,
                  &RadarProbeSyncSignals::sensitivityStateChanged, QStringLiteral("radar/set_sensitivity"),
                  QStringLiteral("value"));
}

// Naming unsigned fixes T for both field and value, which leads to the unsigned overload of
// bodyValue. No range check is made here; a value the service refuses is put back by the
// completion.
void ApiClientRadar::setExtrapolTime(unsigned time)
{
    setProbeField<unsigned>(m_settings.extrapolTime, time, m_syncState.extrapolTime,
                            &RadarProbeSignals::extrapolTimeChanged, &RadarProbeSyncSignals::extrapolTimeStateChanged,
                            QStringLiteral("radar/set_extrapol_time"), QStringLiteral("value"));
}

void ApiClientRadar::setThresholdControl(ThresholdControl::Value control)
{
    setProbeField(m_settings.thresholdControl, control, m_syncState.thresholdControl,
                  &RadarProbeSignals::thresholdControlChanged, &RadarProbeSyncSignals::thresholdControlStateChanged,
                  QStringLiteral("radar/set_threshold_control"), QStringLiteral("value"));
}

// Works whatever the current threshold control is; this method does not look at that setting.
void ApiClientRadar::setAmplitudeThreshold(unsigned threshold)
{
    setProbeField<unsigned>(m_settings.amplitudeThreshold, threshold, m_syncState.amplitudeThreshold,
                            &RadarProbeSignals::amplitudeThresholdChanged,
                            &RadarProbeSyncSignals::amplitudeThresholdStateChanged,
                            QStringLiteral("radar/set_amplitude_threshold"), QStringLiteral("value"));
}

void ApiClientRadar::setVelocityThreshold(unsigned threshold)
{
    setProbeField<unsigned>(m_settings.velocityThreshold, threshold, m_syncState.velocityThreshold,
                            &RadarProbeSignals::velocityThresholdChanged,
                            &RadarProbeSyncSignals::velocityThresholdStateChanged,
                            QStringLiteral("radar/set_velocity_threshold"), QStringLiteral("value"));
}

void ApiClientRadar::setScanning(bool enabled)
{
    // In monitoring mode the command is dropped before any request, with no signal to the caller.
    // The other command setters here do not test this flag.
    if (m_settings.monitoringMode) {
        return;
    }
    // Scanning has no field in the mirror, so there is nothing to restore and no completion is
    // passed.
    post(QStringLiteral("radar/set_scanning"), QJsonObject{{QStringLiteral("enabled"), enabled}});
}

// ---- mirror-only setters and getters

void ApiClientRadar::setAddress(const NetworkAddress& address)
{
    // This setter and the next three change just the mirror and send no request to the service.
    // The comparison keeps equal values from causing signals.
    if (address != m_settings.address) {
        m_settings.address = address;
        emit m_connectionSignals->addressChanged(m_settings.address);
    }
}

// A later model message or full settings from the service can replace this value through
// updateModel.
void ApiClientRadar::setModel(Model::Value model)
{
    if (model != m_settings.model) {
        m_settings.model = model;
        emit m_generalSignals->modelChanged(model);
    }
}

// The flag takes effect at once in setScanning, which reads it from the mirror.
void ApiClientRadar::setMonitoringMode(bool enabled)
{
    if (enabled != m_settings.monitoringMode) {
        m_settings.monitoringMode = enabled;
        emit m_generalSignals->monitoringModeChanged(enabled);
    }
}

// Replaces the whole mirror, classifier parameters included. In contrast to updateSettings it
// sends just settingsChanged, and just on a difference: listeners to single values hear nothing,
// and synchronization states stay as they are.
void ApiClientRadar::setSettings(const RadarSettings& settings)
{
    if (settings != m_settings) {
        m_settings = settings;
        emit m_generalSignals->settingsChanged(m_settings);
    }
}

void ApiClientRadar::setGlobalBlankZones(qel::geo::core::BlankZoneList /*zones*/) {}

// The getters below answer from the mirror without a request. Settings and telemetry are returned
// by value, so a caller's copy does not follow later changes. The signal holders are returned as
// plain pointers owned by this client and must not be deleted or used after it.
NetworkAddress ApiClientRadar::address() const { return m_settings.address; }
// The wanted state from the settings; connectionState gives the one reported for the radar. The
// two can differ, for example right after setConnected.
bool ApiClientRadar::connected() const { return m_settings.connectionOn; }
ConnectionState::Value ApiClientRadar::connectionState() const { return m_connectionState; }
ConnectionSignals* ApiClientRadar::connectionSignals() const { return m_connectionSignals.get(); }
vigrel::RadarPosition ApiClientRadar::position() const { return m_settings.position; }
RadarPositionSignals* ApiClientRadar::positionSignals() const { return m_positionSignals.get(); }
vigrel::RadarWorkzone ApiClientRadar::workzone() const { return m_settings.workzone; }
RadarPhysicalZonesSignals* ApiClientRadar::physicalZonesSignals() const { return m_physicalZonesSignals.get(); }
Model::Value ApiClientRadar::model() const { return m_settings.model; }
ID ApiClientRadar::id() const { return m_settings.id; }
bool ApiClientRadar::monitoringMode() const { return m_settings.monitoringMode; }
RadarSettings ApiClientRadar::settings() const { return m_settings; }
QJsonObject ApiClientRadar::classifier() const { return m_settings.classifierParams; }
RadarGeneralSignals* ApiClientRadar::generalSignals() const { return m_generalSignals.get(); }
bool ApiClientRadar::powerOn() const { return m_settings.powerOn; }
Frequency::Value ApiClientRadar::frequency() const { return m_settings.frequency; }
Sensitivity::Value ApiClientRadar::sensitivity() const { return m_settings.sensitivity; }
unsigned ApiClientRadar::extrapolTime() const { return m_settings.extrapolTime; }
ThresholdControl::Value ApiClientRadar::thresholdControl() const { return m_settings.thresholdControl; }
unsigned ApiClientRadar::amplitudeThreshold() const { return m_settings.amplitudeThreshold; }
unsigned ApiClientRadar::velocityThreshold() const { return m_settings.velocityThreshold; }
RadarProbeSignals* ApiClientRadar::probeSignals() const { return m_probeSignals.get(); }
RadarJammerSignals* ApiClientRadar::jammerSignals() const { return m_jammerSignals.get(); }
// A copy of the whole telemetry record, whose fields can be empty when no value was reported.
RadarTelemetryData ApiClientRadar::telemetryData() const { return m_telemetry; }
RadarTelemetrySignals* ApiClientRadar::telemetrySignals() const { return m_telemetrySignals.get(); }
// The state getters tell how far a parameter is confirmed, which the value getters cannot: after a
// setter, the value is already new while its state may still be pending.
SynchronizationState::Value ApiClientRadar::powerOnState() const { return m_syncState.powerOn; }
SynchronizationState::Value ApiClientRadar::frequencyState() const { return m_syncState.frequency; }
SynchronizationState::Value ApiClientRadar::sensitivityState() const { return m_syncState.sensitivity; }
SynchronizationState::Value ApiClientRadar::extrapolTimeState() const { return m_syncState.extrapolTime; }
SynchronizationState::Value ApiClientRadar::thresholdControlState() const { return m_syncState.thresholdControl; }
SynchronizationState::Value ApiClientRadar::amplitudeThresholdState() const { return m_syncState.amplitudeThreshold; }
SynchronizationState::Value ApiClientRadar::velocityThresholdState() const { return m_syncState.velocityThreshold; }
RadarProbeSyncSignals* ApiClientRadar::probeSyncSignals() const { return m_probeSyncSignals.get(); }

// ---- requests

http::HttpClient* ApiClientRadar::httpClient() const
{
    // Asked from the connection on each use, so no client pointer is cached here that could go
    // stale.
    return m_connection->httpClient();
}

http::WebSocketClient* ApiClientRadar::webSocketClient() const
{
    return m_connection->webSocketClient();
}

void ApiClientRadar::get(const QString& path, std::function<void(QJsonObject)> callback)
{
    // Without a connected service the request is dropped and the callback is never called. Callers
    // must not count on an answer; deviceLinkChanged asks for the data again after the next
    // connect.
    if (m_connection->state() != DeviceConnectionState::CONNECTED) {
        return;
    }
    send(httpClient()->httpGet(path, QJsonObject()), path, std::move(callback), nullptr);
}

// For commands with nothing to undo; the null becomes an empty std::function.
void ApiClientRadar::post(const QString& path, const QJsonObject& body)
{
    post(path, body, nullptr);
}

void ApiClientRadar::post(const QString& path, const QJsonObject& body, std::function<void(int)> completion)
{
    // The completion is not called in this case, so a setter used while the link is down leaves
    // its new value in the mirror until the settings are loaded after connecting.
    if (m_connection->state() != DeviceConnectionState::CONNECTED) {
        return;
    }
    // No success callback is passed: an accepted value is already in the mirror, and the service's
    // messages bring the rest.
    send(httpClient()->httpPost(path, body), path, nullptr, std::move(completion));
}

// Common end of get and post. At most one of the two callbacks is filled: get passes onSuccess,
// post passes completion, and setScanning passes neither. The path goes along with the call, as
// does m_requestContext, a QObject that lives as long as this client.
void ApiClientRadar::send(http::Call* call, const QString& path, std::function<void(QJsonObject)> onSuccess,
                          std::function<void(int)> completion)
{
    runReportedRequest(call, *m_connection, m_requestContext.get(), path, std::move(onSuccess), std::move(completion));
}

} // namespace qelcore
