/*
 * Converts the service's settings between YAML and their structs, section by section, and keeps
 * the table of keys the file may hold. Decoding runs from the whole file down through readSection,
 * which hands each section to its own converter, and the small readers there check counts and
 * ranges. While it runs, KeyPathScope objects keep a per-thread stack of the keys entered, so that
 * after an exception failedPath() can name the key at fault. Call reset() before each read, since
 * a failure kept from an earlier one blocks the recording of the next. The search for unknown keys
 * is a separate walk, driven by settingsKeys().
 */
#include "archivecore/settings/SettingsVsYaml.h"

#include "httpconnector/ConnectionSettingsVsYaml.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace YAML {

using qel::archive::server::CleanupPolicy;
using qel::archive::server::CleanupPolicyTag;
using qel::archive::server::FeedStore;
using qel::archive::server::FeedStoreTag;
using qel::archive::server::RestEntry;
using qel::archive::server::RestEntryTag;
using qel::archive::server::Settings;
using qel::archive::server::SettingsTag;
using qel::archive::server::SourceEntrySettings;
using qel::archive::server::SourceEntrySettingsTag;
using qel::archive::server::TelemetryStoreBounds;
using qel::archive::server::TelemetryStoreTag;
using qel::archive::server::TrackBounds;
using qel::archive::server::TrackBoundsTag;
using qel::archive::server::VideoCollector;

namespace {

// The state behind KeyPathScope: the keys entered and not yet left, outermost first, and the path
// of the first failure. The flag, not the text, tells whether a failure is held. Keys are kept as
// bare pointers, so a key's text must outlive the scope that pushed it; the constants of the Tag
// structs and string literals do.
struct KeyPath
{
    std::vector<const char*> keys;
    std::string failed;
    bool failureKept = false;
};

// Outermost key first: "rest_entry" and "http_server" give "rest_entry > http_server". The
// separator has to stay the same as in collectUnknownKeys() and settingsKeys(), so that a key is
// written alike in each message. No keys give an empty string.
std::string joinedPath(const std::vector<const char*>& keys)
{
    std::string path;
    for (const char* key : keys) {
        if (!path.empty()) {
            path += " > ";
        }
        path += key;
    }
    return path;
}

// One path per thread, so files read on two threads at once do not mix their keys. A failure must
// therefore be asked for on the thread that did the reading.
KeyPath& keyPath()
{
    thread_local KeyPath path;
    return path;
}

} // namespace

// The number of exceptions in flight is noted on entry. The destructor compares against it, so a
// scope opened while another exception is already unwinding does not take that one for its own
// failure.
KeyPathScope::KeyPathScope(const char* key)
    : m_uncaught(std::uncaught_exceptions())
{
    keyPath().keys.push_back(key);
}

KeyPathScope::~KeyPathScope()
{
    KeyPath& path = keyPath();
    // Left by an exception: the innermost scope is the first to see it.
    if (std::uncaught_exceptions() > m_uncaught && !path.failureKept) {
        // Set so that the outer scopes, which the same exception leaves next, do not replace the
        // full path with their shorter ones. With "tracks" and "answer_max_bytes" entered, the
        // inner scope keeps "tracks > answer_max_bytes"; the outer one would have only "tracks".
        path.failureKept = true;
        path.failed = joinedPath(path.keys);
    }
    // Popped last: the path joined above must still include this scope's own key. Scopes are
    // locals and end in reverse order, so the last key is the one this scope pushed.
    path.keys.pop_back();
}

// Forgets the kept failure but leaves the stack of keys alone, since the scopes empty it
// themselves, also when an exception passes.
void KeyPathScope::reset()
{
    keyPath().failed.clear();
    keyPath().failureKept = false;
}

// Empty when no scope was left by an exception since the last reset(). The path survives the
// unwinding, so a catch block around the whole read can still ask for it.
std::string KeyPathScope::failedPath()
{
    return keyPath().failed;
}

