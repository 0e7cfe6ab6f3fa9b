#pragma once

#include "core/properties/DeviceType.h"
#include "core/properties/Model.h"

namespace vigrel {

// Range limits of the radar models, in the unit of the work zone radii.
class RadarTraits
{
public:
    // An unsupported model or device type is logged and gives 500; a value without a
    // display text makes the log line's conversion throw exception::InvalidValue.
    static int maxRange(Model::Value model, DeviceType::Value deviceType);
    // An unsupported model is logged and gives 1.
    static int minRange(Model::Value model);
};

} // namespace vigrel
