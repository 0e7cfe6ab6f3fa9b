/*
 * Splits the control of one camera into narrow abstract interfaces and joins them, together with
 * ConnectionControl, in CameraControl. Commands and getters are virtual methods, while changes are
 * announced by separate signal holders that an interface hands out as a pointer. Because the
 * holders are the QObjects, the interfaces need no QObject base and can be combined by multiple
 * inheritance. A caller typically connects to a holder first, then sends commands and reads the
 * getters for the current values.
 */
#pragma once

#include "core/devices/ConnectionState.h"
#include "core/properties/NetworkAddress.h"
#include "core/radar/CameraSettings.h"
#include "core/radar/Radar.h"

#include "camera.control/CameraControl.h"

#include <QObject>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

namespace qelcore {

// Ids of the tracks a camera offers.
using TracksList = std::vector<int>;

// Signal holders: plain announcers, owned by the client whose changes they carry.

class CameraOrientationSignals : public QObject
{
    Q_OBJECT
signals:
    void controlModeChanged(cameracontrol::CameraControl::ControlMode mode);
    void orientationChanged(double azimuth, double elevation, double zoom);
    // ApiClientCamera fills this from a feed message of its own, camera/raw_orientation_data, so
    // it can come without an orientationChanged and the other way round.
    void rawOrientationChanged(double pan, double tilt, double zoomScale);
};

class CameraFiltersSignals : public QObject
{
    Q_OBJECT
signals:
    void radarFiltersChanged(cameracontrol::RadarFilters filters);
    void cameraParamsChanged(cameracontrol::CameraParams params);
    void groundFiltersChanged(cameracontrol::GroundFilters filters);
    void typesConfigChanged(cameracontrol::TypesConfig config);
    void testDataChanged(cameracontrol::TestData data);
};

class CameraTracksSignals : public QObject
{
    Q_OBJECT
signals:
    // The type is spelled with its namespace because moc records signal signatures as text, and a
    // string-based connect has to match that spelling.
    void tracksChanged(qelcore::TracksList tracks);
    void currentTrackChanged(int id);
};

// Announcers of a camera's list of streams and of one stream source.
class CameraStreamsSignals : public QObject
{
    Q_OBJECT
signals:
    void streamAdded();
    void streamAboutToRemove(int pos);
    void streamRemoved(int pos);
};

class CameraStreamSourceSignals : public QObject
{
    Q_OBJECT
signals:
    void nameChanged(QString name);
    void fullSizeUrlChanged(QString fullSizeUrl);
    void previewUrlChanged(QString previewUrl);
    void frameSizeChanged(QSize size);
};

class CameraGeneralControl
{
public:
    virtual ~CameraGeneralControl() = default;
    virtual CameraSettings settings() const = 0;
    virtual void setType(cameracontrol::CameraControl::Type type) = 0;
};

class CameraOrientationControl
{
public:
    virtual ~CameraOrientationControl() = default;
    virtual void setControlMode(cameracontrol::CameraControl::ControlMode mode) = 0;
    virtual cameracontrol::CameraControl::ControlMode controlMode() const = 0;
    virtual void setActiveTargetMode(bool active) = 0;
    virtual void absoluteMove(double pan, double tilt, double zoom) = 0;
    virtual void relativeMove(double panDiff, double tiltDiff, double zoomDiff) = 0;
    virtual void geoMove(double azimuth, double distance) = 0;
    virtual void moveUp(double speed) = 0;
    virtual void moveDown(double speed) = 0;
    virtual void moveLeft(double speed) = 0;
    virtual void moveRight(double speed) = 0;
    virtual void moveTo(double xSpeed, double ySpeed) = 0;
    virtual void continuousMove(double xSpeed, double ySpeed) = 0;
    virtual void stopMove() = 0;
    virtual void zoomIn(double speed) = 0;
    virtual void zoomOut(double speed) = 0;
    virtual void wiper() = 0;
    virtual void calibration() = 0;
    virtual void saveConfigs() = 0;
    // The implementing client owns the holder: do not delete it, and do not use the pointer after
    // the client is gone.
    virtual CameraOrientationSignals* orientationSignals() const = 0;
};

class CameraFocusControl
{
public:
    virtual ~CameraFocusControl() = default;
    // With no speed given, ApiClientCamera leaves the key out of its request: a move by 2.5 goes
    // out as {"distance": 2.5}, and with speed 1 as {"distance": 2.5, "speed": 1}.
    virtual void focusRelativeMove(double distance, std::optional<double> speed) = 0;
    virtual void focusReset() = 0;
};

class CameraFiltersControl
{
public:
    virtual ~CameraFiltersControl() = default;
    virtual void setRadarFilters(const cameracontrol::RadarFilters& filters) = 0;
    // Returned by value: changing the result does nothing until it is passed back to the setter.
    virtual cameracontrol::RadarFilters radarFilters() const = 0;
    virtual void saveFilters() = 0;
    virtual void setCameraParams(const cameracontrol::CameraParams& params) = 0;
    virtual cameracontrol::CameraParams cameraParams() const = 0;
    virtual void setGroundFilters(const cameracontrol::GroundFilters& filters) = 0;
    virtual cameracontrol::GroundFilters groundFilters() const = 0;
    virtual void setTypesConfig(const cameracontrol::TypesConfig& config) = 0;
    virtual cameracontrol::TypesConfig typesConfig() const = 0;
    virtual void setTestData(const cameracontrol::TestData& data) = 0;
    virtual cameracontrol::TestData testData() const = 0;
    virtual CameraFiltersSignals* filtersSignals() const = 0;
};

class CameraTracksControl
{
public:
    virtual ~CameraTracksControl() = default;
    virtual void setNextTrack() = 0;
    // In ApiClientCamera this is a request: currentTrack() keeps its old value until the service
    // reports another one.
    virtual void setCurrentTrack(int id) = 0;
    virtual void setForcingTrack(int id) = 0;
    virtual int currentTrack() const = 0;
    virtual TracksList tracks() const = 0;
    virtual CameraTracksSignals* tracksSignals() const = 0;
};

// Adds no methods of its own. A concrete class has to override the pure methods of all the bases,
// while code that needs one aspect can ask for just that base.
class CameraControl : public CameraGeneralControl,
                      public ConnectionControl,
                      public CameraOrientationControl,
                      public CameraFocusControl,
                      public CameraFiltersControl,
                      public CameraTracksControl
{
};

} // namespace qelcore
