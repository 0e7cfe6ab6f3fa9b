#include "archivecore/settings/SettingsVsYaml.h"

#include "httpconnector/ConnectionSettingsVsYaml.h"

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

struct KeyPath
{
    std::vector<const char*> keys;
    std::string failed;
    bool failureKept = false;
    std::vector<std::string> unknown;
};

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

KeyPath& keyPath()
{
    thread_local KeyPath path;
    return path;
}

} // namespace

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
        path.failureKept = true;
        path.failed = joinedPath(path.keys);
    }
    path.keys.pop_back();
}

void KeyPathScope::reset()
{
    keyPath().failed.clear();
    keyPath().failureKept = false;
    keyPath().unknown.clear();
}

std::string KeyPathScope::failedPath()
{
    return keyPath().failed;
}

void KeyPathScope::noteUnknownKeys(const Node& node, std::initializer_list<const char*> known)
{
    if (!node.IsMap()) {
        return;
    }
    KeyPath& path = keyPath();
    const std::string outer = joinedPath(path.keys);
    for (const std::string& key : qel::archive::unknownKeys(node, known)) {
        path.unknown.push_back(outer.empty() ? key : outer + " > " + key);
    }
}

std::vector<std::string> KeyPathScope::unknownKeys()
{
    return keyPath().unknown;
}

template <>
void readFromNode<QString>(const Node& node, const char* key, QString& out)
{
    std::string text;
    readFromNode(node, key, text);
    out = QString::fromStdString(text);
}