namespace {

// Walks the file depth first and appends the full path of each unknown key, in the file's order.
// The section is the path of the node at hand, and a key is known when settingsKeys() has a row
// with that section and that name. With "live_points" under "tracks", the walk enters "tracks" as
// a known key and reports "tracks > live_points".
void collectUnknownKeys(const Node& node, const std::string& section, std::vector<std::string>& unknown)
{
    // Ends the recursion: the value of an ordinary key is a scalar, and an empty section is null.
    // Neither has keys to check.
    if (!node.IsMap()) {
        return;
    }
    std::vector<std::string> known;
    for (const qel::archive::server::SettingsKey& entry : qel::archive::server::settingsKeys()) {
        // Compares the text, not the pointers, as the left side is a std::string.
        if (section == entry.section) {
            known.emplace_back(entry.key);
        }
    }
    const std::vector<std::string> unknownHere = qel::archive::unknownKeys(node, known);
    for (const auto& entry : node) {
        // The key has to be put into text the same way as in unknownKeys(), or the search below
        // would not find a list or mapping used as a key.
        const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : Dump(entry.first);
        const std::string path = section.empty() ? key : section + " > " + key;
        if (std::find(unknownHere.begin(), unknownHere.end(), key) != unknownHere.end()) {
            // An unknown key is not entered, so a misspelt section gives one record rather than
            // one for each key under it.
            unknown.push_back(path);
        } else {
            // A known key that should hold a plain value but holds a mapping is entered too. No
            // row has its path as a section, so each key under it is reported.
            collectUnknownKeys(entry.second, path, unknown);
        }
    }
}

} // namespace

// Starts at the root with the empty path, the section under which settingsKeys() lists the file's
// own sections. A root that is no mapping gives an empty list.
std::vector<std::string> unknownSettingsKeys(const Node& root)
{
    std::vector<std::string> unknown;
    collectUnknownKeys(root, "", unknown);
    return unknown;
}

// Reads through std::string, whose bytes Qt takes as UTF-8. The output is assigned after the read,
// so a read that throws leaves it as it was.
template <>
void readFromNode<QString>(const Node& node, const char* key, QString& out)
{
    std::string text;
    readFromNode(node, key, text);
    out = QString::fromStdString(text);
}

namespace {

// A section: the mapping of its keys. One left empty ("tracks:" with nothing under it, or every key moved elsewhere)
// is a section without keys, so that each of its keys counts as absent (its default, or "missing"), never as a value
// that does not convert.
template <typename T>
void readSection(const Node& node, const char* key, T& out)
{
    const Node value = node[key];
    // Just a key that is present with a null value goes on to the empty-section case. An absent
    // key is left to readFromNode, so that a missing section is not mistaken for an empty one.
    if (!value.IsDefined() || !value.IsNull()) {
        readFromNode(node, key, out);
        return;
    }
    // The decoding below bypasses readFromNode for this section, so its key is put on the path
    // here. A key found missing inside is then named together with its section.
    const KeyPathScope scope(key);
    // Starts from the present values, so that keys absent from the empty mapping keep their
    // defaults, and replaces the output once decoding has gone through without an exception.
    T read = out;
    convert<T>::decode(Node(NodeType::Map), read);
    out = std::move(read);
}

// The overload for a section whose keys the caller reads itself; as a non-template it is preferred
// when the output is a Node. No key scope is needed, because nothing is decoded here.
void readSection(const Node& node, const char* key, Node& out)
{
    const Node value = node[key];
    if (!value.IsDefined() || !value.IsNull()) {
        readFromNode(node, key, out);
        return;
    }
    out = Node(NodeType::Map);
}

// An optional count: out keeps its default without the key; with it, the value is at least 1.
template <typename T>
void readOptionalCount(const Node& node, const char* key, T& out)
{
    // A key written with nothing after it is defined, with a null value, so it is not skipped as
    // absent but goes on to be read.
    if (!node[key].IsDefined()) {
        return;
    }
    T value = 0;
    readFromNode(node, key, value);
    if (value < 1) {
        // Opened for the throw alone, so that the path ends in this key: 0 for "backlog_rows" is
        // refused with that name. The mark gives the exception the value's place in the file.
        const KeyPathScope scope(key);
        throw TypedBadConversion<T>(node[key].Mark());
    }
    // Reached after the check, so a refused value leaves the default in place.
    out = value;
}

// An optional number: out keeps its default without the key; with it, the value is within [least, most].
template <typename T>
void readOptionalWithin(const Node& node, const char* key, T least, T most, T& out)
{
    if (!node[key].IsDefined()) {
        return;
    }
    T value = 0;
    readFromNode(node, key, value);
    // Both ends are allowed: with least 0 and most 4, the values 0 and 4 pass while -1 and 5
    // throw.
    if (value < least || value > most) {
        const KeyPathScope scope(key);
        throw TypedBadConversion<T>(node[key].Mark());
    }
    out = value;
}

} // namespace

