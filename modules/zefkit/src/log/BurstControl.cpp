/*
 * Limits how many log records get through, in two ways. BurstControl lets a key pass once per
 * delay and drops the rest silently. RecordQuota lets the first few records of a key pass in each
 * window, counts the others and writes the counts later as summary lines; above a ceiling of
 * records a second it sums up by kind. Its decisions are made under one mutex, while lines are
 * gathered in a local list and given to the writer after the lock is released. A background thread
 * writes counts that fall due when no further record comes.
 */
#include "log/BurstControl.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>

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

// emplace leaves an existing entry untouched, so one lookup both detects a new key and finds the
// old moment. With a delay of 1 s, a key that passes at 0 s is dropped at 0.4 s and 0.9 s and
// passes again at 1.0 s.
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

// maxKeys is raised to at least 1; with 0, each record would be counted with the others and none
// would pass. An empty writer is replaced by one that logs directly.
RecordQuota::RecordQuota(std::size_t firstFew, std::chrono::nanoseconds window, std::size_t maxKeys, Writer writer)
    : firstFew_(firstFew)
    , window_(window)
    , maxKeys_(std::max<std::size_t>(1, maxKeys))
    , writer_(writer ? std::move(writer) : Writer([](SeverityLevel severity, const std::string& text) {
        APPKIT_LOG(severity) << text;
    }))
{
}

// stopped_ is set under the lock so that the timer thread cannot miss it between testing it and
// going to sleep. The thread is joined before flush, so it no longer writes beside the final
// counts.
RecordQuota::~RecordQuota()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    wake_.notify_one();
    if (timer_.joinable())
        timer_.join();
    flush();
}

RecordQuota::Pass RecordQuota::check(const std::string& key, const Summary& summary,
                                     std::chrono::steady_clock::time_point now)
{
    return check(key, summary, Origin::Client, now);
}

// Closes ended windows first, which frees places, then decides by the key's state; a record that
// passes must also find room under the ceiling. With firstFew 5, records 1 to 5 of a window pass
// and 6 and 7 are held back. The first one after the window passes with heldBack 2, unless the
// timer has already written that count.
RecordQuota::Pass RecordQuota::check(const std::string& key, const Summary& summary, Origin origin,
                                     std::chrono::steady_clock::time_point now)
{
    Lines summaries;
    Pass pass;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropEndedLocked(&key, now, summaries);
        auto found = entries_.find(key);
        if (found == entries_.end() && entries_.size() >= maxKeys_ && origin == Origin::Event)
        {
            // An event is never counted with the others: a client record's key makes room for it.
            letGoOfOldestLocked(now, summaries);
        }
        if (found == entries_.end() && entries_.size() >= maxKeys_)
        {
            // Full: counted with the others, whatever their key.
            if (othersHeldBack_ == 0)
                othersStart_ = now;
            ++othersHeldBack_;
        }
        else if (found == entries_.end())
        {
            Entry entry;
            entry.start = now;
            entry.passed = 1;
            entry.summary = summary;
            entry.origin = origin;
            found = entries_.emplace(key, std::move(entry)).first;
            // The order list points at the key stored in the map, and the entry remembers its
            // place in the list, so it can be moved or removed without a search.
            found->second.place = orderOf(origin).insert(orderOf(origin).end(), &found->first);
            pass = {true, 0};
        }
        else if (now - found->second.start >= window_)
        {
            // Its window is over and it came again: it passes with the count, and a new window starts.
            Entry& entry = found->second;
            pass = {true, entry.heldBack};
            // keysHolding_ is the number of entries whose heldBack is above zero, so it must
            // change whenever an entry enters or leaves that state.
            if (entry.heldBack > 0)
                --keysHolding_;
            entry.start = now;
            entry.passed = 1;
            entry.heldBack = 0;
            entry.summary = summary;
            // Last in the order of its origin now.
            orderOf(origin).splice(orderOf(origin).end(), orderOf(entry.origin), entry.place);
            // Set after the splice, which needs the old origin to find the list the entry comes
            // from.
            entry.origin = origin;
        }
        else if (found->second.passed < firstFew_)
        {
            ++found->second.passed;
            pass = {true, 0};
        }
        else
        {
            // The count names the text of the records it counts while they share one.
            Summary& counted = found->second.summary;
            if (found->second.heldBack++ == 0)
            {
                ++keysHolding_;
                counted.text = summary.text;
            }
            else if (counted.text != summary.text && !summary.kind.empty())
            {
                counted.text = summary.kind;
            }
        }
        if (pass.passes && ceilingPerSecond_ > 0)
        {
            if (origin == Origin::Event)
            {
                // An event passes in either case; its room is taken all the same, if need be as
                // debt that later client records wait out.
                takeRoomLocked(now);
            }
            else if (!roomLocked(now))
            {
                // The record and the count it would have carried go into the kind's sum.
                holdLocked(summary, 1 + pass.heldBack, now, &found->second);
                pass = {};
            }
        }
        sumUpLocked(now, summaries);
        watchLocked();
    }
    for (const auto& [severity, text] : summaries)
        writer_(severity, text);
    return pass;
}

