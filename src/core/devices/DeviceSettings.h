#pragma once

#include "core/devices/DeviceGeneralSettings.h"
#include "core/radar/CameraSettings.h"

#include <QObject>

namespace qelcore {

// The configuration that belongs to the device itself; every real change is announced, so that the
// registry can save.
class DeviceSettings : public QObject
{
    Q_OBJECT
public:
    DeviceSettings(const CameraSettings& camera, const DeviceGeneralSettings& general, QObject* parent);

    CameraSettings camera() const;
    DeviceGeneralSettings general() const;

    // An equal value changes nothing and emits nothing.
    void setCamera(const CameraSettings& camera);
    void setGeneral(const DeviceGeneralSettings& general);

signals:
    void cameraChanged(qelcore::CameraSettings camera);
    void generalSettingsChanged(qelcore::DeviceGeneralSettings general);

private:
    CameraSettings m_camera;
    DeviceGeneralSettings m_general;
};

} // namespace qelcore