Node convert<RestEntry>::encode(const RestEntry& entry)
{
    Node node(NodeType::Map);
    node[RestEntryTag::httpServer] = entry.httpServer;
    node[RestEntryTag::broadcastServer] = entry.broadcastServer;
    node[RestEntryTag::broadcastMaxClients] = entry.broadcastMaxClients;
    node[RestEntryTag::broadcastMaxClientsPerAddress] = entry.broadcastMaxClientsPerAddress;
    node[RestEntryTag::broadcastMaxQueuedBytes] = entry.broadcastMaxQueuedBytes;
    // 0 stands for the built-in choice and is written by leaving the key out. Decoding takes this
    // key as a count of at least 1, so a written 0 would be refused on the way back.
    if (entry.httpMaxConnections != 0) {
        node[RestEntryTag::httpMaxConnections] = entry.httpMaxConnections;
    }
    node[RestEntryTag::httpMaxRequestsPerAddress] = entry.httpMaxRequestsPerAddress;
    node[RestEntryTag::httpMaxHeldBytes] = entry.httpMaxHeldBytes;
    node[RestEntryTag::httpReservedWorkers] = entry.httpReservedWorkers;
    return node;
}

// The optional keys keep what the entry already holds, so the caller passes one with its defaults
// set, as a freshly made RestEntry has.
bool convert<RestEntry>::decode(const Node& node, RestEntry& entry)
{
    readSection(node, RestEntryTag::httpServer, entry.httpServer);
    readSection(node, RestEntryTag::broadcastServer, entry.broadcastServer);
    readOptionalCount(node, RestEntryTag::broadcastMaxClients, entry.broadcastMaxClients);
    readOptionalCount(node, RestEntryTag::broadcastMaxClientsPerAddress, entry.broadcastMaxClientsPerAddress);
    readOptionalCount(node, RestEntryTag::broadcastMaxQueuedBytes, entry.broadcastMaxQueuedBytes);
    readOptionalCount(node, RestEntryTag::httpMaxConnections, entry.httpMaxConnections);
    readOptionalCount(node, RestEntryTag::httpMaxRequestsPerAddress, entry.httpMaxRequestsPerAddress);
    readOptionalCount(node, RestEntryTag::httpMaxHeldBytes, entry.httpMaxHeldBytes);
    // Unlike the counts above, 0 is a valid value here: no workers are kept back. The upper end
    // comes from the default worker count by integer division, so an odd count rounds down, 9
    // workers allowing 4.
    readOptionalWithin(node, RestEntryTag::httpReservedWorkers, std::int64_t{0},
                       static_cast<std::int64_t>(http::HttpServerLimits{}.workers) / 2, entry.httpReservedWorkers);
    return true;
}

