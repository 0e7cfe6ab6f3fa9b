/*
 * Turns a freshly drawn 20-character random string into a QString id.
 */
#include "core/utils/DeviceId.h"

#include "qttypes/RandomString.h"

namespace qelcore {

QString generateDeviceId()
{
    constexpr unsigned int length = 20;
    return QString::fromStdString(utils::randomLatinString(length));
}

} // namespace qelcore
