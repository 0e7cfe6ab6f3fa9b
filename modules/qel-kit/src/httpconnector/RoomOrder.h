#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace http {

// Which connection a full server closes so that a newcomer gets in: the one rule of the HTTP server and the push
// server.
//
// When every place is taken, a connection from an address that holds none gets one, whatever the number of
// addresses; one from an address that holds some gets one while that address holds less than its fair share (the
// places divided by the addresses holding them), from an address holding at least two more, so that two addresses
// never take a place back and forth. The place is taken over all addresses: from a connection without a valid token
// before one with a token; among each, an idle one first, the longest idle first (no complete request, an answer
// of which the client takes nothing, a pending handshake, a push client that answers no ping); then one that reads
// (an answer the client takes, a push listener that reads its frames and answers its pings), of the address that
// holds the most readers, the one with the most left unread first; last a complete request waiting for the server.

// Where a connection stands in that order.
struct RoomPlace
{
    enum class Kind
    {
        Idle,
        Reading,
        Waiting,
    };

    // The connection carries a valid token.
    bool vouched = false;
    Kind kind = Kind::Idle;
    // Of its answer, not taken by the client yet (Reading).
    std::uint64_t unread = 0;
    // Idle since (Idle), waiting since (Waiting), reading since (Reading).
    std::chrono::steady_clock::time_point since{};
    // Tells connections apart: unique among those placed.
    std::uint64_t id = 0;

    bool operator<(const RoomPlace& other) const
    {
        if (vouched != other.vouched)
        {
            return !vouched;
        }
        if (kind != other.kind)
        {
            return kind < other.kind;
        }
        if (kind == Kind::Reading && unread != other.unread)
        {
            return unread > other.unread;
        }
        if (since != other.since)
        {
            return since < other.since;
        }
        return id < other.id;
    }
};

// Whether an address holding `victimHolds` gives a place to a newcomer of an address holding `holds`.
inline bool mayGiveRoom(std::size_t victimHolds, std::size_t holds)
{
    return holds == 0 ? victimHolds >= 1 : victimHolds >= holds + 2;
}

// Whether a full server makes room for a connection of an address that holds `holds` others, while `addresses`
// addresses (that one among them) hold the `places`, the most of them `mostHeld` (unknown: the search for the
// connection to close tells): one holding some only below its fair share, and while an address holds enough to
// give it a place.
inline bool mayTakeRoom(std::size_t holds, std::size_t places, std::size_t addresses,
                        std::size_t mostHeld = std::numeric_limits<std::size_t>::max())
{
    return holds == 0 || (holds * addresses < places && mayGiveRoom(mostHeld, holds));
}

// The connections a server may close to make room, in that order. Used by one thread only; a connection is placed
// under one place at a time, which its owner keeps to take it out again.
template <class Handle>
class RoomOrder
{
public:
    // The connections an address holds now.
    using HoldsOf = std::function<std::size_t(const std::string& address)>;

    void add(const RoomPlace& place, const std::string& address, Handle handle)
    {
        Group& group = m_groups[place.vouched ? 1 : 0];
        if (place.kind != RoomPlace::Kind::Reading)
        {
            group.others.emplace(place, std::make_pair(address, std::move(handle)));
            return;
        }
        auto& readers = group.readersOf[address];
        forgetFront(group, address, readers);
        readers.emplace(place, std::move(handle));
        group.fronts.insert({readers.size(), readers.begin()->first, address});
    }

    void remove(const RoomPlace& place, const std::string& address)
    {
        Group& group = m_groups[place.vouched ? 1 : 0];
        if (place.kind != RoomPlace::Kind::Reading)
        {
            group.others.erase(place);
            return;
        }
        const auto found = group.readersOf.find(address);
        if (found == group.readersOf.end() || found->second.count(place) == 0)
        {
            return;
        }
        forgetFront(group, address, found->second);
        found->second.erase(place);
        if (found->second.empty())
        {
            group.readersOf.erase(found);
        }
        else
        {
            group.fronts.insert({found->second.size(), found->second.begin()->first, address});
        }
    }

    void clear()
    {
        for (Group& group : m_groups)
        {
            group = Group();
        }
    }

    // The connection to close for a newcomer of the address, which holds `holds` others; none when no address may
    // give it a place.
    std::optional<Handle> victimFor(const std::string& address, std::size_t holds, const HoldsOf& holdsOf) const
    {
        const auto gives = [&](const std::string& other) {
            // A newcomer of an address holding none may take any other's place: no need to count.
            return other != address && (holds == 0 || mayGiveRoom(holdsOf(other), holds));
        };
        for (const Group& group : m_groups)
        {
            auto other = group.others.begin();
            for (; other != group.others.end() && other->first.kind == RoomPlace::Kind::Idle; ++other)
            {
                if (gives(other->second.first))
                {
                    return other->second.second;
                }
            }
            for (const Front& front : group.fronts)
            {
                if (gives(front.address))
                {
                    return group.readersOf.at(front.address).begin()->second;
                }
            }
            for (; other != group.others.end(); ++other)
            {
                if (gives(other->second.first))
                {
                    return other->second.second;
                }
            }
        }
        return std::nullopt;
    }

private:
    // The first reader of an address, and how many it holds.
    struct Front
    {
        std::size_t readers = 0;
        RoomPlace place;
        std::string address;

        // The address holding the most readers first, then by the place of its first.
        bool operator<(const Front& other) const
        {
            if (readers != other.readers)
            {
                return readers > other.readers;
            }
            return place < other.place;
        }
    };
    struct Group
    {
        // The idle connections and those waiting for the server, by their place.
        std::map<RoomPlace, std::pair<std::string, Handle>> others;
        // The readers by address, and the addresses by their front.
        std::map<std::string, std::map<RoomPlace, Handle>> readersOf;
        std::set<Front> fronts;
    };

    static void forgetFront(Group& group, const std::string& address, const std::map<RoomPlace, Handle>& readers)
    {
        if (!readers.empty())
        {
            group.fronts.erase({readers.size(), readers.begin()->first, address});
        }
    }

    // Without a token, and with one.
    Group m_groups[2];
};

} // namespace http
