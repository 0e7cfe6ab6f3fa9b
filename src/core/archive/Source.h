#pragma once

#include "core/archive/SourceSettings.h"
#include "core/archive/SourceSignals.h"
#include "core/archive/SourceStream.h"

#include <gsl/pointers>

#include <QString>

#include <string>

namespace qel::archive::core {

// One configured source: a device service with its camera streams.
class Source
{
public:
    // The source's id text; registered as "Source::ID" for queued signals.
    using ID = QString;

    virtual ~Source() = default;

    virtual ID id() const = 0;
    // UTF-8.
    virtual std::string name() const = 0;
    virtual QString deviceId() const = 0;
    virtual std::string host() const = 0;
    // Moves the HTTP and feed endpoints and every camera stream to the host, with that device login.
    virtual void changeHost(const QString& host, const QString& login, const QString& password) = 0;
    virtual SourceSettings settings() const = 0;
    // Number of camera streams.
    virtual int sourcesCount() const = 0;
    // index from 0 to sourcesCount() - 1.
    virtual SourceStream* stream(int index) const = 0;
    virtual gsl::not_null<SourceSignals*> sourceSignals() const = 0;
};

} // namespace qel::archive::core
