/*
 * Hides the concrete position of an iterator behind a small virtual interface. The outer template
 * forwards dereference, increment and comparison to the position object it holds; the vector
 * version below implements that object as a container pointer and an index. Bounds are not
 * checked, so an end position must not be dereferenced.
 */
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>

namespace vigrel {

// Forward iterator over a polymorphic position, so that a registry can hand out iterators without
// showing how it stores its elements. A copy clones the position, so copies advance independently.
template <class T>
class Iterator
{
public:
    class _inner
    {
    public:
        // Has to return an independent object, because increment() changes the position in place.
        virtual std::shared_ptr<_inner> clone() const = 0;
        virtual T& dereference() const = 0;
        virtual void increment() = 0;
        virtual bool equal(const _inner& other) const = 0;
        virtual ~_inner() = default;
    };

    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    // Without a position: it can be copied, assigned and compared, but not dereferenced or
    // incremented.
    Iterator() = default;

    explicit Iterator(std::shared_ptr<_inner> inner)
        : m_inner(std::move(inner))
    {
    }

    Iterator(const Iterator& other)
        : m_inner(other.m_inner ? other.m_inner->clone() : nullptr)
    {
    }

    Iterator(Iterator&&) noexcept = default;

    Iterator& operator=(const Iterator& other)
    {
        if (this != &other) {
            m_inner = other.m_inner ? other.m_inner->clone() : nullptr;
        }
        return *this;
    }

    Iterator& operator=(Iterator&&) noexcept = default;

    reference operator*() const { return m_inner->dereference(); }
    pointer operator->() const { return &m_inner->dereference(); }

    Iterator& operator++()
    {
        m_inner->increment();
        return *this;
    }

    Iterator operator++(int)
    {
        // The copy clones the position, so previous stays behind when this one moves on.
        Iterator previous(*this);
        m_inner->increment();
        return previous;
    }

    friend bool operator==(const Iterator& a, const Iterator& b)
    {
        // Two iterators without a position are equal, one with and one without are not; equal()
        // needs both.
        if (!a.m_inner || !b.m_inner) {
            return a.m_inner == b.m_inner;
        }
        return a.m_inner->equal(*b.m_inner);
    }

    friend bool operator!=(const Iterator& a, const Iterator& b) { return !(a == b); }

private:
    std::shared_ptr<_inner> m_inner;
};

// A position in a contiguous sequence; valid until the sequence is changed.
template <class Container>
class IteratorPrivateVector : public Iterator<typename Container::value_type>::_inner
{
public:
    using Inner = typename Iterator<typename Container::value_type>::_inner;

    // The container is kept by address and must outlive the position. An index equal to size() is
    // the end.
    IteratorPrivateVector(Container& container, typename Container::size_type position)
        : m_container(&container)
        , m_position(position)
    {
    }

    std::shared_ptr<Inner> clone() const override
    {
        return std::make_shared<IteratorPrivateVector>(*m_container, m_position);
    }

    typename Container::value_type& dereference() const override { return (*m_container)[m_position]; }

    void increment() override { ++m_position; }

    bool equal(const Inner& other) const override
    {
        // A position of another concrete type gives null here and counts as unequal, as does the
        // same index in another container.
        const auto* same = dynamic_cast<const IteratorPrivateVector*>(&other);
        return same != nullptr && same->m_container == m_container && same->m_position == m_position;
    }

private:
    Container* m_container;
    typename Container::size_type m_position;
};

} // namespace vigrel
