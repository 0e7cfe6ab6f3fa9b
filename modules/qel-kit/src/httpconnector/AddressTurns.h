#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace http {

// Items that wait, let out by turns of their client addresses: the address whose turn it is gives its first item,
// then goes behind the others that wait, so that one address's many items never keep another's waiting. An
// address's items go in their order of arrival. Used by one thread only.
template <class Item>
class AddressTurns
{
public:
    // Whether a waiting item still waits; one that does not is dropped when it comes to the front.
    using StillWaiting = std::function<bool(const Item&)>;

    explicit AddressTurns(StillWaiting stillWaiting)
        : m_stillWaiting(std::move(stillWaiting))
    {
    }

    void push(const std::string& address, Item item)
    {
        std::deque<Item>& items = m_waiting[address];
        if (items.empty())
        {
            m_turns.push_back(address);
        }
        items.push_back(std::move(item));
        ++m_count;
    }

    // The first item of the address whose turn it is; null when none waits.
    const Item* front()
    {
        while (!m_turns.empty())
        {
            const auto found = m_waiting.find(m_turns.front());
            std::deque<Item>& items = found->second;
            while (!items.empty() && !m_stillWaiting(items.front()))
            {
                items.pop_front();
                --m_count;
            }
            if (!items.empty())
            {
                return &items.front();
            }
            m_waiting.erase(found);
            m_turns.pop_front();
        }
        return nullptr;
    }

    // Takes the front item out; its address goes behind the others.
    Item takeFront()
    {
        const std::string address = m_turns.front();
        m_turns.pop_front();
        const auto found = m_waiting.find(address);
        Item item = std::move(found->second.front());
        found->second.pop_front();
        --m_count;
        if (found->second.empty())
        {
            m_waiting.erase(found);
        }
        else
        {
            m_turns.push_back(address);
        }
        return item;
    }

    // Takes out every waiting item for which `take` holds, in any order.
    std::vector<Item> takeWhere(const std::function<bool(const Item&)>& take)
    {
        std::vector<Item> taken;
        for (auto waiting = m_waiting.begin(); waiting != m_waiting.end();)
        {
            std::deque<Item>& items = waiting->second;
            for (auto item = items.begin(); item != items.end();)
            {
                if (take(*item))
                {
                    taken.push_back(std::move(*item));
                    item = items.erase(item);
                    --m_count;
                }
                else
                {
                    ++item;
                }
            }
            waiting = items.empty() ? m_waiting.erase(waiting) : std::next(waiting);
        }
        // An address left without items leaves its turns.
        std::deque<std::string> turns;
        for (std::string& address : m_turns)
        {
            if (m_waiting.count(address) != 0)
            {
                turns.push_back(std::move(address));
            }
        }
        m_turns.swap(turns);
        return taken;
    }

    // Items waiting, those that no longer wait among them until they come to the front.
    std::size_t size() const
    {
        return m_count;
    }

    void clear()
    {
        m_waiting.clear();
        m_turns.clear();
        m_count = 0;
    }

private:
    StillWaiting m_stillWaiting;
    std::map<std::string, std::deque<Item>> m_waiting;
    // Addresses with items, each once, in the order of their turns.
    std::deque<std::string> m_turns;
    std::size_t m_count = 0;
};

} // namespace http
