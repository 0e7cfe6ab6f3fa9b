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
