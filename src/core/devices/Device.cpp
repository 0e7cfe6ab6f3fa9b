/*
 * Keeps the record of one device together with the parts that talk to it. The constructors that
 * build a device set up settings, connection and login first, then run buildClients for the radar,
 * camera, detector and action engine clients, and init, which links the parts by signals. From
 * then on a successful login passes its access token to the connection and the action engine, a
 * refused token asks for a renewal, and a new connection refreshes the detector. fromJson and
 * toJson translate the stored form. The default credentials are shared by the whole process behind
 * a mutex.
 */
#include "core/devices/Device.h"

#include "core/camera/ApiClientCamera.h"
#include "core/devices/DeviceAuthentication.h"
#include "core/devices/DeviceConnection.h"
#include "core/devices/DeviceGeneralSettingsVsJson.h"
#include "core/devices/DeviceSettings.h"
#include "core/devices/DeviceVsJson.h"
#include "core/radar/ApiClientRadar.h"
#include "core/radar/CameraSettingsVsJson.h"
#include "core/radar/RadarSettingsVsJson.h"
#include "core/video/detector/client/VideoDetectorApiAdapter.h"
#include "tav.action.engine/ActionEngine.h"

#include "httpconnector/ConnectionSettingsVsJson.h"
#include "httpconnector/CredentialsVsJson.h"
#include "httpconnector/HttpClient.h"
#include "httpconnector/TokenVsJson.h"
#include "json/JsonObject.h"
#include "log/Logger.h"
#include "rest/HttpWsConnection.h"

#include <QJsonObject>

#include <gsl/gsl>

#include <mutex>
#include <utility>

