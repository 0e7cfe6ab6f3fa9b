#pragma once

#include "log/Logger.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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
// window is over, so that neither the texts nor the number of clients' addresses make the quota grow. Records of
// events (Origin::Event) are never counted so: a full quota lets go of the keys of client records for them, the
// oldest first, writing what those held back. Safe to use from any thread.
// A ceiling over all keys together may be set: past it records that passed their key's quota are held back as
// well, counted by kind (the summary's text) and summed up once a minute, one record per kind, so that many
// addresses at once cannot make the log grow faster than the ceiling either. Records of events that are not a
// client's doing (Origin::Event) are never held by the ceiling; they take its room all the same.
// While it holds counts, a thread of the quota's own looks once a second for those whose window or minute is over
// and writes them, so that they come out when no later record brings them (a flood that stopped); the thread
// starts at the first count held and ends with the quota, which writes what it still holds then.
class RecordQuota
{
public:
    // Keys held at once by default: some hundred bytes each.
    static constexpr std::size_t defaultMaxKeys = 16384;
    // Kinds counted by the ceiling at once; records of further kinds are counted together.
    static constexpr std::size_t maxCeilingKinds = 256;
    // How often the records held by the ceiling are summed up.
    static constexpr std::chrono::seconds sumUpInterval{60};
    // How often the quota's thread looks for counts to write while it holds any.
    static constexpr std::chrono::seconds lookInterval{1};

    // Who caused a record.
    enum class Origin
    {
        // A client, at will: held by the ceiling.
        Client,
        // Not a client's doing (the service's own failure, a user's slip): only its key's quota holds it.
        Event,
    };

    // What is written for a key whose window ended with records held back:
    // "<text> (N more from <address> not logged)" at the severity.
    struct Summary
    {
        Summary() = default;
        Summary(SeverityLevel severity, std::string text, std::string address, std::string kind = std::string())
            : severity(severity)
            , text(std::move(text))
            , address(std::move(address))
            , kind(std::move(kind))
        {
        }

        SeverityLevel severity = SeverityLevel::INFO;
        std::string text;
        std::string address;
        // The kind's fixed text when the records of one key may differ in text (each names its own reason): a
        // count names the text of the records it counts while they share it, else the kind. Empty: the text is
        // the kind.
        std::string kind;
        // Whether the ceiling's sum of the kind names the addresses whose records it held: the first
        // namedAddresses with their counts, then how many more.
        bool namesAddresses = false;
    };
    // Addresses a sum of the ceiling names at most.
    static constexpr std::size_t namedAddresses = 20;
    // Writes a summary record; by default into the log.
    using Writer = std::function<void(SeverityLevel severity, const std::string& text)>;

    RecordQuota(std::size_t firstFew, std::chrono::nanoseconds window, std::size_t maxKeys = defaultMaxKeys,
                Writer writer = Writer());

    ~RecordQuota();

    RecordQuota(const RecordQuota&) = delete;
    RecordQuota& operator=(const RecordQuota&) = delete;

    struct Pass
    {
        bool passes = false;
        // Records of the key held back before this one, when it passes.
        std::size_t heldBack = 0;
    };

