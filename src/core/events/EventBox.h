#pragma once

#include "core/events/Event.h"

namespace vigrel {

// Posting side of the event facility. Never deleted through this interface.
class EventBox
{
public:
    virtual void post(const Event::Payload& payload, Event::Facility facility, Event::Priority priority) = 0;

protected:
    ~EventBox() = default;
};

} // namespace vigrel