namespace qelcore {

namespace device_record {

std::mutex& credentialsMutex()
{
    static std::mutex mutex;
    return mutex;
}

http::Credentials& storedCredentials()
{
    static http::Credentials credentials;
    return credentials;
}

} // namespace device_record

// The copy is made while the lock is held, so the caller's credentials stay whole when another
// thread sets new ones.
http::Credentials defaultCredentials()
{
    const std::lock_guard<std::mutex> lock(device_record::credentialsMutex());
    return device_record::storedCredentials();
}

void setDefaultCredentials(const http::Credentials& credentials)
{
    const std::lock_guard<std::mutex> lock(device_record::credentialsMutex());
    device_record::storedCredentials() = credentials;
}

// A device made anew is disabled and has an empty token. Neither its connection nor its login is
// started here, unlike in the constructor below when enabled is set.
Device::Device(QString id, QString controllerId, QString name, Model::Value model,
               const http::ConnectionSettings& network, const http::ConnectionSettings& wsNetwork,
               const http::ConnectionSettings& actionEngineWs)
    : m_id(std::move(id))
    , m_controllerId(std::move(controllerId))
    , m_name(std::move(name))
    , m_enabled(false)
{
    const http::Credentials credentials = defaultCredentials();
    if (credentials.login.isEmpty()) {
        APPKIT_LOG(appkit::logger::SeverityLevel::WARNING)
            << "Device " << m_id << ": no default credentials are set, its login cannot start";
    }
    m_settings = std::make_unique<DeviceSettings>(CameraSettings{},
                                                  DeviceGeneralSettings{DeviceState::ON, QString()}, nullptr);
    m_connection = std::make_unique<DeviceConnection>(network, wsNetwork, m_id, nullptr);
    m_authentication = std::make_unique<DeviceAuthentication>(network, credentials, http::Token{}, m_id, nullptr);
    buildClients(RadarSettings(model), CameraSettings{}, actionEngineWs);
    init();
}

Device::Device(QString id, QString controllerId, QString name, bool enabled, std::unique_ptr<DeviceSettings> settings,
               RadarSettings radar, CameraSettings camera, std::unique_ptr<DeviceConnection> connection,
               std::unique_ptr<DeviceAuthentication> authentication, http::ConnectionSettings actionEngineWs)
    : m_id(std::move(id))
    , m_controllerId(std::move(controllerId))
    , m_name(std::move(name))
    , m_enabled(enabled)
    , m_settings(std::move(settings))
    , m_connection(std::move(connection))
    , m_authentication(std::move(authentication))
{
    Expects(m_settings != nullptr && m_connection != nullptr && m_authentication != nullptr);
    buildClients(std::move(radar), std::move(camera), actionEngineWs);
    init();
    // Started last: the slots from init have to be connected by then, or a state signal sent early
    // would be lost and the access token would not reach the connection.
    if (m_enabled) {
        m_connection->start(false);
        m_authentication->start();
    }
}

Device::~Device() = default;

// The parts keep their addresses when their pointers move, so the slots and the clients that were
// given the connection's address still work. The record moved from has no parts left; httpClient()
// or toJson() on it would dereference null.
Device::Device(Device&& other) noexcept = default;

Device& Device::operator=(Device&& other) noexcept
{
    // Through a temporary, so that the parts given up go in the destructor's order.
    Device moved(std::move(other));
    // The old parts leave with the temporary at the end of the function. Assigning a record to
    // itself keeps its parts: they go into the temporary, and the swap brings them back.
    swap(moved);
    return *this;
}

// Move assignment depends on this list: a member missing here would stay with the old record while
// the rest changes over.
void Device::swap(Device& other) noexcept
{
    using std::swap;
    swap(m_id, other.m_id);
    swap(m_controllerId, other.m_controllerId);
    swap(m_name, other.m_name);
    swap(m_enabled, other.m_enabled);
    swap(m_settings, other.m_settings);
    swap(m_connection, other.m_connection);
    swap(m_authentication, other.m_authentication);
    swap(m_radar, other.m_radar);
    swap(m_camera, other.m_camera);
    swap(m_videoDetector, other.m_videoDetector);
    swap(m_actionEngine, other.m_actionEngine);
}

// Needs m_connection, whose address goes to the radar and camera clients and whose HttpClient
// serves the detector and the action engine's entry. The clients are held by shared pointers so
// that the weak handles below can be given out.
void Device::buildClients(RadarSettings radar, CameraSettings camera, const http::ConnectionSettings& actionEngineWs)
{
    m_radar = std::make_shared<ApiClientRadar>(m_connection.get(), std::move(radar));
    m_camera = std::make_shared<ApiClientCamera>(m_connection.get(), std::move(camera));
    m_videoDetector = std::make_shared<qel::video::detector::client::VideoDetectorApiAdapter>(httpClient());
    const zef::rest::ServerEntrySettings entry{httpClient()->networkSettings(), defaultCredentials().login,
                                               actionEngineWs};
    m_actionEngine = std::make_shared<tav::action::engine::ActionEngine>(entry);
}

// Runs once, after buildClients: the weak pointers are taken from members that must already be
// set, and a second run would connect the slots twice.
void Device::init()
{
    // The slots hold the parts, not the record, which moves.
    DeviceConnection* link = m_connection.get();
    DeviceAuthentication* login = m_authentication.get();
    // Weak, so that a slot does not keep a client alive after the record has given it up; lock()
    // then yields null and the slot skips that client.
    const std::weak_ptr<tav::action::engine::ActionEngine> engine = m_actionEngine;
    const std::weak_ptr<qel::video::detector::client::VideoDetectorApiAdapter> detector = m_videoDetector;

    // Qt drops this connection when the sender or the context object is destroyed, here login and
    // link, so the slot is not called with either pointer dangling.
    QObject::connect(login, &DeviceAuthentication::stateChanged, link,
                     [link, login, engine](DeviceAuthenticationState::Value state) {
                         if (state != DeviceAuthenticationState::SUCCESS) {
                             return;
                         }
                         const http::Token access = login->tokens().accessToken;
                         link->setAccessToken(access);
                         if (const auto owner = engine.lock()) {
                             owner->connection()->setAccessToken(access);
                         }
                     });
    // A refused token is renewed through the login's back-off, not left refused for the rest of the run.
    QObject::connect(link, &DeviceConnection::operationResultReceived, login,
                     [link, login, engine](const QString&, OperationResult::Value result) {
                         // The order matters: renew() is called only for a refused token, and the
                         // tokens are cleared only when it returns true. Otherwise the connection
                         // and the action engine keep the token they have.
                         if (result != OperationResult::UNAUTHORIZED || !login->renew()) {
                             return;
                         }
                         link->setAccessToken(http::Token{});
                         if (const auto owner = engine.lock()) {
                             owner->connection()->setAccessToken(http::Token{});
                         }
                     });
    // The detector is read whenever the device can answer, not only once at construction.
    QObject::connect(link, &DeviceConnection::stateChanged, link, [detector](DeviceConnectionState::Value state) {
        if (state != DeviceConnectionState::CONNECTED) {
            return;
        }
        if (const auto client = detector.lock()) {
            client->refresh();
        }
    });
}

// Two keys hold camera settings: "camera" goes to the camera client, "camera_device" to
// DeviceSettings. A record without "radar" gets settings for Model::UNKNOWN. Of the tokens only
// the refresh token is read; an access token reaches the connection after a successful login.
Device Device::fromJson(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    auto id = json::fromObject<QString>(object, QStringLiteral("id"));
    auto controllerId = json::fromObject<QString>(object, QStringLiteral("controller_id"));
    auto name = json::fromObject<QString>(object, QStringLiteral("name"));
    const bool enabled = json::fromObject<bool>(object, QStringLiteral("enabled"));
    auto refreshToken = json::fromObject<http::Token>(object, QStringLiteral("refresh_token"));
    const http::ConnectionSettings network = connectionFromJson(object, "network");
    const http::ConnectionSettings wsNetwork = connectionFromJson(object, "ws_network");
    const auto credentials = json::fromObject<http::Credentials>(object, QStringLiteral("credentials"));
    auto radar = json::fromObjectWithDefault<RadarSettings>(object, QStringLiteral("radar"),
                                                            RadarSettings(Model::UNKNOWN));
    auto camera = json::fromObject<CameraSettings>(object, QStringLiteral("camera"));
    const auto cameraDevice = json::fromObject<CameraSettings>(object, QStringLiteral("camera_device"));
    const auto general = json::fromObject<DeviceGeneralSettings>(object, QStringLiteral("general"));

    auto settings = std::make_unique<DeviceSettings>(cameraDevice, general, nullptr);
    // Connection and login get the name where a newly made device passes its id. They have to be
    // made before the name is moved into the record below.
    auto connection = std::make_unique<DeviceConnection>(network, wsNetwork, name, nullptr);
    auto authentication =
        std::make_unique<DeviceAuthentication>(network, credentials, std::move(refreshToken), name, nullptr);
    const http::ConnectionSettings actionEngineWs = connectionFromJson(object, "action_engine_ws");

    return Device(std::move(id), std::move(controllerId), std::move(name), enabled, std::move(settings),
                  std::move(radar), std::move(camera), std::move(connection), std::move(authentication),
                  actionEngineWs);
}

// Writes the keys that fromJson reads, so a key changed here must change there too. Network
// settings, refresh token and credentials are asked of the parts that hold them, so the result
// shows their present state and not what the record was built with.
QJsonValue Device::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), m_id);
    object.insert(QStringLiteral("controller_id"), m_controllerId);
    object.insert(QStringLiteral("name"), m_name);
    object.insert(QStringLiteral("enabled"), m_enabled);
    object.insert(QStringLiteral("network"), json::toJson(m_connection->networkSettings()));
    object.insert(QStringLiteral("ws_network"), json::toJson(m_connection->webSocketSettings()));
    object.insert(QStringLiteral("refresh_token"), json::toJson(m_authentication->tokens().refreshToken));
    object.insert(QStringLiteral("action_engine_ws"),
                  json::toJson(m_actionEngine->connection()->webSocketSettings()));
    object.insert(QStringLiteral("credentials"), json::toJson(m_authentication->credentials()));
    object.insert(QStringLiteral("radar"), json::toJson(m_radar->settings()));
    object.insert(QStringLiteral("camera"), json::toJson(m_camera->settings()));
    object.insert(QStringLiteral("camera_device"), json::toJson(m_settings->camera()));
    object.insert(QStringLiteral("general"), json::toJson(m_settings->general()));
    return object;
}

