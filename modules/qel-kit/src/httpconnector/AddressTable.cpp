/*
 * Counts the open connections of each client address and refuses those past the bound. admit and
 * release change the counts through setOpen, which also keeps a tally of how many addresses hold
 * each count, so mayTakeRoom can read the largest at once. Refusals are logged, with warnNow
 * limiting the warnings per address. The public methods take the mutex themselves, while the
 * private helpers rely on it being held.
 */
#include "httpconnector/AddressTable.h"

#include "httpconnector/RoomOrder.h"

#include "log/BurstControl.h"
#include "log/Logger.h"

namespace http {

namespace addresstable_impl {

// One warning a minute for each address that holds all its connections; the refusals between are DEBUG.
constexpr std::chrono::seconds warningInterval{60};
// Addresses whose last warning is remembered at most; past it the oldest is forgotten first (the quota's ceiling
// still bounds what they write).
constexpr std::size_t maxWarned = 16384;

} // namespace addresstable_impl

AddressTable::AddressTable(std::size_t maxPerAddress)
    : m_bound(maxPerAddress)
{
}

// A lower bound closes nothing: an address above it keeps its connections and is refused new ones
// until it falls below.
void AddressTable::setBound(std::size_t maxPerAddress)
{
    const std::lock_guard lock(m_mutex);
    m_bound = maxPerAddress;
}

void AddressTable::setServerPort(int port)
{
    const std::lock_guard lock(m_mutex);
    m_serverPort = port;
}

bool AddressTable::admit(const std::string& address)
{
    using appkit::logger::SeverityLevel;
    const std::lock_guard lock(m_mutex);
    const auto entry = m_entries.try_emplace(address).first;
    const std::size_t open = entry->second.open;
    if (open < m_bound)
    {
        setOpen(entry, open + 1);
        return true;
    }
    // Happens with a bound of 0: the entry just made must go again, since mayTakeRoom takes the
    // size of m_entries as the number of addresses holding connections.
    if (open == 0)
    {
        m_entries.erase(entry);
    }
    const std::string text =
        "Http server: " + address + " holds " + std::to_string(open) + " connections, further ones are closed";
    bool written = false;
    // warnNow notes the time before the quota is asked, so a warning the quota holds back still
    // uses up the address's minute.
    if (warnNow(address, Clock::now()))
    {
        // An address can open and close its connections at will: through the quota of the server's records.
        const char* const kind = "Http server: an address holds all its connections, further ones are closed";
        appkit::logger::RecordQuota& quota = appkit::logger::refusalQuota(m_serverPort);
        written = quota.check(std::string(kind) + " " + address, {SeverityLevel::WARNING, kind, address}).passes;
    }
    APPKIT_LOG(written ? SeverityLevel::WARNING : SeverityLevel::DEBUG) << text;
    return false;
}

// Warned at 0 s, an address is refused a warning at 30 s; at 60 s its old entry is dropped first
// and it is warned of anew.
bool AddressTable::warnNow(const std::string& address, Clock::time_point now)
{
    while (!m_warnedOrder.empty()
           && (now - m_warnedOrder.front().first >= addresstable_impl::warningInterval
               || m_warnedOrder.size() > addresstable_impl::maxWarned))
    {
        const auto found = m_warned.find(m_warnedOrder.front().second);
        // Warned again since: its later entry stays.
        if (found != m_warned.end() && found->second == m_warnedOrder.front().first)
        {
            m_warned.erase(found);
        }
        m_warnedOrder.pop_front();
    }
    // emplace leaves an existing time as it is, so `found` then shows the earlier warning.
    const auto [found, first] = m_warned.emplace(address, now);
    if (!first && now - found->second < addresstable_impl::warningInterval)
    {
        return false;
    }
    found->second = now;
    m_warnedOrder.emplace_back(now, address);
    return true;
}

void AddressTable::release(const std::string& address)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(address);
    if (found != m_entries.end() && found->second.open > 0)
    {
        setOpen(found, found->second.open - 1);
    }
}

// Going from 2 to 3 takes one address off m_holding[2] and adds one to m_holding[3]. With `open` 0
// the entry is erased, so the iterator must not be used afterwards.
void AddressTable::setOpen(std::map<std::string, Entry>::iterator entry, std::size_t open)
{
    if (entry->second.open > 0)
    {
        const auto holding = m_holding.find(entry->second.open);
        // Tallies of zero are removed, so that the last key of m_holding is the largest count
        // really held.
        if (--holding->second == 0)
        {
            m_holding.erase(holding);
        }
    }
    if (open > 0)
    {
        ++m_holding[open];
    }
    entry->second.open = open;
    if (open == 0)
    {
        m_entries.erase(entry);
    }
}

bool AddressTable::mayTakeRoom(const std::string& address, std::size_t places)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(address);
    if (found == m_entries.end() || found->second.open == 0)
    {
        return false;
    }
    // The count less one leaves out the connection just admitted, so admit must come first.
    // m_holding cannot be empty here, as this address holds at least one.
    return http::mayTakeRoom(found->second.open - 1, places, m_entries.size(), m_holding.rbegin()->first);
}

std::size_t AddressTable::holds(const std::string& address)
{
    const std::lock_guard lock(m_mutex);
    const auto found = m_entries.find(address);
    return found == m_entries.end() ? 0 : found->second.open;
}

} // namespace http
