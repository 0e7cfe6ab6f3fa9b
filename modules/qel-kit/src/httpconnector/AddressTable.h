#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace http {

// The connections each client address holds open, against a bound per address. Safe from any thread.
class AddressTable
{
public:
    explicit AddressTable(std::size_t maxPerAddress = 0);

    void setBound(std::size_t maxPerAddress);

    // Counts one more connection of the address, or says no (one WARNING a minute per address, the others
    // DEBUG) when it holds its bound already.
    bool admit(const std::string& address);
    void release(const std::string& address);
    // Whether the address, counted with a connection admitted just now, held less than its fair share of the
    // total before it: the total divided by the addresses holding connections.
    bool belowShare(const std::string& address, std::size_t total);
    // The addresses holding at least their fair share of the total.
    std::vector<std::string> atOrAboveShare(std::size_t total);
    // The address holding the most connections; empty when none holds any.
    std::string heaviest();

private:
    struct Entry
    {
        std::size_t open = 0;
        std::chrono::steady_clock::time_point warned{};
    };

    std::size_t m_bound;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

} // namespace http
