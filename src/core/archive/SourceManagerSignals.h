/*
 * Declares the signals for adding and removing sources. Arguments are a pointer for a new source
 * but an id for removal, and the constructor registers both types for queued delivery.
 */
#pragma once

#include "core/archive/Source.h"

#include <QObject>
#include <QString>

namespace qel::archive::core {

// What the source manager reports.
class SourceManagerSignals : public QObject
{
    Q_OBJECT

public:
    explicit SourceManagerSignals(QObject* parent = nullptr);

signals:
    // Carries the pointer, not a copy: a receiver on another thread may run after the manager has
    // destroyed the source.
    void sourceAdded(Source* source);
    void sourceAboutToRemove(Source::ID id);
    // An id stays valid in a queued call, when the source object itself may be gone.
    void sourceRemoved(Source::ID id);
    void sourceAddError(QString error);
};

} // namespace qel::archive::core

// Needed before Source* can be registered as a metatype. The macro must stand outside any
// namespace, hence the full name.
Q_DECLARE_METATYPE(qel::archive::core::Source*)