// The flat struct becomes two nested mappings, "service" and "video_server". Both use the key
// "http_port", each for a different field.
Node convert<SourceEntrySettings>::encode(const SourceEntrySettings& settings)
{
    Node service(NodeType::Map);
    service[SourceEntrySettingsTag::httpPort] = settings.serviceHttpPort;
    service[SourceEntrySettingsTag::broadcastPort] = settings.serviceBroadcastPort;
    Node video(NodeType::Map);
    video[SourceEntrySettingsTag::httpPort] = settings.videoServerHttpPort;
    video[SourceEntrySettingsTag::rtspPort] = settings.rtspPort;
    video[SourceEntrySettingsTag::rtspProtocols] =
        zef::gst::RtspProtocols::protocolsToString(settings.rtspProtocols).toStdString();
    Node node(NodeType::Map);
    node[SourceEntrySettingsTag::sourceService] = service;
    node[SourceEntrySettingsTag::videoServer] = video;
    node[SourceEntrySettingsTag::feedMaxMessageBytes] = settings.feedMaxMessageBytes;
    return node;
}

// Fetches both nested mappings first, then reads their fields into the flat struct. The protocols
// are read as text and parsed after that.
bool convert<SourceEntrySettings>::decode(const Node& node, SourceEntrySettings& settings)
{
    Node service;
    Node video;
    readSection(node, SourceEntrySettingsTag::sourceService, service);
    readSection(node, SourceEntrySettingsTag::videoServer, video);
    {
        // The mapping was fetched by a readSection call that has already returned, so its key must
        // be put on the path again. Without it a bad "http_port" would be named without "service"
        // or "video_server", and the two could not be told apart.
        const KeyPathScope inService(SourceEntrySettingsTag::sourceService);
        readFromNode(service, SourceEntrySettingsTag::httpPort, settings.serviceHttpPort);
        readFromNode(service, SourceEntrySettingsTag::broadcastPort, settings.serviceBroadcastPort);
    }
    QString protocols;
    {
        const KeyPathScope inVideo(SourceEntrySettingsTag::videoServer);
        readFromNode(video, SourceEntrySettingsTag::httpPort, settings.videoServerHttpPort);
        readFromNode(video, SourceEntrySettingsTag::rtspPort, settings.rtspPort);
        readFromNode(video, SourceEntrySettingsTag::rtspProtocols, protocols);
    }
    settings.rtspProtocols = zef::gst::RtspProtocols::parseToProtocols(protocols);
    readOptionalCount(node, SourceEntrySettingsTag::feedMaxMessageBytes, settings.feedMaxMessageBytes);
    return true;
}

// The two store limits go back from hours to days by integer division: 720 hours are written as
// 30. Limits that came from decoding are multiples of 24 and so return exactly.
Node convert<CleanupPolicy>::encode(const CleanupPolicy& policy)
{
    Node node(NodeType::Map);
    node[CleanupPolicyTag::videoCleanupPeriodHours] = policy.videoCleanupPeriodHours;
    node[CleanupPolicyTag::videoStoreLimitDays] = policy.videoStoreLimitHours / 24;
    node[CleanupPolicyTag::videoStoreReserveHours] = policy.videoStoreReserveHours;
    node[CleanupPolicyTag::dbCleanupPeriodHours] = policy.dbCleanupPeriodHours;
    node[CleanupPolicyTag::dbStoreLimitDays] = policy.dbStoreLimitHours / 24;
    return node;
}

// Reads all five values into locals before storing the first, so an exception leaves the policy
// untouched. The keys are all required, hence readFromNode and not the optional readers.
bool convert<CleanupPolicy>::decode(const Node& node, CleanupPolicy& policy)
{
    std::int32_t videoPeriod = 0;
    std::int32_t videoLimitDays = 0;
    std::int32_t videoReserve = 0;
    std::int32_t dbPeriod = 0;
    std::int32_t dbLimitDays = 0;
    readFromNode(node, CleanupPolicyTag::videoCleanupPeriodHours, videoPeriod);
    readFromNode(node, CleanupPolicyTag::videoStoreLimitDays, videoLimitDays);
    readFromNode(node, CleanupPolicyTag::videoStoreReserveHours, videoReserve);
    readFromNode(node, CleanupPolicyTag::dbCleanupPeriodHours, dbPeriod);
    readFromNode(node, CleanupPolicyTag::dbStoreLimitDays, dbLimitDays);
    policy.videoCleanupPeriodHours = videoPeriod;
    // Days become hours in 64 bits: a 32-bit product would overflow for large day counts.
    policy.videoStoreLimitHours = std::int64_t{videoLimitDays} * 24;
    policy.videoStoreReserveHours = videoReserve;
    policy.dbCleanupPeriodHours = dbPeriod;
    // For instance, 100,000,000 days are 2,400,000,000 hours, past the 32-bit maximum of
    // 2,147,483,647. One factor must be widened before the multiplication, not the product after
    // it.
    policy.dbStoreLimitHours = std::int64_t{dbLimitDays} * 24;
    return true;
}

