#pragma once

#include "zef.net/StableLinkState.h"

namespace zef::net {

class StableLinkSignals;

// A link kept online by a StableLinkController; implementations forward these operations to it.
class StableLink
{
public:
    virtual ~StableLink() = default;

    // Start supervision; no effect while it is already on. Callable from any thread.
    virtual void switchToOnline() = 0;
    // End supervision; no effect while it is off or an orderly disconnect is still under way. Callable from any thread.
    virtual void switchToOffline() = 0;
    virtual StableLinkState linkState() const = 0;
    // Never null; lives as long as the link.
    virtual StableLinkSignals* linkSignals() const = 0;
};

} // namespace zef::net
