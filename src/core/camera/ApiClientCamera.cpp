/*
 * Mirrors the state of a remote camera service and forwards commands to it over one device
 * connection. Pushed WebSocket messages and HTTP GET answers carry their value under the same
 * "data" member, and most go through one routine that stores a value and signals only when it
 * differs. Setters change the local copy first, signal, then POST, and put the old value back when
 * the error callback runs. Movement, focus and track commands just POST. Handlers are registered
 * in the constructor and removed in the destructor, so the connection has to outlive the object.
 */
#include "core/camera/ApiClientCamera.h"

#include "core/devices/DeviceAuthentication.h"
#include "core/devices/ReportedRequest.h"
#include "core/properties/NetworkAddressVsJson.h"

#include "camera.control/CameraControlVsJson.h"
#include "httpconnector/Call.h"
#include "httpconnector/HttpClient.h"
#include "httpconnector/WebSocketClient.h"
#include "json/FromJson.h"
#include "json/parsers/Containers.h"
#include "json/parsers/Enum.h"
#include "json/parsers/General.h"
#include "json/parsers/QJsonTypes.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QMetaEnum>
#include <QPointer>

namespace qelcore {

namespace api_client_camera {

using appkit::logger::SeverityLevel;
using Library = cameracontrol::CameraControl;

// Shared by pushed messages and GET answers, which is why one reader serves both. Request bodies
// use their own keys instead.
const QString dataKey = QStringLiteral("data");

// T occurs only in the return type, so callers have to name it, as in readData<bool>(message).
template <class T>
T readData(const QJsonObject& message)
{
    return json::fromObject<T>(message, dataKey);
}

// The member "data" as an object; anything else reads as an empty object.
QJsonObject dataObject(const QJsonObject& message)
{
    return message.value(dataKey).toObject();
}

// Turns the enum value into its declared name, because setControlMode sends names rather than
// numbers. The result is an empty string when the value matches no enumerator.
QString controlModeKey(Library::ControlMode mode)
{
    // The enum is looked up by its name as text, so renaming ControlMode in the library still
    // compiles here, but valueToKey would then return null and every mode would become an empty
    // string.
    const QMetaObject& meta = Library::staticMetaObject;
    const char* key = meta.enumerator(meta.indexOfEnumerator("ControlMode")).valueToKey(mode);
    return key != nullptr ? QString::fromLatin1(key) : QString();
}

// Gives the static converter call the shape of a plain function, so that setters can pass its
// address as the body argument of setControlField.
template <class T>
QJsonValue libraryJson(const T& value)
{
    return ToJsonConverter<T>::convert(value);
}

} // namespace api_client_camera

using namespace api_client_camera;

// The signal objects have to exist before the setup calls in the body: setupFiltersControl
// captures a raw pointer to one of them, and setupFieldsInit uses another as the context of its
// connect.
ApiClientCamera::ApiClientCamera(gsl::not_null<const DeviceConnection*> connection, CameraSettings settings)
    : m_settings(std::move(settings))
    , m_connectionSignals(std::make_unique<ConnectionSignals>())
    , m_orientationSignals(std::make_unique<CameraOrientationSignals>())
    , m_filtersSignals(std::make_unique<CameraFiltersSignals>())
    , m_tracksSignals(std::make_unique<CameraTracksSignals>())
    , m_connection(connection.get())
    , m_requestContext(std::make_unique<QObject>())
{
    setupConnectionControl();
    setupOrientationControl();
    setupFiltersControl();
    setupTracksControl();
    setupFieldsInit();
}

// The registered handlers capture this, so they are removed while the members they use still
// exist; members are destroyed only after this body ends. The client is reached through the
// connection, which therefore must still be alive here.
ApiClientCamera::~ApiClientCamera()
{
    for (const QString& type : m_subscriptions) {
        webSocketClient()->unregisterHandler(type);
    }
}

// Registers a handler and remembers its type, so that the destructor can undo it. Registering
// directly on the client would leave a handler that points to a destroyed object.
void ApiClientCamera::subscribe(const QString& type, Handler handler)
{
    webSocketClient()->registerHandler(type, std::move(handler));
    m_subscriptions.push_back(type);
}

void ApiClientCamera::setupConnectionControl()
{
    // This message is only compared with the stored switch; it neither changes the switch nor
    // raises a signal.
    subscribe(QStringLiteral("camera/connected_data"), [this](const QJsonObject& message) { checkControlField(message); });
    subscribe(QStringLiteral("camera/connection_state_data"),
              [this](const QJsonObject& message) { updateConnectionState(message); });
}

void ApiClientCamera::setupOrientationControl()
{
    subscribe(QStringLiteral("camera/control_mode_data"), [this](const QJsonObject& message) {
        updateValue(m_controlMode, message, m_orientationSignals.get(), &CameraOrientationSignals::controlModeChanged);
    });
    // Both orientation messages bypass updateValue because no position is kept; they are turned
    // straight into signals.
    subscribe(QStringLiteral("camera/orientation_data"), [this](const QJsonObject& message) { notifyOrientation(message); });
    subscribe(QStringLiteral("camera/raw_orientation_data"),
              [this](const QJsonObject& message) { rawNotifyOrientation(message); });
}

void ApiClientCamera::setupFiltersControl()
{
    // The raw pointer is captured by value in each lambda; it stays valid because the object it
    // points to is owned by this class and the handlers are unregistered before it is freed.
    CameraFiltersSignals* holder = m_filtersSignals.get();
    subscribe(QStringLiteral("camera/radar_filters_data"), [this, holder](const QJsonObject& message) {
        updateValue(m_radarFilters, message, holder, &CameraFiltersSignals::radarFiltersChanged);
    });
    subscribe(QStringLiteral("camera/camera_params_data"), [this, holder](const QJsonObject& message) {
        updateValue(m_cameraParams, message, holder, &CameraFiltersSignals::cameraParamsChanged);
    });
    subscribe(QStringLiteral("camera/ground_filters_data"), [this, holder](const QJsonObject& message) {
        updateValue(m_groundFilters, message, holder, &CameraFiltersSignals::groundFiltersChanged);
    });
    subscribe(QStringLiteral("camera/types_config_data"), [this, holder](const QJsonObject& message) {
        updateValue(m_typesConfig, message, holder, &CameraFiltersSignals::typesConfigChanged);
    });
    subscribe(QStringLiteral("camera/test_data_data"), [this, holder](const QJsonObject& message) {
        updateValue(m_testData, message, holder, &CameraFiltersSignals::testDataChanged);
    });
}

void ApiClientCamera::setupTracksControl()
{
    // The track list and the current track arrive as separate messages, so a listener can see a
    // new current track before the matching list, or the reverse.
    subscribe(QStringLiteral("camera/tracks_data"), [this](const QJsonObject& message) {
        updateValue(m_tracks, message, m_tracksSignals.get(), &CameraTracksSignals::tracksChanged);
    });
    subscribe(QStringLiteral("camera/current_track_data"), [this](const QJsonObject& message) {
        updateValue(m_currentTrack, message, m_tracksSignals.get(), &CameraTracksSignals::currentTrackChanged);
    });
}

void ApiClientCamera::setupFieldsInit()
{
    // The signals object is the context of the connection, so Qt drops the lambda, which captures
    // this, when that object is destroyed.
    QObject::connect(m_connection, &DeviceConnection::stateChanged, m_connectionSignals.get(),
                     [this](DeviceConnectionState::Value state) { deviceLinkChanged(state); });
}

// Refreshes the mirrored fields each time the link reports CONNECTED, which catches changes made
// while no messages could arrive. The connection state is not among these reads; connectionState()
// asks for it on demand.
void ApiClientCamera::deviceLinkChanged(DeviceConnectionState::Value state)
{
    // Other link states clear nothing, so the getters go on returning the last mirrored values.
    if (state != DeviceConnectionState::CONNECTED) {
        return;
    }
    CameraFiltersSignals* filters = m_filtersSignals.get();
    // Each answer fills its own field, so these requests do not depend on the order in which their
    // answers arrive. A field added to the mirror needs a read here as well as a subscription, or
    // it stays stale after a reconnect until the next push.
    readOnConnection(QStringLiteral("camera/get_control_mode"), m_controlMode, m_orientationSignals.get(),
                     &CameraOrientationSignals::controlModeChanged);
    readOnConnection(QStringLiteral("camera/get_radar_filters"), m_radarFilters, filters,
                     &CameraFiltersSignals::radarFiltersChanged);
    readOnConnection(QStringLiteral("camera/get_camera_params"), m_cameraParams, filters,
                     &CameraFiltersSignals::cameraParamsChanged);
    readOnConnection(QStringLiteral("camera/get_ground_filters"), m_groundFilters, filters,
                     &CameraFiltersSignals::groundFiltersChanged);
    readOnConnection(QStringLiteral("camera/get_types_config"), m_typesConfig, filters,
                     &CameraFiltersSignals::typesConfigChanged);
    readOnConnection(QStringLiteral("camera/get_test_data"), m_testData, filters, &CameraFiltersSignals::testDataChanged);
    readOnConnection(QStringLiteral("camera/get_current_track"), m_currentTrack, m_tracksSignals.get(),
                     &CameraTracksSignals::currentTrackChanged);
    readOnConnection(QStringLiteral("camera/get_tracks"), m_tracks, m_tracksSignals.get(),
                     &CameraTracksSignals::tracksChanged);
}

// ---- inbound messages and answers

template <class T, class Holder, class Signal>
void ApiClientCamera::updateValue(T& field, const QJsonObject& message, Holder* holder, Signal signal)
{
    // With a current track of 3, a message holding 3 does nothing, while one holding 5 stores 5
    // and signals 5. The field is written before the signal, so a slot that calls the getter sees
    // the new value.
    const T value = readData<T>(message);
    if (value != field) {
        field = value;
        emit(holder->*signal)(field);
    }
}

// Sends a GET and treats its answer exactly like a pushed message, so a value that did not change
// raises no signal. The field is captured by reference and written later, so it must be a member,
// not a local variable.
template <class T, class Holder, class Signal>
void ApiClientCamera::readOnConnection(const QString& path, T& field, Holder* holder, Signal signal)
{
    get(path, [this, &field, holder, signal](const QJsonObject& answer) { updateValue(field, answer, holder, signal); });
}

// It is const like connectionState(), so that both can write the same cached state and flag.
void ApiClientCamera::updateConnectionState(const QJsonObject& message) const
{
    const auto state = readData<ConnectionState::Value>(message);
    // A repeated state leaves here, so it also leaves the known flag as it was.
    if (state == m_connectionState) {
        return;
    }
    m_connectionState = state;
    emit m_connectionSignals->connectionStateChanged(m_connectionState);
    // Clearing the flag makes the next connectionState() call ask the service again instead of
    // relying on the cache. It happens after the signal, so a slot calling connectionState()
    // during the emit does not yet trigger that request.
    if (state == ConnectionState::DISCONNECTED) {
        m_connectionStateKnown = false;
    }
}

// Emits for each message, even when the numbers repeat. For example, data with azimuth 90,
// elevation 10 and zoom 2 gives orientationChanged(90, 10, 2).
void ApiClientCamera::notifyOrientation(const QJsonObject& message)
{
    const QJsonObject data = dataObject(message);
    const auto azimuth = json::fromObject<double>(data, QStringLiteral("azimuth"));
    const auto elevation = json::fromObject<double>(data, QStringLiteral("elevation"));
    const auto zoom = json::fromObject<double>(data, QStringLiteral("zoom"));
    emit m_orientationSignals->orientationChanged(azimuth, elevation, zoom);
}

// Reads different member names from notifyOrientation: pan, tilt and zoomScale instead of azimuth,
// elevation and zoom. The values are passed on without conversion between the two forms.
void ApiClientCamera::rawNotifyOrientation(const QJsonObject& message)
{
    const QJsonObject data = dataObject(message);
    const auto pan = json::fromObject<double>(data, QStringLiteral("pan"));
    const auto tilt = json::fromObject<double>(data, QStringLiteral("tilt"));
    const auto zoomScale = json::fromObject<double>(data, QStringLiteral("zoomScale"));
    emit m_orientationSignals->rawOrientationChanged(pan, tilt, zoomScale);
}

void ApiClientCamera::checkControlField(const QJsonObject& message)
{
    // The device record's own switch stays in force; the service is only told through setConnected.
    if (readData<bool>(message) != m_settings.connectionOn) {
        APPKIT_LOG(SeverityLevel::WARNING) << "Device " << " client " << "camera" << "." << "connection_on"
                                           << " setting is different from service setting";
    }
}

// A getter that may send a request. It returns the cached state without waiting for the answer, so
// callers should also listen to connectionStateChanged for the value that arrives later.
ConnectionState::Value ApiClientCamera::connectionState() const
{
    // The flag is set by the answer, not by the request, so calls made before the answer arrives
    // each send another GET. While the link is down get() sends nothing and the flag stays false,
    // so a later call tries again.
    if (!m_connectionStateKnown) {
        get(QStringLiteral("camera/get_connection_state"), [this](const QJsonObject& answer) {
            // Known from the first answer on, even one that cannot be read.
            m_connectionStateKnown = true;
            // The flag is set before this point, so a slot that calls connectionState() from the
            // signal below does not start another request.
            const auto state = readData<ConnectionState::Value>(answer);
            if (state != m_connectionState) {
                m_connectionState = state;
                emit m_connectionSignals->connectionStateChanged(m_connectionState);
            }
        });
    }
    return m_connectionState;
}

// ---- commands that keep their value

template <class T, class Holder, class Signal>
void ApiClientCamera::setControlField(T& field, const T& value, Holder* holder, Signal signal, const QString& path,
                                      const QString& key, const std::function<QJsonValue(const T&)>& body)
{
    // The old value is copied before the overwrite because the error callback needs it. Going from
    // mode A to B signals B at once; if the error callback then runs, A is restored and signalled,
    // so listeners see B and then A.
    const T kept = field;
    // Only the signal depends on a change. The POST below goes out even when the value is equal,
    // so setting the same value again resends it.
    if (value != field) {
        field = value;
        emit(holder->*signal)(field);
    }
    // A refused value is never left in the mirror.
    post(path, QJsonObject{{key, body(field)}}, [&field, kept, holder, signal](int) {
        if (field != kept) {
            field = kept;
            emit(holder->*signal)(field);
        }
    });
}

// T is written out in this and the following setters because the compiler cannot deduce it through
// the std::function parameter from a lambda or a function pointer. The address is stored inside
// m_settings, so settings() reflects it too.
void ApiClientCamera::setAddress(const NetworkAddress& address)
{
    setControlField<NetworkAddress>(m_settings.address, address, m_connectionSignals.get(),
                                    &ConnectionSignals::addressChanged, QStringLiteral("camera/set_address"),
                                    QStringLiteral("address"), &libraryJson<NetworkAddress>);
}

// Changes the same switch that checkControlField compares with the service's value, so a rollback
// here also affects that comparison.
void ApiClientCamera::setConnected(bool connected)
{
    setControlField<bool>(m_settings.connectionOn, connected, m_connectionSignals.get(),
                          &ConnectionSignals::connectedChanged, QStringLiteral("camera/set_try_to_connect"),
                          QStringLiteral("connected"), [](const bool& value) { return QJsonValue(value); });
}

void ApiClientCamera::setControlMode(Library::ControlMode mode)
{
    setControlField<Library::ControlMode>(
        m_controlMode, mode, m_orientationSignals.get(), &CameraOrientationSignals::controlModeChanged,
        QStringLiteral("camera/set_control_mode"), QStringLiteral("mode"),
        [](const Library::ControlMode& value) { return QJsonValue(controlModeKey(value)); });
}

// The struct is compared, stored and sent as a whole. To change one member, start from
// radarFilters() and pass the modified copy, otherwise the other members are overwritten too.
void ApiClientCamera::setRadarFilters(const cameracontrol::RadarFilters& filters)
{
    setControlField<cameracontrol::RadarFilters>(m_radarFilters, filters, m_filtersSignals.get(),
                                                 &CameraFiltersSignals::radarFiltersChanged,
                                                 QStringLiteral("camera/set_radar_filters"), QStringLiteral("filters"),
                                                 &libraryJson<cameracontrol::RadarFilters>);
}

void ApiClientCamera::setCameraParams(const cameracontrol::CameraParams& params)
{
    setControlField<cameracontrol::CameraParams>(m_cameraParams, params, m_filtersSignals.get(),
                                                 &CameraFiltersSignals::cameraParamsChanged,
                                                 QStringLiteral("camera/set_camera_params"), QStringLiteral("params"),
                                                 &libraryJson<cameracontrol::CameraParams>);
}

// Uses the same body key as the radar filters, so only the path tells the two requests apart.
void ApiClientCamera::setGroundFilters(const cameracontrol::GroundFilters& filters)
{
    setControlField<cameracontrol::GroundFilters>(m_groundFilters, filters, m_filtersSignals.get(),
                                                  &CameraFiltersSignals::groundFiltersChanged,
                                                  QStringLiteral("camera/set_ground_filters"),
                                                  QStringLiteral("filters"), &libraryJson<cameracontrol::GroundFilters>);
}

void ApiClientCamera::setTypesConfig(const cameracontrol::TypesConfig& config)
{
    setControlField<cameracontrol::TypesConfig>(m_typesConfig, config, m_filtersSignals.get(),
                                                &CameraFiltersSignals::typesConfigChanged,
                                                QStringLiteral("camera/set_types_config"), QStringLiteral("config"),
                                                &libraryJson<cameracontrol::TypesConfig>);
}

void ApiClientCamera::setTestData(const cameracontrol::TestData& data)
{
    setControlField<cameracontrol::TestData>(m_testData, data, m_filtersSignals.get(),
                                             &CameraFiltersSignals::testDataChanged,
                                             QStringLiteral("camera/set_test_data"), QStringLiteral("data"),
                                             &libraryJson<cameracontrol::TestData>);
}

// ---- commands without a local change

void ApiClientCamera::setActiveTargetMode(bool active)
{
    post(QStringLiteral("camera/set_active_target_mode"), QJsonObject{{QStringLiteral("active_target_mode"), active}});
}

// The numbers are passed on without range checks or conversion: pan 10, tilt -5 and zoom 2 are
// posted as exactly those three members. The same holds for the other movement commands.
void ApiClientCamera::absoluteMove(double pan, double tilt, double zoom)
{
    post(QStringLiteral("camera/absolute_move"),
         QJsonObject{{QStringLiteral("pan"), pan}, {QStringLiteral("tilt"), tilt}, {QStringLiteral("zoom"), zoom}});
}

// The body keys are part of the service's interface and their style varies: snake case here, camel
// case in moveTo and continuousMove. Making them uniform on this side alone would change the
// request.
void ApiClientCamera::relativeMove(double panDiff, double tiltDiff, double zoomDiff)
{
    post(QStringLiteral("camera/relative_move"), QJsonObject{{QStringLiteral("pan_diff"), panDiff},
                                                             {QStringLiteral("tilt_diff"), tiltDiff},
                                                             {QStringLiteral("zoom_diff"), zoomDiff}});
}

void ApiClientCamera::geoMove(double azimuth, double distance)
{
    post(QStringLiteral("camera/geo_move"),
         QJsonObject{{QStringLiteral("azimuth"), azimuth}, {QStringLiteral("distance"), distance}});
}

// The direction is carried by the path, not by the sign of the speed; the sign is not checked in
// any of the four directional moves.
void ApiClientCamera::moveUp(double speed)
{
    post(QStringLiteral("camera/move_up"), QJsonObject{{QStringLiteral("speed"), speed}});
}

void ApiClientCamera::moveDown(double speed)
{
    post(QStringLiteral("camera/move_down"), QJsonObject{{QStringLiteral("speed"), speed}});
}

void ApiClientCamera::moveLeft(double speed)
{
    post(QStringLiteral("camera/move_left"), QJsonObject{{QStringLiteral("speed"), speed}});
}

void ApiClientCamera::moveRight(double speed)
{
    post(QStringLiteral("camera/move_right"), QJsonObject{{QStringLiteral("speed"), speed}});
}

void ApiClientCamera::moveTo(double xSpeed, double ySpeed)
{
    post(QStringLiteral("camera/move_to"),
         QJsonObject{{QStringLiteral("xSpeed"), xSpeed}, {QStringLiteral("ySpeed"), ySpeed}});
}

void ApiClientCamera::continuousMove(double xSpeed, double ySpeed)
{
    post(QStringLiteral("camera/continuous_move"),
         QJsonObject{{QStringLiteral("xSpeed"), xSpeed}, {QStringLiteral("ySpeed"), ySpeed}});
}

void ApiClientCamera::stopMove()
{
    post(QStringLiteral("camera/stop_move"), QJsonObject());
}

void ApiClientCamera::zoomIn(double speed)
{
    post(QStringLiteral("camera/zoom_in"), QJsonObject{{QStringLiteral("speed"), speed}});
}

void ApiClientCamera::zoomOut(double speed)
{
    post(QStringLiteral("camera/zoom_out"), QJsonObject{{QStringLiteral("speed"), speed}});
}

// An absent speed is left out of the body instead of being sent as a default.
void ApiClientCamera::focusRelativeMove(double distance, std::optional<double> speed)
{
    QJsonObject body{{QStringLiteral("distance"), distance}};
    // This tests presence, not value: distance 0.5 without a speed sends only distance, while a
    // speed of 0 is sent as 0.
    if (speed) {
        body.insert(QStringLiteral("speed"), *speed);
    }
    post(QStringLiteral("camera/focus/relative_move"), body);
}

void ApiClientCamera::focusReset()
{
    post(QStringLiteral("camera/focus/reset"), QJsonObject());
}

void ApiClientCamera::wiper()
{
    post(QStringLiteral("camera/wiper"), QJsonObject());
}

void ApiClientCamera::calibration()
{
    post(QStringLiteral("camera/calibration"), QJsonObject());
}

void ApiClientCamera::saveConfigs()
{
    post(QStringLiteral("camera/save_configs"), QJsonObject());
}

void ApiClientCamera::saveFilters()
{
    post(QStringLiteral("camera/save_filters"), QJsonObject());
}

// The local current track is not touched, since the result is not known here; it changes when a
// current_track_data message or the read after a reconnect brings the new id.
void ApiClientCamera::setNextTrack()
{
    post(QStringLiteral("camera/set_next_track"), QJsonObject());
}

// Unlike the setters above, this does not update the mirror, so currentTrack() returns the
// previous id until the service reports the new one.
void ApiClientCamera::setCurrentTrack(int id)
{
    post(QStringLiteral("camera/set_current_track"), QJsonObject{{QStringLiteral("id"), id}});
}

void ApiClientCamera::setForcingTrack(int id)
{
    post(QStringLiteral("camera/set_forcing_track"), QJsonObject{{QStringLiteral("id"), id}});
}

void ApiClientCamera::setType(Library::Type /*type*/) {}

// ---- accessors

CameraSettings ApiClientCamera::settings() const { return m_settings; }
NetworkAddress ApiClientCamera::address() const { return m_settings.address; }
bool ApiClientCamera::connected() const { return m_settings.connectionOn; }
// The signal objects remain owned by this class. Callers may connect to the returned pointer but
// must not delete it or use it after this object is gone.
ConnectionSignals* ApiClientCamera::connectionSignals() const { return m_connectionSignals.get(); }
// The getters for mirrored values return the local copy and send no request, unlike
// connectionState().
Library::ControlMode ApiClientCamera::controlMode() const { return m_controlMode; }
CameraOrientationSignals* ApiClientCamera::orientationSignals() const { return m_orientationSignals.get(); }
cameracontrol::RadarFilters ApiClientCamera::radarFilters() const { return m_radarFilters; }
cameracontrol::CameraParams ApiClientCamera::cameraParams() const { return m_cameraParams; }
cameracontrol::GroundFilters ApiClientCamera::groundFilters() const { return m_groundFilters; }
cameracontrol::TypesConfig ApiClientCamera::typesConfig() const { return m_typesConfig; }
cameracontrol::TestData ApiClientCamera::testData() const { return m_testData; }
CameraFiltersSignals* ApiClientCamera::filtersSignals() const { return m_filtersSignals.get(); }
int ApiClientCamera::currentTrack() const { return m_currentTrack; }
TracksList ApiClientCamera::tracks() const { return m_tracks; }
CameraTracksSignals* ApiClientCamera::tracksSignals() const { return m_tracksSignals.get(); }

// ---- requests

http::HttpClient* ApiClientCamera::httpClient() const
{
    return m_connection->httpClient();
}

http::WebSocketClient* ApiClientCamera::webSocketClient() const
{
    return m_connection->webSocketClient();
}

// Without a CONNECTED link nothing is sent and the callback is not called, so callers cannot count
// on it running.
void ApiClientCamera::get(const QString& path, const std::function<void(QJsonObject)>& callback) const
{
    if (m_connection->state() != DeviceConnectionState::CONNECTED) {
        return;
    }
    send(httpClient()->httpGet(path, QJsonObject()), path, callback, nullptr);
}

void ApiClientCamera::post(const QString& path, const QJsonObject& body) const
{
    post(path, body, nullptr);
}

// Without a CONNECTED link the request is dropped, not queued, and onError is not called. In that
// case setControlField has already changed its field and the rollback does not run.
void ApiClientCamera::post(const QString& path, const QJsonObject& body, const std::function<void(int)>& onError) const
{
    if (m_connection->state() != DeviceConnectionState::CONNECTED) {
        return;
    }
    send(httpClient()->httpPost(path, body), path, nullptr, onError);
}

// GET and POST both end here, and an empty function stands for the callback the caller did not
// supply: GET passes no error handler, POST no success handler. The request context goes along
// with each call.
void ApiClientCamera::send(http::Call* call, const QString& path, std::function<void(QJsonObject)> onSuccess,
                           std::function<void(int)> onError) const
{
    runReportedRequest(call, *m_connection, m_requestContext.get(), path, std::move(onSuccess), std::move(onError));
}

} // namespace qelcore