// The key is spelt out here, in decode and in settingsKeys(). A rename has to change all three, or
// a written file would not read back or its key would be reported as unknown.
Node convert<VideoCollector>::encode(const VideoCollector& collector)
{
    Node node(NodeType::Map);
    node["hls_segment_duration"] = collector.hlsSegmentDurationSeconds;
    return node;
}

bool convert<VideoCollector>::decode(const Node& node, VideoCollector& collector)
{
    readFromNode(node, "hls_segment_duration", collector.hlsSegmentDurationSeconds);
    return true;
}

Node convert<FeedStore>::encode(const FeedStore& store)
{
    Node node(NodeType::Map);
    node[FeedStoreTag::backlogMessages] = store.backlogMessages;
    node[FeedStoreTag::backlogBytes] = store.backlogBytes;
    return node;
}

bool convert<FeedStore>::decode(const Node& node, FeedStore& store)
{
    // Every key here is optional, so a list in place of the mapping could otherwise pass as a
    // section that sets nothing. An empty section still gets through, as readSection hands over an
    // empty mapping for it.
    if (!node.IsMap()) {
        throw TypedBadConversion<FeedStore>(node.Mark());
    }
    // Works on a copy, so a bad second key does not leave the first one changed. The copy also
    // carries the defaults for the keys left out.
    FeedStore read = store;
    readOptionalCount(node, FeedStoreTag::backlogMessages, read.backlogMessages);
    readOptionalCount(node, FeedStoreTag::backlogBytes, read.backlogBytes);
    store = read;
    return true;
}

Node convert<TelemetryStoreBounds>::encode(const TelemetryStoreBounds& bounds)
{
    Node node(NodeType::Map);
    node[TelemetryStoreTag::backlogRows] = bounds.backlogRows;
    node[TelemetryStoreTag::backlogBytes] = bounds.backlogBytes;
    return node;
}

// Follows the same steps as the feed store: refuse what is no mapping, read into a copy, store it
// when both counts are valid.
bool convert<TelemetryStoreBounds>::decode(const Node& node, TelemetryStoreBounds& bounds)
{
    if (!node.IsMap()) {
        throw TypedBadConversion<TelemetryStoreBounds>(node.Mark());
    }
    TelemetryStoreBounds read = bounds;
    readOptionalCount(node, TelemetryStoreTag::backlogRows, read.backlogRows);
    readOptionalCount(node, TelemetryStoreTag::backlogBytes, read.backlogBytes);
    bounds = read;
    return true;
}

Node convert<TrackBounds>::encode(const TrackBounds& bounds)
{
    Node node(NodeType::Map);
    node[TrackBoundsTag::livePointsPerTrack] = bounds.livePointsPerTrack;
    node[TrackBoundsTag::liveEventsPerTrack] = bounds.liveEventsPerTrack;
    node[TrackBoundsTag::livePointsPerSource] = bounds.livePointsPerSource;
    node[TrackBoundsTag::liveEventsPerSource] = bounds.liveEventsPerSource;
    node[TrackBoundsTag::storeBacklogTracks] = bounds.storeBacklogTracks;
    node[TrackBoundsTag::storeBacklogPoints] = bounds.storeBacklogPoints;
    node[TrackBoundsTag::answerMaxBytes] = bounds.answerMaxBytes;
    return node;
}

