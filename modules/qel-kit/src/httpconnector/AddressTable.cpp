#include "httpconnector/AddressTable.h"

#include "log/Logger.h"

#include <algorithm>

namespace http {

namespace addresstable_impl {

// One warning a minute for each address that holds all its connections; the refusals between are DEBUG.
constexpr std::chrono::seconds warningInterval{60};

} // namespace addresstable_impl

AddressTable::AddressTable(std::size_t maxPerAddress)
    : m_bound(maxPerAddress)
{
}

void AddressTable::setBound(std::size_t maxPerAddress)
{
    const std::lock_guard lock(m_mutex);
    m_bound = maxPerAddress;
}

bool AddressTable::admit(const std::string& address)
{
    using appkit::logger::SeverityLevel;
    const std::lock_guard lock(m_mutex);
    Entry& entry = m_entries[address];
    if (entry.open < m_bound)
    {
        ++entry.open;
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool warn = entry.warned == std::chrono::steady_clock::time_point{}
                      || now - entry.warned >= addresstable_impl::warningInterval;
    if (warn)
    {
        entry.warned = now;
    }
    APPKIT_LOG(warn ? SeverityLevel::WARNING : SeverityLevel::DEBUG)
        << "Http server: " << address << " holds " << entry.open << " connections, further ones are closed";
    if (entry.open == 0)
    {
        m_entries.erase(address);
    }
    return false;
}

void AddressTable::release(const std::string& address)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(address);
    if (found != m_entries.end() && --found->second.open == 0)
    {
        m_entries.erase(found);
    }
}

bool AddressTable::belowShare(const std::string& address, std::size_t total)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(address);
    if (found == m_entries.end() || found->second.open == 0)
    {
        return false;
    }
    return found->second.open - 1 < total / m_entries.size();
}

std::vector<std::string> AddressTable::atOrAboveShare(std::size_t total)
{
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> addresses;
    if (m_entries.empty())
    {
        return addresses;
    }
    const std::size_t share = std::max<std::size_t>(1, total / m_entries.size());
    for (const auto& [name, entry] : m_entries)
    {
        if (entry.open >= share)
        {
            addresses.push_back(name);
        }
    }
    return addresses;
}

std::string AddressTable::heaviest()
{
    const std::lock_guard lock(m_mutex);
    const Entry* most = nullptr;
    const std::string* address = nullptr;
    for (const auto& [name, entry] : m_entries)
    {
        if (most == nullptr || entry.open > most->open)
        {
            most = &entry;
            address = &name;
        }
    }
    return address != nullptr ? *address : std::string();
}

} // namespace http
