/*
 * Holds just construction and destruction; storing the records is left to derived classes.
 */
#include "core/devices/DeviceManager.h"

namespace qelcore {

DeviceManager::DeviceManager(QObject* parent)
    : QObject(parent)
{
}

DeviceManager::~DeviceManager() = default;

} // namespace qelcore
