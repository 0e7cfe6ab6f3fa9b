#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace appkit::logger {

// Rate limit per key: a key passes at most one record per delay, the first one and then the
// first one at least the delay after the last one that passed. Safe to use from any thread.
class BurstControl
{
public:
    explicit BurstControl(std::chrono::nanoseconds delay);

    BurstControl(const BurstControl&) = delete;
    BurstControl& operator=(const BurstControl&) = delete;

    // True when a record of this key may pass now.
    bool verify(const std::string& key);
    // The same decision at a given moment.
    bool verify(const std::string& key, std::chrono::steady_clock::time_point now);

    std::chrono::nanoseconds delay() const;

private:
    bool verifyLocked(const std::string& key, std::chrono::steady_clock::time_point now);

    const std::chrono::nanoseconds delay_;
    std::mutex mutex_;
    std::map<std::string, std::chrono::steady_clock::time_point> lastPassed_;
};

// For records that outsiders can cause at will: per key (a kind of record and an address), the first few in
// a window pass, the rest are held back and counted, and the first record of the key after its window ends
// passes with the count of those held back. Safe to use from any thread; keys whose window ended with nothing
// held back are forgotten.
class RecordQuota
{
public:
    RecordQuota(std::size_t firstFew, std::chrono::nanoseconds window);

    RecordQuota(const RecordQuota&) = delete;
    RecordQuota& operator=(const RecordQuota&) = delete;

    struct Pass
    {
        bool passes = false;
        // Records of the key held back before this one, when it passes.
        std::size_t heldBack = 0;
    };

    Pass check(const std::string& key, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

private:
    struct Entry
    {
        std::chrono::steady_clock::time_point start{};
        std::size_t passed = 0;
        std::size_t heldBack = 0;
    };

    void forgetEndedLocked(std::chrono::steady_clock::time_point now);

    const std::size_t firstFew_;
    const std::chrono::nanoseconds window_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
    std::size_t checks_ = 0;
};

// The quota of the records of refused requests and connections: 5 of a kind and an address a minute.
RecordQuota& refusalQuota();

// The one limiter of the process, shared by every delay filter. The first call creates it with
// the given delay; later calls return it unchanged, whatever delay they pass.
BurstControl& burstControl(std::chrono::nanoseconds delayIfFirst);

// The limiter when some delay filter has already created it, otherwise null.
const BurstControl* existingBurstControl();

// Delay of a "delay_ms" or "delay_s" filter operand: a decimal whole number (leading white
// space and a sign accepted, text after the digits ignored) within the range of a 32-bit long.
// Throws std::invalid_argument or std::out_of_range ("stol").
std::chrono::nanoseconds delayFromOperand(const std::string& relation, const std::string& operand);

} // namespace appkit::logger
