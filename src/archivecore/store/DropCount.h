#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

namespace qel::archive::store {

// What a store dropped past its bounds and has not reported yet. A long outage then gives one ERROR a minute
// however much it drops, and the stop reports the rest at once. Not thread-safe: the store guards it with the
// lock of what it counts.
class DropCount
{
public:
    static constexpr std::chrono::seconds reportInterval{60};

    DropCount& operator+=(std::size_t count)
    {
        m_unreported += count;
        return *this;
    }

    // The count to report now, reset to 0; 0 when nothing was dropped or the last report is recent (unless forced).
    std::size_t takeDue(bool force)
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_unreported == 0 || (!force && m_lastReport && now - *m_lastReport < reportInterval))
        {
            return 0;
        }
        m_lastReport = now;
        return std::exchange(m_unreported, 0);
    }

private:
    std::size_t m_unreported = 0;
    std::optional<std::chrono::steady_clock::time_point> m_lastReport;
};

} // namespace qel::archive::store
