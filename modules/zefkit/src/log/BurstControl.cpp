#include "log/BurstControl.h"

#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace appkit::logger {

BurstControl::BurstControl(std::chrono::nanoseconds delay)
    : delay_(delay)
{
}

bool BurstControl::verify(const std::string& key)
{
    // The time is taken under the lock so that each key sees its moments in order.
    std::lock_guard<std::mutex> lock(mutex_);
    return verifyLocked(key, std::chrono::steady_clock::now());
}

bool BurstControl::verify(const std::string& key, std::chrono::steady_clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return verifyLocked(key, now);
}

bool BurstControl::verifyLocked(const std::string& key, std::chrono::steady_clock::time_point now)
{
    const auto [entry, inserted] = lastPassed_.emplace(key, now);
    if (inserted)
        return true;
    // A dropped record leaves the window where it is.
    if (now - entry->second < delay_)
        return false;
    entry->second = now;
    return true;
}

std::chrono::nanoseconds BurstControl::delay() const
{
    return delay_;
}

RecordQuota::RecordQuota(std::size_t firstFew, std::chrono::nanoseconds window)
    : firstFew_(firstFew)
    , window_(window)
{
}

RecordQuota::Pass RecordQuota::check(const std::string& key, std::chrono::steady_clock::time_point now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (++checks_ % 4096 == 0)
        forgetEndedLocked(now);
    const auto [found, inserted] = entries_.try_emplace(key);
    Entry& entry = found->second;
    if (inserted || now - entry.start >= window_)
    {
        const std::size_t heldBack = entry.heldBack;
        entry = Entry{now, 1, 0};
        return {true, heldBack};
    }
    if (entry.passed < firstFew_)
    {
        ++entry.passed;
        return {true, 0};
    }
    ++entry.heldBack;
    return {false, 0};
}

void RecordQuota::forgetEndedLocked(std::chrono::steady_clock::time_point now)
{
    for (auto entry = entries_.begin(); entry != entries_.end();)
    {
        if (entry->second.heldBack == 0 && now - entry->second.start >= window_)
            entry = entries_.erase(entry);
        else
            ++entry;
    }
}

RecordQuota& refusalQuota()
{
    // Never destroyed: records may still be written while static objects are torn down.
    static RecordQuota* const quota = new RecordQuota(5, std::chrono::minutes(1));
    return *quota;
}

namespace {

std::once_flag burstControlOnce;
std::atomic<BurstControl*> burstControlInstance{nullptr};

} // namespace

BurstControl& burstControl(std::chrono::nanoseconds delayIfFirst)
{
    // Never destroyed: records may still be filtered while static objects are torn down.
    std::call_once(burstControlOnce, [delayIfFirst] { burstControlInstance.store(new BurstControl(delayIfFirst)); });
    return *burstControlInstance.load();
}

const BurstControl* existingBurstControl()
{
    return burstControlInstance.load();
}

std::chrono::nanoseconds delayFromOperand(const std::string& relation, const std::string& operand)
{
    const long number = std::stol(operand, nullptr, 10);
    // Kept to 32 bits on every platform, so that the delay in nanoseconds cannot overflow.
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        throw std::out_of_range("stol");
    const std::int64_t unit = relation == "delay_s" ? 1'000'000'000 : 1'000'000;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(number) * unit);
}

} // namespace appkit::logger
