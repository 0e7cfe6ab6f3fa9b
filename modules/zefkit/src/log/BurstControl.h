#pragma once

#include "log/Logger.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// For records that outsiders can cause at will: per key (a kind of record and an address, never a client's own
// text), the first few in a window pass, the rest are held back and counted. The first record of the key after
// its window passes with the count of those held back; a key that does not come again by then is dropped when
// its window is over, and its count is written then, as its summary. No key outlives its window, and at most
// maxKeys are held at once: records of further keys are counted together and that count is written when their
// window is over, so that neither the texts nor the number of clients' addresses make the quota grow. Safe to use
// from any thread.
class RecordQuota
{
public:
    // Keys held at once by default: some hundred bytes each.
    static constexpr std::size_t defaultMaxKeys = 16384;

    // What is written for a key whose window ended with records held back:
    // "<text> (N more from <address> not logged)" at the severity.
    struct Summary
    {
        SeverityLevel severity = SeverityLevel::INFO;
        std::string text;
        std::string address;
    };
    // Writes a summary record; by default into the log.
    using Writer = std::function<void(SeverityLevel severity, const std::string& text)>;

    RecordQuota(std::size_t firstFew, std::chrono::nanoseconds window, std::size_t maxKeys = defaultMaxKeys,
                Writer writer = Writer());

    RecordQuota(const RecordQuota&) = delete;
    RecordQuota& operator=(const RecordQuota&) = delete;

    struct Pass
    {
        bool passes = false;
        // Records of the key held back before this one, when it passes.
        std::size_t heldBack = 0;
    };

    // Whether a record of the key passes; the summary is kept with the key, for its window's end.
    Pass check(const std::string& key, const Summary& summary,
               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // Keys held now: at most maxKeys.
    std::size_t keys() const;

private:
    struct Entry
    {
        std::chrono::steady_clock::time_point start{};
        std::size_t passed = 0;
        std::size_t heldBack = 0;
        Summary summary;
    };
    using Entries = std::map<std::string, Entry>;

    // Drops the keys whose window is over, but the given one; the summaries to write go to the list.
    void dropEndedLocked(const std::string& kept, std::chrono::steady_clock::time_point now,
                         std::vector<std::pair<SeverityLevel, std::string>>& summaries);

    const std::size_t firstFew_;
    const std::chrono::nanoseconds window_;
    const std::size_t maxKeys_;
    const Writer writer_;
    mutable std::mutex mutex_;
    Entries entries_;
    // The keys by the start of their windows; one whose window started again since is there twice.
    std::deque<std::pair<std::chrono::steady_clock::time_point, Entries::iterator>> starts_;
    // Records of keys that found the quota full, since the start of their window.
    std::chrono::steady_clock::time_point othersStart_{};
    std::size_t othersHeldBack_ = 0;
};

// The quota of the records of refused requests and connections of one server, by its port: 5 of a kind and an
// address a minute. Each server has its own, so that what one held back is written among its own records.
RecordQuota& refusalQuota(int serverPort);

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