// Each bound is checked by itself, at least 1, and none against another: a per-track bound above
// the per-source one is accepted.
bool convert<TrackBounds>::decode(const Node& node, TrackBounds& bounds)
{
    if (!node.IsMap()) {
        throw TypedBadConversion<TrackBounds>(node.Mark());
    }
    TrackBounds read = bounds;
    readOptionalCount(node, TrackBoundsTag::livePointsPerTrack, read.livePointsPerTrack);
    readOptionalCount(node, TrackBoundsTag::liveEventsPerTrack, read.liveEventsPerTrack);
    readOptionalCount(node, TrackBoundsTag::livePointsPerSource, read.livePointsPerSource);
    readOptionalCount(node, TrackBoundsTag::liveEventsPerSource, read.liveEventsPerSource);
    readOptionalCount(node, TrackBoundsTag::storeBacklogTracks, read.storeBacklogTracks);
    readOptionalCount(node, TrackBoundsTag::storeBacklogPoints, read.storeBacklogPoints);
    readOptionalCount(node, TrackBoundsTag::answerMaxBytes, read.answerMaxBytes);
    bounds = read;
    return true;
}

// Writes every section, the optional ones too, so the result spells out the defaults in force.
Node convert<Settings>::encode(const Settings& settings)
{
    Node node(NodeType::Map);
    node[SettingsTag::restEntry] = settings.restEntry;
    node[SettingsTag::sourceEntry] = settings.sourceEntry;
    node[SettingsTag::cleanup] = settings.cleanup;
    node[SettingsTag::videoCollector] = settings.videoCollector;
    node[SettingsTag::feedStore] = settings.feedStore;
    node[SettingsTag::telemetryStore] = settings.telemetryStore;
    node[SettingsTag::tracks] = settings.tracks;
    return node;
}

// The first four sections are required and go to readSection unconditionally, while the last three
// are looked up first. Sections are decoded in this order, so with several faults in the file the
// earliest one here ends the read.
bool convert<Settings>::decode(const Node& node, Settings& settings)
{
    readSection(node, SettingsTag::restEntry, settings.restEntry);
    readSection(node, SettingsTag::sourceEntry, settings.sourceEntry);
    readSection(node, SettingsTag::cleanup, settings.cleanup);
    readSection(node, SettingsTag::videoCollector, settings.videoCollector);
    // The stores' and the tracks' sections may be left out whole: their defaults hold.
    if (node[SettingsTag::feedStore].IsDefined()) {
        readSection(node, SettingsTag::feedStore, settings.feedStore);
    }
    // An empty "telemetry_store:" counts as defined and is read as a section without keys, which
    // ends in the same defaults as leaving it out.
    if (node[SettingsTag::telemetryStore].IsDefined()) {
        readSection(node, SettingsTag::telemetryStore, settings.telemetryStore);
    }
    if (node[SettingsTag::tracks].IsDefined()) {
        readSection(node, SettingsTag::tracks, settings.tracks);
    }
    return true;
}

} // namespace YAML

