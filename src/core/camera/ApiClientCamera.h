#pragma once

#include "core/camera/Camera.h"
#include "core/devices/DeviceConnection.h"
#include "core/devices/DeviceConnectionState.h"

#include <QJsonObject>
#include <QString>

#include <gsl/gsl>

#include <functional>
#include <memory>
#include <vector>

namespace http {
class Call;
class HttpClient;
class WebSocketClient;
} // namespace http

namespace qelcore {

// The client of one camera service over its device link: a mirror of the camera's mode, filters,
// parameters and tracks and of the service's link to the camera, and the camera's commands. Setters
// that keep a value change the mirror first and restore it when the service refuses. Every operation
// runs on the thread of the device link, which outlives the client.
class ApiClientCamera : public CameraControl
{
public:
    ApiClientCamera(gsl::not_null<const DeviceConnection*> connection, CameraSettings settings);
    // Removes the feed handlers; answers still under way find nothing to call.
    ~ApiClientCamera() override;

    ApiClientCamera(const ApiClientCamera&) = delete;
    ApiClientCamera& operator=(const ApiClientCamera&) = delete;

    CameraSettings settings() const override;
    // The service picks the camera type itself: accepted and ignored.
    void setType(cameracontrol::CameraControl::Type type) override;
    void setAddress(const NetworkAddress& address) override;
    NetworkAddress address() const override;
    void setConnected(bool connected) override;
    bool connected() const override;
    // Asks the service while the state is not known yet; answers with the stored state at once.
    ConnectionState::Value connectionState() const override;
    ConnectionSignals* connectionSignals() const override;
    void setControlMode(cameracontrol::CameraControl::ControlMode mode) override;
    cameracontrol::CameraControl::ControlMode controlMode() const override;
    void setActiveTargetMode(bool active) override;
    void absoluteMove(double pan, double tilt, double zoom) override;
    void relativeMove(double panDiff, double tiltDiff, double zoomDiff) override;
    void geoMove(double azimuth, double distance) override;
    void moveUp(double speed) override;
    void moveDown(double speed) override;
    void moveLeft(double speed) override;
    void moveRight(double speed) override;
    void moveTo(double xSpeed, double ySpeed) override;
    void continuousMove(double xSpeed, double ySpeed) override;
    void stopMove() override;
    void zoomIn(double speed) override;
    void zoomOut(double speed) override;
    void focusRelativeMove(double distance, std::optional<double> speed) override;
    void focusReset() override;
    void wiper() override;
    void calibration() override;
    void saveConfigs() override;
    CameraOrientationSignals* orientationSignals() const override;
    void setRadarFilters(const cameracontrol::RadarFilters& filters) override;
    cameracontrol::RadarFilters radarFilters() const override;
    void saveFilters() override;
    void setCameraParams(const cameracontrol::CameraParams& params) override;
    cameracontrol::CameraParams cameraParams() const override;
    void setGroundFilters(const cameracontrol::GroundFilters& filters) override;
    cameracontrol::GroundFilters groundFilters() const override;
    void setTypesConfig(const cameracontrol::TypesConfig& config) override;
    cameracontrol::TypesConfig typesConfig() const override;
    void setTestData(const cameracontrol::TestData& data) override;
    cameracontrol::TestData testData() const override;
    CameraFiltersSignals* filtersSignals() const override;
    void setNextTrack() override;
    void setCurrentTrack(int id) override;
    void setForcingTrack(int id) override;
    int currentTrack() const override;
    TracksList tracks() const override;
    CameraTracksSignals* tracksSignals() const override;

    http::HttpClient* httpClient() const;
    http::WebSocketClient* webSocketClient() const;

private:
    using Handler = std::function<void(const QJsonObject&)>;

    void setupConnectionControl();
    void setupOrientationControl();
    void setupFiltersControl();
    void setupTracksControl();
    void setupFieldsInit();
    void subscribe(const QString& type, Handler handler);
    void deviceLinkChanged(DeviceConnectionState::Value state);

    // Inbound messages and answers.
    template <class T, class Holder, class Signal>
    void updateValue(T& field, const QJsonObject& message, Holder* holder, Signal signal);
    template <class T, class Holder, class Signal>
    void readOnConnection(const QString& path, T& field, Holder* holder, Signal signal);
    void updateConnectionState(const QJsonObject& message) const;
    void notifyOrientation(const QJsonObject& message);
    void rawNotifyOrientation(const QJsonObject& message);
    void checkControlField(const QJsonObject& message);

    // Commands that keep their value in the mirror.
    template <class T, class Holder, class Signal>
    void setControlField(T& field, const T& value, Holder* holder, Signal signal, const QString& path,
                         const QString& key, const std::function<QJsonValue(const T&)>& body);

    // Requests: sent only while the device link is connected.
    void get(const QString& path, const std::function<void(QJsonObject)>& callback) const;
    void post(const QString& path, const QJsonObject& body) const;
    void post(const QString& path, const QJsonObject& body, const std::function<void(int)>& onError) const;
    void send(http::Call* call, const QString& path, std::function<void(QJsonObject)> onSuccess,
              std::function<void(int)> onError) const;

    CameraSettings m_settings;
    mutable bool m_connectionStateKnown = false;
    mutable ConnectionState::Value m_connectionState = ConnectionState::DISCONNECTED;
    cameracontrol::CameraControl::ControlMode m_controlMode{};
    cameracontrol::RadarFilters m_radarFilters{};
    cameracontrol::CameraParams m_cameraParams;
    cameracontrol::GroundFilters m_groundFilters{};
    cameracontrol::TypesConfig m_typesConfig{};
    cameracontrol::TestData m_testData{};
    int m_currentTrack = 0;
    TracksList m_tracks;
    std::unique_ptr<ConnectionSignals> m_connectionSignals;
    std::unique_ptr<CameraOrientationSignals> m_orientationSignals;
    std::unique_ptr<CameraFiltersSignals> m_filtersSignals;
    std::unique_ptr<CameraTracksSignals> m_tracksSignals;
    const DeviceConnection* m_connection;
    // The context of every request callback: gone with the client, so late answers reach nothing.
    std::unique_ptr<QObject> m_requestContext;
    std::vector<QString> m_subscriptions;
};

} // namespace qelcore