// 0 a second switches the ceiling off. atOnce is at least 1 because a record needs one whole unit
// of room. The room starts full, and the zeroed time makes the next call start the clock.
void RecordQuota::setCeiling(std::size_t perSecond, std::size_t atOnce)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ceilingPerSecond_ = static_cast<double>(perSecond);
    ceilingAtOnce_ = static_cast<double>(std::max<std::size_t>(1, atOnce));
    room_ = ceilingAtOnce_;
    roomTaken_ = {};
}

void RecordQuota::sumUp(std::chrono::steady_clock::time_point now)
{
    Lines lines;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sumUpLocked(now, lines);
    }
    for (const auto& [severity, text] : lines)
        writer_(severity, text);
}

// Keys are ended before the sums are written: counts that find no room under the ceiling go into
// the sums and so still get out in the same call.
void RecordQuota::flush()
{
    Lines lines;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        dropEndedLocked(nullptr, now, lines, true);
        sumUpLocked(now, lines, true);
    }
    for (const auto& [severity, text] : lines)
        writer_(severity, text);
}

std::size_t RecordQuota::keys() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

void RecordQuota::dropEndedLocked(const std::string* kept, std::chrono::steady_clock::time_point now,
                                  Lines& summaries, bool all)
{
    dropEndedLocked(clientOrder_, kept, now, summaries, all);
    dropEndedLocked(eventOrder_, kept, now, summaries, all);
    if (othersHeldBack_ > 0 && (all || now - othersStart_ >= window_))
    {
        Summary others;
        others.severity = SeverityLevel::WARNING;
        // Free of the number because this text serves as the kind when the ceiling holds the line
        // back; a number would make a new kind each time.
        others.text = "Log quota full";
        writeLocked(others, othersHeldBack_,
                    "Log quota full: " + std::to_string(othersHeldBack_)
                        + " records of further kinds and addresses not logged",
                    now, summaries, nullptr);
        othersHeldBack_ = 0;
    }
}

// Entries go to the end when their window starts, so with times that do not run backwards the
// front is the oldest, and the loop can stop at the first window still open.
void RecordQuota::dropEndedLocked(Order& order, const std::string* kept, std::chrono::steady_clock::time_point now,
                                  Lines& summaries, bool all)
{
    for (auto at = order.begin(); at != order.end();)
    {
        const auto entry = entries_.find(**at);
        if (!all && now - entry->second.start < window_)
            break;
        // The one that comes now keeps its count for its own record.
        if (kept != nullptr && entry->first == *kept)
        {
            ++at;
            continue;
        }
        // Moved on before the call, which erases the list node it stood on.
        ++at;
        endKeyLocked(entry, now, summaries);
    }
}

RecordQuota::Order& RecordQuota::orderOf(Origin origin)
{
    return origin == Origin::Event ? eventOrder_ : clientOrder_;
}

// Client keys go first; an event's key is given up when there is no client key left.
void RecordQuota::letGoOfOldestLocked(std::chrono::steady_clock::time_point now, Lines& summaries)
{
    for (Order* order : {&clientOrder_, &eventOrder_})
    {
        if (!order->empty())
        {
            endKeyLocked(entries_.find(*order->front()), now, summaries);
            return;
        }
    }
}

// Writes or holds the count, then forgets the key. The list node goes before the map entry because
// it points at the key inside that entry, which also supplies its place. For two held records the
// line reads: text (2 more from address not logged).
void RecordQuota::endKeyLocked(Entries::iterator entry, std::chrono::steady_clock::time_point now, Lines& summaries)
{
    if (entry->second.heldBack > 0)
    {
        --keysHolding_;
        const Summary& summary = entry->second.summary;
        writeLocked(summary, entry->second.heldBack,
                    summary.text + " (" + std::to_string(entry->second.heldBack) + " more from " + summary.address
                        + " not logged)",
                    now, summaries, &entry->second);
    }
    orderOf(entry->second.origin).erase(entry->second.place);
    entries_.erase(entry);
}

