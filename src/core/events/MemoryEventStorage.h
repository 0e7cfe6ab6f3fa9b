/*
 * Declares the vector-backed storage; events are held through shared pointers, so one returned by
 * add stays usable after clear drops the storage's own reference.
 */
#pragma once

#include "core/events/EventStorage.h"

#include <vector>

namespace vigrel {

// Keeps events in memory in posting order.
class MemoryEventStorage : public EventStorage
{
public:
    std::shared_ptr<const Event> add(const Event& event) override;
    std::size_t size() const override;
    void clear() override;
    InputIterator<Event> begin() const override;
    InputIterator<Event> end() const override;

private:
    std::vector<std::shared_ptr<const Event>> m_events;
};

} // namespace vigrel
