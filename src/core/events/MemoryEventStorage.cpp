/*
 * Backs the storage with a vector of shared pointers to constant events. The begin and end methods
 * wrap vector iterators in VectorPosition, so walking between them reads events in the order they
 * were added. These positions follow the vector's rules: add may invalidate them by reallocating,
 * and clear does so too.
 */
#include "core/events/MemoryEventStorage.h"

namespace vigrel {

namespace {

using Events = std::vector<std::shared_ptr<const Event>>;

class VectorPosition : public IteratorPosition<Event>
{
public:
    explicit VectorPosition(Events::const_iterator it)
        : m_it(it)
    {
    }

    std::unique_ptr<IteratorPosition<Event>> clone() const override { return std::make_unique<VectorPosition>(m_it); }
    const Event& value() const override { return **m_it; }
    void advance() override { ++m_it; }

    bool equals(const IteratorPosition<Event>& other) const override
    {
        // A position of another kind compares unequal instead of failing.
        const auto* position = dynamic_cast<const VectorPosition*>(&other);
        return position != nullptr && position->m_it == m_it;
    }

private:
    Events::const_iterator m_it;
};

} // namespace

std::shared_ptr<const Event> MemoryEventStorage::add(const Event& event)
{
    // Copies the event, so later changes by the caller do not reach it.
    auto stored = std::make_shared<const Event>(event);
    m_events.push_back(stored);
    return stored;
}

std::size_t MemoryEventStorage::size() const
{
    return m_events.size();
}

void MemoryEventStorage::clear()
{
    m_events.clear();
}

InputIterator<Event> MemoryEventStorage::begin() const
{
    return InputIterator<Event>(std::make_unique<VectorPosition>(m_events.cbegin()));
}

InputIterator<Event> MemoryEventStorage::end() const
{
    return InputIterator<Event>(std::make_unique<VectorPosition>(m_events.cend()));
}

} // namespace vigrel
