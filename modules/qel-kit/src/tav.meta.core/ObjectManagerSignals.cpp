/*
 * Registers the object list with Qt's meta-type system on construction.
 */
#include "tav.meta.core/ObjectManagerSignals.h"

namespace tav::meta::core {

ObjectManagerSignals::ObjectManagerSignals()
    : QObject(nullptr)
{
    // The text repeats the signal's parameter type as declared, namespace included, since
    // string-based queued connections look the type up by that name.
    qRegisterMetaType<ObjectsData>("tav::meta::core::ObjectsData");
}

} // namespace tav::meta::core
