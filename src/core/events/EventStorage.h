#pragma once

#include "core/events/Event.h"
#include "core/events/InputIterator.h"

#include <cstddef>
#include <memory>

namespace vigrel {

// Where the manager keeps its events.
class EventStorage
{
public:
    virtual ~EventStorage() = default;

    // Stores one event; the result shares the stored copy.
    virtual std::shared_ptr<const Event> add(const Event& event) = 0;
    virtual std::size_t size() const = 0;
    virtual void clear() = 0;
    virtual InputIterator<Event> begin() const = 0;
    virtual InputIterator<Event> end() const = 0;
};

} // namespace vigrel
