#pragma once

#include "tav.meta.core/ObjectData.h"

#include <QObject>

namespace tav::meta::core {

// Announces each new list of the platform's objects; owned by the object manager.
class ObjectManagerSignals : public QObject
{
    Q_OBJECT

public:
    // Registers ObjectsData as a meta-type, so that the signal may be queued.
    ObjectManagerSignals();

signals:
    void objectsUpdated(tav::meta::core::ObjectsData objectsData);
};

} // namespace tav::meta::core
