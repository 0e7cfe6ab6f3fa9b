/*
 * Holds the camera and the general configuration of a device, each replaced through a setter that
 * compares first and announces only a difference.
 */
#include "core/devices/DeviceSettings.h"

namespace qelcore {

DeviceSettings::DeviceSettings(const CameraSettings& camera, const DeviceGeneralSettings& general, QObject* parent)
    : QObject(parent)
    , m_camera(camera)
    , m_general(general)
{
}

CameraSettings DeviceSettings::camera() const
{
    return m_camera;
}

DeviceGeneralSettings DeviceSettings::general() const
{
    return m_general;
}

void DeviceSettings::setCamera(const CameraSettings& camera)
{
    if (camera != m_camera) {
        // Stored before the signal, so a slot that calls camera() already reads the new value.
        m_camera = camera;
        emit cameraChanged(m_camera);
    }
}

void DeviceSettings::setGeneral(const DeviceGeneralSettings& general)
{
    if (general != m_general) {
        m_general = general;
        emit generalSettingsChanged(m_general);
    }
}

} // namespace qelcore