bool RecordQuota::holdsLocked() const
{
    return keysHolding_ > 0 || othersHeldBack_ > 0 || !held_.empty() || heldOfFurtherKinds_ > 0;
}

// Needs the lock held. The thread is started when something is first held and then kept; it needs
// waking just while idle, as otherwise it looks again by itself after lookInterval.
void RecordQuota::watchLocked()
{
    if (stopped_ || !holdsLocked())
        return;
    if (!timer_.joinable())
    {
        try
        {
            timer_ = std::thread(&RecordQuota::keepTime, this);
        }
        catch (const std::system_error&)
        {
            // No thread to be had now: the next check writes what is due, and tries again.
        }
    }
    else if (idle_)
        wake_.notify_one();
}

// Alternates between two waits: without a time limit while nothing is held, and for lookInterval
// while something is. Stopping ends the loop without writing, since the destructor flushes after
// the join.
void RecordQuota::keepTime()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopped_)
    {
        if (!holdsLocked())
        {
            idle_ = true;
            wake_.wait(lock, [this] { return stopped_ || holdsLocked(); });
            idle_ = false;
            continue;
        }
        if (wake_.wait_for(lock, lookInterval, [this] { return stopped_; }))
            break;
        Lines lines;
        const auto now = std::chrono::steady_clock::now();
        dropEndedLocked(nullptr, now, lines);
        sumUpLocked(now, lines);
        if (lines.empty())
            continue;
        // Written as a check writes them: outside the lock, so that a writer may log through the quota.
        lock.unlock();
        for (const auto& [severity, text] : lines)
            writer_(severity, text);
        lock.lock();
    }
}

// Takes one unit of room if there is one. Room refills with time up to ceilingAtOnce_: at 20 a
// second, half a second adds up to 10. A time no later than the last one adds nothing, so the same
// stretch is not credited twice.
bool RecordQuota::roomLocked(std::chrono::steady_clock::time_point now)
{
    if (ceilingPerSecond_ <= 0)
        return true;
    if (roomTaken_ == std::chrono::steady_clock::time_point{})
    {
        roomTaken_ = now;
    }
    else if (now > roomTaken_)
    {
        const double seconds = std::chrono::duration<double>(now - roomTaken_).count();
        room_ = std::min(ceilingAtOnce_, room_ + seconds * ceilingPerSecond_);
        roomTaken_ = now;
    }
    if (room_ < 1)
        return false;
    room_ -= 1;
    return true;
}

// Takes a unit even when there is none, down to a debt of ceilingAtOnce_. With 0.4 left the room
// becomes -0.6, and at 20 a second it takes 0.08 s until a full unit is there again.
void RecordQuota::takeRoomLocked(std::chrono::steady_clock::time_point now)
{
    if (!roomLocked(now))
        room_ = std::max(-ceilingAtOnce_, room_ - 1);
}

// Adds records to the sum of their kind, or of their text if the kind is empty. The first one held
// starts the interval. Once maxCeilingKinds kinds are held, records of a new kind are merely
// counted, which bounds the map. A sum whose records differ in text is named by its kind.
void RecordQuota::holdLocked(const Summary& summary, std::size_t records, std::chrono::steady_clock::time_point now,
                             Entry* entry)
{
    if (held_.empty() && heldOfFurtherKinds_ == 0)
        heldStart_ = now;
    const std::string& kind = summary.kind.empty() ? summary.text : summary.kind;
    auto found = held_.find(kind);
    if (found == held_.end() && held_.size() >= maxCeilingKinds)
    {
        heldOfFurtherKinds_ += records;
        return;
    }
    if (found == held_.end())
    {
        found = held_.emplace(kind, Held{}).first;
        found->second.text = summary.text;
    }
    else if (found->second.text != summary.text)
    {
        found->second.text = kind;
    }
    Held& held = found->second;
    held.severity = summary.severity;
    held.records += records;
    held.namesAddresses = held.namesAddresses || summary.namesAddresses;
    if (!summary.namesAddresses)
        return;
    const auto named = std::find_if(held.addresses.begin(), held.addresses.end(),
                                    [&summary](const auto& address) { return address.first == summary.address; });
    if (named != held.addresses.end())
    {
        named->second += records;
    }
    else if (held.addresses.size() < namedAddresses)
    {
        held.addresses.emplace_back(summary.address, records);
    }
    else if (entry == nullptr || entry->countedInSum != heldStart_)
    {
        // Each further address once a minute: its key's entry remembers that it was counted.
        ++held.furtherAddresses;
        if (entry != nullptr)
            entry->countedInSum = heldStart_;
    }
}

