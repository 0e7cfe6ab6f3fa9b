/*
 * Lets code walk a storage without knowing its container. The iterator forwards dereference,
 * increment and comparison to a polymorphic position object that the storage supplies. Copying
 * clones that object, while moving hands it over and leaves the source iterator empty.
 */
#pragma once

#include <iterator>
#include <memory>

namespace vigrel {

// Position inside some storage; each storage supplies its own kind.
template <class T>
class IteratorPosition
{
public:
    virtual ~IteratorPosition() = default;

    // Must return a position that moves independently of this one; iterator copies rely on it.
    virtual std::unique_ptr<IteratorPosition> clone() const = 0;
    virtual const T& value() const = 0;
    virtual void advance() = 0;
    // The other position may be of a different kind, so implementations have to check its type.
    virtual bool equals(const IteratorPosition& other) const = 0;
};

// Copyable input iterator over a polymorphic position. A copy clones the
// position, so copies advance independently.
template <class T>
class InputIterator
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    explicit InputIterator(std::unique_ptr<IteratorPosition<T>> position)
        : m_position(std::move(position))
    {
    }

    InputIterator(const InputIterator& other)
        : m_position(other.m_position ? other.m_position->clone() : nullptr)
    {
    }

    InputIterator(InputIterator&&) noexcept = default;

    InputIterator& operator=(const InputIterator& other)
    {
        if (this != &other)
            m_position = other.m_position ? std::shared_ptr<IteratorPosition<T>>(other.m_position->clone()) : nullptr;
        return *this;
    }

    InputIterator& operator=(InputIterator&&) noexcept = default;

    // Needs a position: a moved-from iterator must not be dereferenced or advanced.
    reference operator*() const { return m_position->value(); }
    pointer operator->() const { return &m_position->value(); }

    InputIterator& operator++()
    {
        m_position->advance();
        return *this;
    }

    InputIterator operator++(int)
    {
        // Cloned first, since advancing changes the position object in place.
        InputIterator previous(*this);
        m_position->advance();
        return previous;
    }

    friend bool operator==(const InputIterator& a, const InputIterator& b)
    {
        // An empty iterator equals only another empty one; equals needs two real positions.
        if (!a.m_position || !b.m_position)
            return a.m_position == b.m_position;
        return a.m_position->equals(*b.m_position);
    }

    friend bool operator!=(const InputIterator& a, const InputIterator& b) { return !(a == b); }

private:
    std::shared_ptr<IteratorPosition<T>> m_position;
};

} // namespace vigrel
