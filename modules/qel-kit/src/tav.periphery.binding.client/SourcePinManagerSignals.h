#pragma once

#include "tav.periphery.binding.client/SourcePin.h"

#include <QObject>

namespace tav::periphery::binding::core {

// Every change of a source-pin manager's local list; "about to" signals come before the change is
// applied. Argument types are written in full: queued connections find them by these names.
class SourcePinManagerSignals : public QObject
{
    Q_OBJECT

public:
    // Registers the four argument types under their full names.
    explicit SourcePinManagerSignals(QObject* parent);

signals:
    void sourcePinsUpdated(tav::periphery::binding::core::SourcePins sourcePins);
    void sourcePinAdded(tav::periphery::binding::core::SourcePin sourcePin);
    void sourcePinAboutToRemove(tav::periphery::binding::core::SourcePinIdentifier sourcePinToDelete);
    void sourcePinRemoved(tav::periphery::binding::core::SourcePinIdentifier sourcePinToDelete);
    void sourcePinAboutToUpdate(tav::periphery::binding::core::SourcePinToUpdate sourcePinToUpdate);
    void sourcePinUpdated(tav::periphery::binding::core::SourcePinToUpdate sourcePinToUpdate);
};

} // namespace tav::periphery::binding::core
