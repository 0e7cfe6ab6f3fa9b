#pragma once

#include "core/properties/Model.h"
#include "core/radar/CameraSettings.h"
#include "core/radar/RadarSettings.h"

#include "httpconnector/ConnectionSettings.h"
#include "httpconnector/Credentials.h"

#include <QJsonValue>
#include <QString>

#include <memory>

namespace http {
class HttpClient;
} // namespace http

namespace qel::video::detector::client {
class VideoDetectorApiAdapter;
} // namespace qel::video::detector::client

namespace tav::action::engine {
class ActionEngine;
} // namespace tav::action::engine

namespace qelcore {

class ApiClientCamera;
class ApiClientRadar;
class DeviceAuthentication;
class DeviceConnection;
class DeviceSettings;

// The device login of every new record, and the login name of every action engine's entry. The owner
// sets it before building records; there is none until then. Thread-safe.
http::Credentials defaultCredentials();
void setDefaultCredentials(const http::Credentials& credentials);

// Everything held for one device service: its identity, its settings, the supervised link with its
// login, the radar, camera and video-detector clients over the link and the action engine. The record
// and its parts belong to the thread that builds it, which runs an event loop. Movable, not copyable:
// the parts stay where they are, so their connections survive a move.
class Device
{
public:
    using ID = QString;

    // A new record: default settings, neither the link nor the login is started.
    Device(QString id, QString controllerId, QString name, Model::Value model, const http::ConnectionSettings& network,
           const http::ConnectionSettings& wsNetwork, const http::ConnectionSettings& actionEngineWs);
    // A record from ready parts; an enabled one connects and logs in at once.
    Device(QString id, QString controllerId, QString name, bool enabled, std::unique_ptr<DeviceSettings> settings,
           RadarSettings radar, CameraSettings camera, std::unique_ptr<DeviceConnection> connection,
           std::unique_ptr<DeviceAuthentication> authentication, http::ConnectionSettings actionEngineWs);
    // The clients and the engine go first: they refer to the link.
    ~Device();

    Device(Device&& other) noexcept;
    Device& operator=(Device&& other) noexcept;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // A JSON object of the record's 13 members; nothing is built when a member cannot be read.
    static Device fromJson(const QJsonValue& value);
    // The parts as they are now; the password is never written.
    QJsonValue toJson() const;

    ID id() const;
    QString controllerId() const;
    QString name() const;
    void setName(const QString& name);
    bool enabled() const;
    // Only the flag: the link and the login are neither started nor stopped.
    void setEnabled(bool enabled);

    DeviceSettings* settings() const;
    DeviceConnection* connection() const;
    http::HttpClient* httpClient() const;
    DeviceAuthentication* authentication() const;
    ApiClientRadar* radar();
    const ApiClientRadar* radar() const;
    ApiClientCamera* camera();
    const ApiClientCamera* camera() const;
    qel::video::detector::client::VideoDetectorApiAdapter* videoDetector() const;
    tav::action::engine::ActionEngine* actionEngine() const;

    // The radar, camera and detector clients refer to the link: not to be used after the record is gone.
    std::weak_ptr<ApiClientRadar> weakRadar() const;
    std::weak_ptr<ApiClientCamera> weakCamera() const;
    std::weak_ptr<qel::video::detector::client::VideoDetectorApiAdapter> weakVideoDetector() const;
    std::weak_ptr<tav::action::engine::ActionEngine> weakActionEngine() const;

    void swap(Device& other) noexcept;

private:
    void buildClients(RadarSettings radar, CameraSettings camera, const http::ConnectionSettings& actionEngineWs);
    void init();

    ID m_id;
    QString m_controllerId;
    QString m_name;
    bool m_enabled = false;
    std::unique_ptr<DeviceSettings> m_settings;
    std::unique_ptr<DeviceConnection> m_connection;
    std::unique_ptr<DeviceAuthentication> m_authentication;
    std::shared_ptr<ApiClientRadar> m_radar;
    std::shared_ptr<ApiClientCamera> m_camera;
    std::shared_ptr<qel::video::detector::client::VideoDetectorApiAdapter> m_videoDetector;
    std::shared_ptr<tav::action::engine::ActionEngine> m_actionEngine;
};

} // namespace qelcore