namespace {

// An optional count: out keeps its default without the key; with it, the value is at least 1.
template <typename T>
void readOptionalCount(const Node& node, const char* key, T& out)
{
    if (!node[key].IsDefined()) {
        return;
    }
    T value = 0;
    readFromNode(node, key, value);
    if (value < 1) {
        const KeyPathScope scope(key);
        throw TypedBadConversion<T>(node[key].Mark());
    }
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
    if (entry.httpMaxConnections != 0) {
        node[RestEntryTag::httpMaxConnections] = entry.httpMaxConnections;
    }
    node[RestEntryTag::httpMaxRequestsPerAddress] = entry.httpMaxRequestsPerAddress;
    node[RestEntryTag::httpMaxHeldBytes] = entry.httpMaxHeldBytes;
    node[RestEntryTag::httpReservedWorkers] = entry.httpReservedWorkers;
    return node;
}

bool convert<RestEntry>::decode(const Node& node, RestEntry& entry)
{
    KeyPathScope::noteUnknownKeys(
        node, {RestEntryTag::httpServer, RestEntryTag::broadcastServer, RestEntryTag::broadcastMaxClients,
               RestEntryTag::broadcastMaxClientsPerAddress, RestEntryTag::broadcastMaxQueuedBytes,
               RestEntryTag::httpMaxConnections, RestEntryTag::httpMaxRequestsPerAddress, RestEntryTag::httpMaxHeldBytes,
               RestEntryTag::httpReservedWorkers});
    for (const char* endpoint : {RestEntryTag::httpServer, RestEntryTag::broadcastServer}) {
        const KeyPathScope inEndpoint(endpoint);
        KeyPathScope::noteUnknownKeys(node[endpoint], {"host", "port"});
    }
    readFromNode(node, RestEntryTag::httpServer, entry.httpServer);
    readFromNode(node, RestEntryTag::broadcastServer, entry.broadcastServer);
    readOptionalCount(node, RestEntryTag::broadcastMaxClients, entry.broadcastMaxClients);
    readOptionalCount(node, RestEntryTag::broadcastMaxClientsPerAddress, entry.broadcastMaxClientsPerAddress);
    readOptionalCount(node, RestEntryTag::broadcastMaxQueuedBytes, entry.broadcastMaxQueuedBytes);
    readOptionalCount(node, RestEntryTag::httpMaxConnections, entry.httpMaxConnections);
    readOptionalCount(node, RestEntryTag::httpMaxRequestsPerAddress, entry.httpMaxRequestsPerAddress);
    readOptionalCount(node, RestEntryTag::httpMaxHeldBytes, entry.httpMaxHeldBytes);
    readOptionalWithin(node, RestEntryTag::httpReservedWorkers, std::int64_t{0},
                       static_cast<std::int64_t>(http::HttpServerLimits{}.workers) / 2, entry.httpReservedWorkers);
    return true;
}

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

bool convert<SourceEntrySettings>::decode(const Node& node, SourceEntrySettings& settings)
{
    KeyPathScope::noteUnknownKeys(node, {SourceEntrySettingsTag::sourceService, SourceEntrySettingsTag::videoServer,
                                         SourceEntrySettingsTag::feedMaxMessageBytes});
    Node service;
    Node video;
    readFromNode(node, SourceEntrySettingsTag::sourceService, service);
    readFromNode(node, SourceEntrySettingsTag::videoServer, video);
    {
        const KeyPathScope inService(SourceEntrySettingsTag::sourceService);
        KeyPathScope::noteUnknownKeys(service, {SourceEntrySettingsTag::httpPort, SourceEntrySettingsTag::broadcastPort});
        readFromNode(service, SourceEntrySettingsTag::httpPort, settings.serviceHttpPort);
        readFromNode(service, SourceEntrySettingsTag::broadcastPort, settings.serviceBroadcastPort);
    }
    QString protocols;
    {
        const KeyPathScope inVideo(SourceEntrySettingsTag::videoServer);
        KeyPathScope::noteUnknownKeys(video, {SourceEntrySettingsTag::httpPort, SourceEntrySettingsTag::rtspPort,
                                              SourceEntrySettingsTag::rtspProtocols});
        readFromNode(video, SourceEntrySettingsTag::httpPort, settings.videoServerHttpPort);
        readFromNode(video, SourceEntrySettingsTag::rtspPort, settings.rtspPort);
        readFromNode(video, SourceEntrySettingsTag::rtspProtocols, protocols);
    }
    settings.rtspProtocols = zef::gst::RtspProtocols::parseToProtocols(protocols);
    readOptionalCount(node, SourceEntrySettingsTag::feedMaxMessageBytes, settings.feedMaxMessageBytes);
    return true;
}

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

bool convert<CleanupPolicy>::decode(const Node& node, CleanupPolicy& policy)
{
    std::int32_t videoPeriod = 0;
    std::int32_t videoLimitDays = 0;
    std::int32_t videoReserve = 0;
    std::int32_t dbPeriod = 0;
    std::int32_t dbLimitDays = 0;
    KeyPathScope::noteUnknownKeys(node, {CleanupPolicyTag::videoCleanupPeriodHours, CleanupPolicyTag::videoStoreLimitDays,
                                         CleanupPolicyTag::videoStoreReserveHours, CleanupPolicyTag::dbCleanupPeriodHours,
                                         CleanupPolicyTag::dbStoreLimitDays});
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
    policy.dbStoreLimitHours = std::int64_t{dbLimitDays} * 24;
    return true;
}

Node convert<VideoCollector>::encode(const VideoCollector& collector)
{
    Node node(NodeType::Map);
    node["hls_segment_duration"] = collector.hlsSegmentDurationSeconds;
    return node;
}

bool convert<VideoCollector>::decode(const Node& node, VideoCollector& collector)
{
    KeyPathScope::noteUnknownKeys(node, {"hls_segment_duration"});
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
    std::int64_t backlog = 0;
    KeyPathScope::noteUnknownKeys(node, {FeedStoreTag::backlogMessages, FeedStoreTag::backlogBytes});
    readFromNode(node, FeedStoreTag::backlogMessages, backlog);
    if (backlog < 1) {
        const KeyPathScope scope(FeedStoreTag::backlogMessages);
        throw TypedBadConversion<FeedStore>(node[FeedStoreTag::backlogMessages].Mark());
    }
    std::int64_t bytes = store.backlogBytes;
    readOptionalCount(node, FeedStoreTag::backlogBytes, bytes);
    store.backlogMessages = backlog;
    store.backlogBytes = bytes;
    return true;
}

Node convert<TelemetryStoreBounds>::encode(const TelemetryStoreBounds& bounds)
{
    Node node(NodeType::Map);
    node[TelemetryStoreTag::backlogRows] = bounds.backlogRows;
    node[TelemetryStoreTag::backlogBytes] = bounds.backlogBytes;
    return node;
}

bool convert<TelemetryStoreBounds>::decode(const Node& node, TelemetryStoreBounds& bounds)
{
    if (!node.IsMap()) {
        throw TypedBadConversion<TelemetryStoreBounds>(node.Mark());
    }
    KeyPathScope::noteUnknownKeys(node, {TelemetryStoreTag::backlogRows, TelemetryStoreTag::backlogBytes});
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

bool convert<TrackBounds>::decode(const Node& node, TrackBounds& bounds)
{
    if (!node.IsMap()) {
        throw TypedBadConversion<TrackBounds>(node.Mark());
    }
    KeyPathScope::noteUnknownKeys(node, {TrackBoundsTag::livePointsPerTrack, TrackBoundsTag::liveEventsPerTrack,
                                         TrackBoundsTag::livePointsPerSource, TrackBoundsTag::liveEventsPerSource,
                                         TrackBoundsTag::storeBacklogTracks, TrackBoundsTag::storeBacklogPoints,
                                         TrackBoundsTag::answerMaxBytes});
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

bool convert<Settings>::decode(const Node& node, Settings& settings)
{
    KeyPathScope::noteUnknownKeys(node, {SettingsTag::restEntry, SettingsTag::sourceEntry, SettingsTag::cleanup,
                                         SettingsTag::videoCollector, SettingsTag::feedStore, SettingsTag::telemetryStore,
                                         SettingsTag::tracks});
    readFromNode(node, SettingsTag::restEntry, settings.restEntry);
    readFromNode(node, SettingsTag::sourceEntry, settings.sourceEntry);
    readFromNode(node, SettingsTag::cleanup, settings.cleanup);
    readFromNode(node, SettingsTag::videoCollector, settings.videoCollector);
    if (node[SettingsTag::feedStore].IsDefined()) {
        readFromNode(node, SettingsTag::feedStore, settings.feedStore);
    }
    if (node[SettingsTag::telemetryStore].IsDefined()) {
        readFromNode(node, SettingsTag::telemetryStore, settings.telemetryStore);
    }
    if (node[SettingsTag::tracks].IsDefined()) {
        readFromNode(node, SettingsTag::tracks, settings.tracks);
    }
    return true;
}

} // namespace YAML