    // Whether a record of the key passes; the summary is kept with the key, for its window's end. A record a
    // client caused.
    Pass check(const std::string& key, const Summary& summary,
               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // The same for a record of the given origin.
    Pass check(const std::string& key, const Summary& summary, Origin origin,
               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // Sets the ceiling over all keys: on average at most perSecond records a second, atOnce in a burst (the
    // summaries of the keys and of the ceiling included); 0 per second: none (the default).
    void setCeiling(std::size_t perSecond, std::size_t atOnce);
    // Writes the ceiling's sums once their minute is over; every check and the quota's thread do it as well.
    void sumUp(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // Writes every count held now, whatever its window or minute, and forgets the keys: for a server that stops,
    // whose counts would otherwise come after its end or never.
    void flush();

    // Keys held now: at most maxKeys.
    std::size_t keys() const;

private:
    // Keys (those of the entries) by the start of their windows, the oldest first.
    using Order = std::list<const std::string*>;
    struct Entry
    {
        std::chrono::steady_clock::time_point start{};
        std::size_t passed = 0;
        std::size_t heldBack = 0;
        Summary summary;
        // Of the record that started its window.
        Origin origin = Origin::Client;
        // The start of the ceiling's minute in which its address was counted among those a sum names.
        std::chrono::steady_clock::time_point countedInSum{};
        // Its place in the order of its origin.
        Order::iterator place{};
    };
    using Entries = std::map<std::string, Entry>;

    using Lines = std::vector<std::pair<SeverityLevel, std::string>>;

    // Drops the keys whose window is over (all: every key), but the given one (none: null); the summaries to write
    // go to the list.
    void dropEndedLocked(const std::string* kept, std::chrono::steady_clock::time_point now, Lines& summaries,
                         bool all = false);
    void dropEndedLocked(Order& order, const std::string* kept, std::chrono::steady_clock::time_point now,
                         Lines& summaries, bool all);
    Order& orderOf(Origin origin);
    // Lets go of the oldest key of client records, else of the oldest of all, writing what it held back: room
    // for an event's key in a full quota.
    void letGoOfOldestLocked(std::chrono::steady_clock::time_point now, Lines& summaries);
    // Forgets the key, its count written first.
    void endKeyLocked(Entries::iterator entry, std::chrono::steady_clock::time_point now, Lines& summaries);
    // Whether counts are held that are still to be written.
    bool holdsLocked() const;
    // Starts the quota's thread, or wakes it, when counts are held.
    void watchLocked();
    // The quota's thread: while counts are held, writes those that are due, once every lookInterval.
    void keepTime();
    // Whether the ceiling has room for one more record a client caused; takes it when it has.
    bool roomLocked(std::chrono::steady_clock::time_point now);
    // Takes the room of a record that is written whatever the ceiling says, down to a debt of one burst.
    void takeRoomLocked(std::chrono::steady_clock::time_point now);
    // Counts records held by the ceiling under their kind (the summary's kind, else its text), with the address
    // of the key's entry when the kind's sum names them (none: a record of no key).
    void holdLocked(const Summary& summary, std::size_t records, std::chrono::steady_clock::time_point now,
                    Entry* entry);
    // A line the quota writes itself for the summary: through the ceiling, else counted under its kind.
    void writeLocked(const Summary& summary, std::size_t records, std::string line,
                     std::chrono::steady_clock::time_point now, Lines& lines, Entry* entry);
    // The ceiling's sums, once their minute is over or at once (whenever).
    void sumUpLocked(std::chrono::steady_clock::time_point now, Lines& lines, bool whenever = false);

    const std::size_t firstFew_;
    const std::chrono::nanoseconds window_;
    const std::size_t maxKeys_;
    const Writer writer_;
    mutable std::mutex mutex_;
    Entries entries_;
    // Keys with records held back.
    std::size_t keysHolding_ = 0;
    // The keys of client records and those of events, apart: a full quota lets go of the former first.
    Order clientOrder_;
    Order eventOrder_;
    // Records of keys that found the quota full, since the start of their window.
    std::chrono::steady_clock::time_point othersStart_{};
    std::size_t othersHeldBack_ = 0;
    // The ceiling: room for records, refilled at perSecond, at most atOnce; below zero after events.
    double ceilingPerSecond_ = 0;
    double ceilingAtOnce_ = 0;
    double room_ = 0;
    std::chrono::steady_clock::time_point roomTaken_{};
    // What the ceiling held back since the start of its minute, by kind.
    struct Held
    {
        SeverityLevel severity = SeverityLevel::INFO;
        std::size_t records = 0;
        // What the sum names: the records' text while they share it, else the kind.
        std::string text;
        bool namesAddresses = false;
        std::vector<std::pair<std::string, std::size_t>> addresses;
        std::size_t furtherAddresses = 0;
    };
    std::map<std::string, Held> held_;
    std::size_t heldOfFurtherKinds_ = 0;
    std::chrono::steady_clock::time_point heldStart_{};
    // The quota's thread, and whether it waits for counts to be held.
    std::condition_variable wake_;
    bool stopped_ = false;
    bool idle_ = false;
    std::thread timer_;
};

// The records a client of one HTTP server causes at will (refused requests and connections, logins), per server
// by its port: 5 of a kind and an address a minute, and 15 a second over all of them (150 at once). Each server
// has its own, so that what one held back is written among its own records.
RecordQuota& refusalQuota(int serverPort);

// The ceiling of refusalQuota.
inline constexpr std::size_t serverRecordsPerSecond = 15;
inline constexpr std::size_t serverRecordsAtOnce = 150;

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
