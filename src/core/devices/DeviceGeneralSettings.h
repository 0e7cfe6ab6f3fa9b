#pragma once

#include "core/devices/DeviceState.h"

#include <QMetaType>
#include <QString>

namespace qelcore {

// Whether a device is switched on, with the id carried along.
struct DeviceGeneralSettings
{
    DeviceState::Value state = DeviceState::UNDEFINED;
    QString id;

    bool operator==(const DeviceGeneralSettings& other) const;
    bool operator!=(const DeviceGeneralSettings& other) const;
};

} // namespace qelcore

Q_DECLARE_METATYPE(qelcore::DeviceGeneralSettings)
