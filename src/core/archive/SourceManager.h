#pragma once

#include "core/archive/Source.h"
#include "core/archive/SourceCredentials.h"
#include "core/archive/SourceManagerSignals.h"
#include "core/archive/SourceSettings.h"

#include <gsl/pointers>

#include <QFuture>
#include <QString>

#include <vector>

namespace qel::archive::core {

// The configured sources.
class SourceManager
{
public:
    struct SourceAddResult
    {
        // Null on failure. Owned by the manager, which may destroy it at any time on its own thread: a caller on
        // another thread reads the copy below.
        Source* source = nullptr;
        // Empty on success.
        QString error;
        // The new source's record as it was added.
        SourceSettings settings;
    };

    virtual ~SourceManager() = default;

    virtual QFuture<SourceAddResult> add(const QString& name, const QString& host, const SourceCredentials& credentials) = 0;
    virtual void remove(const QString& id) = 0;
    // Null when there is no such source.
    virtual Source* find(const QString& id) const = 0;
    // Every source, in no fixed order.
    virtual std::vector<gsl::not_null<Source*>> findAll() const = 0;
    virtual gsl::not_null<SourceManagerSignals*> sourceManagerSignals() const = 0;
};

} // namespace qel::archive::core