Device::ID Device::id() const
{
    return m_id;
}

QString Device::controllerId() const
{
    return m_controllerId;
}

QString Device::name() const
{
    return m_name;
}

// Changes the record alone; the name is not passed on to the connection or the login.
void Device::setName(const QString& name)
{
    m_name = name;
}

bool Device::enabled() const
{
    return m_enabled;
}

// Sets the flag alone: connection and login are neither started nor stopped here. A stored true
// takes effect when a record is next built from the JSON.
void Device::setEnabled(bool enabled)
{
    m_enabled = enabled;
}

DeviceSettings* Device::settings() const
{
    return m_settings.get();
}

DeviceConnection* Device::connection() const
{
    return m_connection.get();
}

http::HttpClient* Device::httpClient() const
{
    http::HttpClient* client = m_connection->httpClient();
    Ensures(client != nullptr);
    return client;
}

DeviceAuthentication* Device::authentication() const
{
    return m_authentication.get();
}

// The record keeps ownership, so the pointer is good only while the record holds the client. Code
// that may outlive the record, such as a delayed callback, takes weakRadar() instead.
ApiClientRadar* Device::radar()
{
    return m_radar.get();
}

const ApiClientRadar* Device::radar() const
{
    return m_radar.get();
}

ApiClientCamera* Device::camera()
{
    return m_camera.get();
}

const ApiClientCamera* Device::camera() const
{
    return m_camera.get();
}

qel::video::detector::client::VideoDetectorApiAdapter* Device::videoDetector() const
{
    return m_videoDetector.get();
}

tav::action::engine::ActionEngine* Device::actionEngine() const
{
    return m_actionEngine.get();
}

// A weak handle does not keep the client alive. Lock it for each use and check the result, because
// the record may have been destroyed or assigned over in the meantime.
std::weak_ptr<ApiClientRadar> Device::weakRadar() const
{
    return m_radar;
}

std::weak_ptr<ApiClientCamera> Device::weakCamera() const
{
    return m_camera;
}

std::weak_ptr<qel::video::detector::client::VideoDetectorApiAdapter> Device::weakVideoDetector() const
{
    return m_videoDetector;
}

std::weak_ptr<tav::action::engine::ActionEngine> Device::weakActionEngine() const
{
    return m_actionEngine;
}

} // namespace qelcore