namespace qel::archive::server {

// Built on the first call and shared by later ones. A key added to a decode function needs a row
// here as well, or the file's use of it is reported as unknown although it takes effect.
const std::vector<SettingsKey>& settingsKeys()
{
    // The rows below hold pointers into these joined paths, so the strings are static like the
    // table and must not be changed. Their form has to equal the paths collectUnknownKeys()
    // builds, or the keys of the nested sections would not be recognised.
    static const std::string httpServer = std::string(SettingsTag::restEntry) + " > " + RestEntryTag::httpServer;
    static const std::string broadcastServer =
        std::string(SettingsTag::restEntry) + " > " + RestEntryTag::broadcastServer;
    static const std::string service = std::string(SettingsTag::sourceEntry) + " > " + SourceEntrySettingsTag::sourceService;
    static const std::string videoServer =
        std::string(SettingsTag::sourceEntry) + " > " + SourceEntrySettingsTag::videoServer;
    // Names for the table's last column, whose field is true for a key that may be left out.
    constexpr bool required = false;
    constexpr bool optional = true;
    // A section has a row of its own under its parent besides the rows of its keys; without it the
    // walk would report the section and not look inside.
    static const std::vector<SettingsKey> keys = {
        {"", SettingsTag::restEntry, required},
        {SettingsTag::restEntry, RestEntryTag::httpServer, required},
        {httpServer.c_str(), "host", required},
        {httpServer.c_str(), "port", required},
        {SettingsTag::restEntry, RestEntryTag::broadcastServer, required},
        {broadcastServer.c_str(), "host", required},
        {broadcastServer.c_str(), "port", required},
        {SettingsTag::restEntry, RestEntryTag::httpMaxConnections, optional},
        {SettingsTag::restEntry, RestEntryTag::httpMaxRequestsPerAddress, optional},
        {SettingsTag::restEntry, RestEntryTag::httpReservedWorkers, optional},
        {SettingsTag::restEntry, RestEntryTag::httpMaxHeldBytes, optional},
        {SettingsTag::restEntry, RestEntryTag::broadcastMaxClients, optional},
        {SettingsTag::restEntry, RestEntryTag::broadcastMaxClientsPerAddress, optional},
        {SettingsTag::restEntry, RestEntryTag::broadcastMaxQueuedBytes, optional},
        {"", SettingsTag::sourceEntry, required},
        {SettingsTag::sourceEntry, SourceEntrySettingsTag::sourceService, required},
        {service.c_str(), SourceEntrySettingsTag::httpPort, required},
        {service.c_str(), SourceEntrySettingsTag::broadcastPort, required},
        {SettingsTag::sourceEntry, SourceEntrySettingsTag::videoServer, required},
        {videoServer.c_str(), SourceEntrySettingsTag::httpPort, required},
        {videoServer.c_str(), SourceEntrySettingsTag::rtspPort, required},
        {videoServer.c_str(), SourceEntrySettingsTag::rtspProtocols, required},
        {SettingsTag::sourceEntry, SourceEntrySettingsTag::feedMaxMessageBytes, optional},
        {"", SettingsTag::cleanup, required},
        {SettingsTag::cleanup, CleanupPolicyTag::videoCleanupPeriodHours, required},
        {SettingsTag::cleanup, CleanupPolicyTag::videoStoreLimitDays, required},
        {SettingsTag::cleanup, CleanupPolicyTag::videoStoreReserveHours, required},
        {SettingsTag::cleanup, CleanupPolicyTag::dbCleanupPeriodHours, required},
        {SettingsTag::cleanup, CleanupPolicyTag::dbStoreLimitDays, required},
        {"", SettingsTag::videoCollector, required},
        {SettingsTag::videoCollector, "hls_segment_duration", required},
        {"", SettingsTag::feedStore, optional},
        {SettingsTag::feedStore, FeedStoreTag::backlogMessages, optional},
        {SettingsTag::feedStore, FeedStoreTag::backlogBytes, optional},
        {"", SettingsTag::telemetryStore, optional},
        {SettingsTag::telemetryStore, TelemetryStoreTag::backlogRows, optional},
        {SettingsTag::telemetryStore, TelemetryStoreTag::backlogBytes, optional},
        {"", SettingsTag::tracks, optional},
        {SettingsTag::tracks, TrackBoundsTag::livePointsPerTrack, optional},
        {SettingsTag::tracks, TrackBoundsTag::liveEventsPerTrack, optional},
        {SettingsTag::tracks, TrackBoundsTag::livePointsPerSource, optional},
        {SettingsTag::tracks, TrackBoundsTag::liveEventsPerSource, optional},
        {SettingsTag::tracks, TrackBoundsTag::storeBacklogTracks, optional},
        {SettingsTag::tracks, TrackBoundsTag::storeBacklogPoints, optional},
        {SettingsTag::tracks, TrackBoundsTag::answerMaxBytes, optional},
    };
    return keys;
}

} // namespace qel::archive::server