// A summary line has to find room like a client's record. Without room its count, not the line,
// goes into the sum and appears there later.
void RecordQuota::writeLocked(const Summary& summary, std::size_t records, std::string line,
                              std::chrono::steady_clock::time_point now, Lines& lines, Entry* entry)
{
    if (roomLocked(now))
        lines.emplace_back(summary.severity, std::move(line));
    else
        holdLocked(summary, records, now, entry);
}

// Writes the sums once sumUpInterval has passed since the first held record, or at once with
// whenever set. The lines are added directly, with their room taken as debt if need be; going
// through writeLocked could put them back into the map being walked.
void RecordQuota::sumUpLocked(std::chrono::steady_clock::time_point now, Lines& lines, bool whenever)
{
    if ((held_.empty() && heldOfFurtherKinds_ == 0) || (!whenever && now - heldStart_ < sumUpInterval))
        return;
    // Ends with the bracket that a kind's line opens: 12 records at a ceiling of 20 give text (12
    // more not logged, above 20 records a second). The line for further kinds opens none, so it
    // cuts the last character off.
    const std::string above =
        " not logged, above " + std::to_string(static_cast<std::size_t>(ceilingPerSecond_)) + " records a second)";
    // One line per kind, each taking its room: what the ceiling holds is at most a line per kind a minute.
    for (const auto& [kind, held] : held_)
    {
        takeRoomLocked(now);
        std::string line = held.text + " (" + std::to_string(held.records) + " more" + above;
        if (held.namesAddresses && !held.addresses.empty())
        {
            line += " from ";
            for (std::size_t i = 0; i < held.addresses.size(); ++i)
            {
                line += (i == 0 ? "" : ", ") + held.addresses[i].first + " ("
                        + std::to_string(held.addresses[i].second) + ")";
            }
            if (held.furtherAddresses > 0)
                line += " and " + std::to_string(held.furtherAddresses) + " more addresses";
        }
        lines.emplace_back(held.severity, std::move(line));
    }
    if (heldOfFurtherKinds_ > 0)
    {
        takeRoomLocked(now);
        lines.emplace_back(SeverityLevel::WARNING, "Log quota full: " + std::to_string(heldOfFurtherKinds_)
                                                       + " records of further kinds" + above.substr(0, above.size() - 1));
    }
    held_.clear();
    heldOfFurtherKinds_ = 0;
}

RecordQuota& refusalQuota(int serverPort)
{
    // Never destroyed: records may still be written while static objects are torn down. A process runs a
    // server or two; tests run more, one after the other.
    static std::mutex* const mutex = new std::mutex;
    static auto* const quotas = new std::map<int, std::unique_ptr<RecordQuota>>;
    const std::lock_guard<std::mutex> lock(*mutex);
    // operator[] adds an empty pointer for a new port. The quota gets its ceiling before the lock
    // is released, so no caller of this function sees it without one.
    std::unique_ptr<RecordQuota>& quota = (*quotas)[serverPort];
    if (!quota)
    {
        quota = std::make_unique<RecordQuota>(5, std::chrono::minutes(1));
        quota->setCeiling(serverRecordsPerSecond, serverRecordsAtOnce);
    }
    return *quota;
}

namespace {

std::once_flag burstControlOnce;
std::atomic<BurstControl*> burstControlInstance{nullptr};

} // namespace

// The delay counts in the first call alone; later calls get the existing instance.
BurstControl& burstControl(std::chrono::nanoseconds delayIfFirst)
{
    // Never destroyed: records may still be filtered while static objects are torn down.
    std::call_once(burstControlOnce, [delayIfFirst] { burstControlInstance.store(new BurstControl(delayIfFirst)); });
    return *burstControlInstance.load();
}

// Null until burstControl has created the instance. Looks without creating, and the atomic allows
// this beside a first call still running.
const BurstControl* existingBurstControl()
{
    return burstControlInstance.load();
}

// Throws std::invalid_argument if the operand holds no number to read and std::out_of_range beyond
// 32 bits. delay_s means seconds, another relation milliseconds: 250 then gives 250,000,000 ns.
// The largest case, 2147483647 s, is about 2.1e18 ns and fits into 64 bits.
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
