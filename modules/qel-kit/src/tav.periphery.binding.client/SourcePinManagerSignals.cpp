/*
 * Registers the signals' argument types with Qt's meta-type system each time a signals object is
 * built.
 */
#include "tav.periphery.binding.client/SourcePinManagerSignals.h"

namespace tav::periphery::binding::core {

SourcePinManagerSignals::SourcePinManagerSignals(QObject* parent)
    : QObject(parent)
{
    // The vector needs no Q_DECLARE_METATYPE, as Qt derives it from the declared element type.
    qRegisterMetaType<SourcePins>("tav::periphery::binding::core::SourcePins");
    qRegisterMetaType<SourcePin>("tav::periphery::binding::core::SourcePin");
    qRegisterMetaType<SourcePinIdentifier>("tav::periphery::binding::core::SourcePinIdentifier");
    qRegisterMetaType<SourcePinToUpdate>("tav::periphery::binding::core::SourcePinToUpdate");
}

} // namespace tav::periphery::binding::core
