#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace http {

// The connections each client address holds open, against a bound per address. Safe from any thread.
class AddressTable
{
public:
    explicit AddressTable(std::size_t maxPerAddress = 0);

    void setBound(std::size_t maxPerAddress);
    // The port of the server whose connections these are, for the quota of its records (refusalQuota).
    void setServerPort(int port);

    // Counts one more connection of the address, or says no when it holds its bound already: one WARNING a
    // minute per address, through the quota of the server's records, the others DEBUG. The last warning of an
    // address is remembered for its minute, whether or not the address still holds connections.
    bool admit(const std::string& address);
    void release(const std::string& address);
    // Whether a full total makes room for the connection of the address admitted just now (RoomOrder's rule): its
    // address held none before it, or less than its fair share of the places while another holds enough to give it
    // one.
    bool mayTakeRoom(const std::string& address, std::size_t places);
    // The connections the address holds.
    std::size_t holds(const std::string& address);

private:
    struct Entry
    {
        std::size_t open = 0;
    };
    using Clock = std::chrono::steady_clock;

    // Under m_mutex: whether the address's refusal is warned of now; forgets the warnings whose minute is over.
    bool warnNow(const std::string& address, Clock::time_point now);
    // Under m_mutex: the entry's count becomes `open`, kept in m_holding as well; an entry left with none goes.
    void setOpen(std::map<std::string, Entry>::iterator entry, std::size_t open);

    std::size_t m_bound;
    int m_serverPort = 0;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
    // The addresses holding each count of connections, for the most any holds.
    std::map<std::size_t, std::size_t> m_holding;
    // The addresses warned of within the last minute, with the time, and in the order they were warned of.
    std::map<std::string, Clock::time_point> m_warned;
    std::deque<std::pair<Clock::time_point, std::string>> m_warnedOrder;
};

} // namespace http
