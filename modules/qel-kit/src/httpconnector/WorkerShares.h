#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace http {

// Which complete requests take a worker now, and which wait for one. One client address has at most
// perAddress requests in the workers; the addresses that have some there take at most workers - kept of them
// together, so that the kept ones are always free for an address with none busy: its request (a login, a
// get_version) finds a worker at once, however many requests a few addresses keep coming. A worker set free
// goes to a waiting address with none busy first, then to the waiting addresses by turns, each request of an
// address in its order of arrival. Used by one thread only.
template <class Item>
class WorkerShares
{
public:
    // Whether a waiting item still wants its worker; one that does not (its connection closed) is dropped
    // when its turn comes.
    using StillWaiting = std::function<bool(const Item&)>;

    explicit WorkerShares(StillWaiting stillWaiting = [](const Item&) { return true; })
        : m_stillWaiting(std::move(stillWaiting))
    {
    }

    // kept is held to half of the workers at most, so that the addresses with some busy keep the other half.
    void setBounds(std::size_t workers, std::size_t kept, std::size_t perAddress)
    {
        m_workers = std::max<std::size_t>(1, workers);
        m_kept = std::min(kept, m_workers / 2);
        m_perAddress = std::max<std::size_t>(1, perAddress);
    }

    // A complete request of the address: true when it takes a worker now (counted busy), else it waits.
    bool admit(const std::string& address, Item item)
    {
        Address& entry = m_addresses[address];
        dropGone(entry);
        if (entry.waiting.empty() && mayStart(entry))
        {
            ++entry.busy;
            ++m_busy;
            return true;
        }
        if (entry.waiting.empty())
        {
            m_turns.push_back(address);
        }
        entry.waiting.push_back(std::move(item));
        return false;
    }

    // A worker is done with a request of the address: the waiting requests that take workers now, each
    // counted busy.
    std::vector<Item> done(const std::string& address)
    {
        const auto found = m_addresses.find(address);
        if (found != m_addresses.end() && found->second.busy > 0)
        {
            --found->second.busy;
            --m_busy;
            forgetIfDone(found);
        }
        std::vector<Item> started;
        while (startNext(started))
        {
        }
        return started;
    }

    // Every request still waiting, taken out (at the stop).
    std::vector<Item> takeWaiting()
    {
        std::vector<Item> waiting;
        for (auto& [address, entry] : m_addresses)
        {
            for (Item& item : entry.waiting)
            {
                waiting.push_back(std::move(item));
            }
            entry.waiting.clear();
        }
        m_turns.clear();
        return waiting;
    }

    std::size_t busy() const { return m_busy; }
    std::size_t busy(const std::string& address) const
    {
        const auto found = m_addresses.find(address);
        return found == m_addresses.end() ? 0 : found->second.busy;
    }

private:
    struct Address
    {
        std::size_t busy = 0;
        std::deque<Item> waiting;
    };
    using Table = std::map<std::string, Address>;

    bool mayStart(const Address& entry) const
    {
        if (entry.busy >= m_perAddress)
        {
            return false;
        }
        return entry.busy == 0 ? m_busy < m_workers : m_busy + m_kept < m_workers;
    }

    void dropGone(Address& entry)
    {
        while (!entry.waiting.empty() && !m_stillWaiting(entry.waiting.front()))
        {
            entry.waiting.pop_front();
        }
    }

    void forgetIfDone(typename Table::iterator found)
    {
        if (found->second.busy == 0 && found->second.waiting.empty())
        {
            m_addresses.erase(found);
        }
    }

    // Starts one waiting request if a worker is there for it: of an address with none busy first, else of
    // the first address in turn that may have one more.
    bool startNext(std::vector<Item>& started)
    {
        auto chosen = m_turns.end();
        for (auto turn = m_turns.begin(); turn != m_turns.end();)
        {
            Address& entry = m_addresses[*turn];
            dropGone(entry);
            if (entry.waiting.empty())
            {
                forgetIfDone(m_addresses.find(*turn));
                turn = m_turns.erase(turn);
                continue;
            }
            if (mayStart(entry) && (chosen == m_turns.end() || entry.busy == 0))
            {
                chosen = turn;
                if (entry.busy == 0)
                {
                    break;
                }
            }
            ++turn;
        }
        if (chosen == m_turns.end())
        {
            return false;
        }
        const std::string address = *chosen;
        m_turns.erase(chosen);
        Address& entry = m_addresses[address];
        started.push_back(std::move(entry.waiting.front()));
        entry.waiting.pop_front();
        ++entry.busy;
        ++m_busy;
        if (!entry.waiting.empty())
        {
            // Behind the others that wait.
            m_turns.push_back(address);
        }
        return true;
    }

    StillWaiting m_stillWaiting;
    std::size_t m_workers = 1;
    std::size_t m_kept = 0;
    std::size_t m_perAddress = 1;
    std::size_t m_busy = 0;
    Table m_addresses;
    // Addresses with waiting requests, each once, in the order of their turns.
    std::deque<std::string> m_turns;
};

} // namespace http
