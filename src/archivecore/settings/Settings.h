#pragma once

#include "core/gst/RtspProtocols.h"
#include "httpconnector/ConnectionSettings.h"
#include "httpconnector/HttpServerLimits.h"
#include "httpconnector/WebSocketServer.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace qel::archive::server {

struct RestEntryTag
{
    static constexpr const char* httpServer = "http_server";
    static constexpr const char* broadcastServer = "broadcast_server";
    // Optional, at least 1.
    static constexpr const char* broadcastMaxClients = "broadcast_max_clients";
    static constexpr const char* broadcastMaxClientsPerAddress = "broadcast_max_clients_per_address";
    static constexpr const char* broadcastMaxQueuedBytes = "broadcast_max_queued_bytes";
    static constexpr const char* httpMaxConnections = "http_max_connections";
    static constexpr const char* httpMaxRequestsPerAddress = "http_max_requests_per_address";
    static constexpr const char* httpMaxHeldBytes = "http_max_held_bytes";
    // Optional, from 0 to half of the HTTP server's workers.
    static constexpr const char* httpReservedWorkers = "http_reserved_workers";
};

// The service's own endpoints.
struct RestEntry
{
    http::ConnectionSettings httpServer;      // the authenticating HTTP server (API and HLS files)
    http::ConnectionSettings broadcastServer; // the WebSocket push server
    // The push server's clients held at once, in total and per client address.
    int broadcastMaxClients = http::WebSocketServerBounds{}.maxClients;
    int broadcastMaxClientsPerAddress = http::WebSocketServerBounds{}.maxClientsPerAddress;
    // What the push server's clients may leave unread together.
    std::int64_t broadcastMaxQueuedBytes = http::WebSocketServerBounds{}.maxQueuedBytes;
    // The HTTP server's connections held at once from all addresses (0: a quarter of the open-file limit), and
    // the requests of one address in its workers at once.
    std::int64_t httpMaxConnections = 0;
    std::int64_t httpMaxRequestsPerAddress = static_cast<std::int64_t>(http::HttpServerLimits{}.maxBusyPerAddress);
    // Bytes all HTTP connections hold together (heads, bodies, answers waiting to be taken).
    std::int64_t httpMaxHeldBytes = static_cast<std::int64_t>(http::HttpServerLimits{}.maxHeldBytes);
    // The HTTP server's workers kept for addresses with none busy.
    std::int64_t httpReservedWorkers = static_cast<std::int64_t>(http::HttpServerLimits{}.keptWorkers);
};

struct SourceEntrySettingsTag
{
    static constexpr const char* sourceService = "service";
    static constexpr const char* videoServer = "video_server";
    static constexpr const char* httpPort = "http_port";
    static constexpr const char* broadcastPort = "broadcast_port";
    static constexpr const char* rtspPort = "rtsp_port";
    static constexpr const char* rtspProtocols = "rtsp_protocols";
    // Optional, at least 1.
    static constexpr const char* feedMaxMessageBytes = "feed_max_message_bytes";
};

// The ports assumed on the host of a source added at run time.
struct SourceEntrySettings
{
    int serviceHttpPort = 0;
    int serviceBroadcastPort = 0;
    int videoServerHttpPort = 0;
    int rtspPort = 0;
    zef::gst::RtspProtocols::Protocols rtspProtocols;
    // The largest message taken from a device's feed, for every source.
    std::int64_t feedMaxMessageBytes = 16 * 1024 * 1024;
};

struct CleanupPolicyTag
{
    static constexpr const char* videoCleanupPeriodHours = "video_cleanup_period";
    static constexpr const char* videoStoreLimitDays = "video_store_limit";
    static constexpr const char* videoStoreReserveHours = "video_store_reserve";
    static constexpr const char* dbCleanupPeriodHours = "db_cleanup_period";
    static constexpr const char* dbStoreLimitDays = "db_store_limit";
};

// Retention, every value in hours (the file gives the two store limits in days).
struct CleanupPolicy
{
    std::int64_t videoCleanupPeriodHours = 0;
    std::int64_t videoStoreLimitHours = 0;
    std::int64_t videoStoreReserveHours = 0;
    std::int64_t dbCleanupPeriodHours = 0;
    std::int64_t dbStoreLimitHours = 0;
};

struct VideoCollector
{
    std::int64_t hlsSegmentDurationSeconds = 0; // target length of the recorded HLS segments
};

struct FeedStoreTag
{
    // Optional, each at least 1.
    static constexpr const char* backlogMessages = "backlog_messages";
    static constexpr const char* backlogBytes = "backlog_bytes";
};

// How much of a source's feed may wait for the database: a few minutes of a busy source, so that a database
// restart, a failover or a vacuum that locks the table loses nothing.
struct FeedStore
{
    // Messages waiting besides the batch being written; beyond, the oldest are dropped. 200 s at 1,000 a second.
    std::int64_t backlogMessages = 200000;
    // Their text: the count's worth of 1 KiB messages fits, and 14 minutes of a radar's 30 KB messages at 10 Hz.
    std::int64_t backlogBytes = 256LL * 1024 * 1024;
};

struct TelemetryStoreTag
{
    static constexpr const char* backlogRows = "backlog_rows";
    static constexpr const char* backlogBytes = "backlog_bytes";
};

// How much of a source's telemetry may wait for the database; every key optional, at least 1.
struct TelemetryStoreBounds
{
    // Values waiting besides the batch being written; beyond, the oldest are dropped.
    std::int64_t backlogRows = 100000;
    // The text of their tags and values: the rows' worth of 1 KiB values fits.
    std::int64_t backlogBytes = 128LL * 1024 * 1024;
};

struct TrackBoundsTag
{
    static constexpr const char* livePointsPerTrack = "live_points_per_track";
    static constexpr const char* liveEventsPerTrack = "live_events_per_track";
    static constexpr const char* livePointsPerSource = "live_points_per_source";
    static constexpr const char* liveEventsPerSource = "live_events_per_source";
    static constexpr const char* storeBacklogTracks = "store_backlog_tracks";
    static constexpr const char* storeBacklogPoints = "store_backlog_points";
    static constexpr const char* answerMaxBytes = "answer_max_bytes";
};

// What each source's live tracks and track store may hold, and one track search's answer; every key optional,
// at least 1.
struct TrackBounds
{
    // A track of two hours at 10 Hz fits; events are its alarm and classification events.
    std::int64_t livePointsPerTrack = 72000;
    std::int64_t liveEventsPerTrack = 72000;
    std::int64_t livePointsPerSource = 1000000;
    std::int64_t liveEventsPerSource = 1000000;
    // Finished tracks waiting for the database besides the batch being written.
    std::int64_t storeBacklogTracks = 10000;
    std::int64_t storeBacklogPoints = 1000000;
    // The JSON of one "provider/find_tracks" answer, as estimated from its points before they are read.
    std::int64_t answerMaxBytes = 64LL * 1024 * 1024;
};

struct SettingsTag
{
    static constexpr const char* restEntry = "rest_entry";
    static constexpr const char* sourceEntry = "source_entry";
    static constexpr const char* cleanup = "cleanup_policy";
    static constexpr const char* videoCollector = "video_collector";
    // Optional: without it the defaults of FeedStore hold.
    static constexpr const char* feedStore = "feed_store";
    // Optional: without it the defaults of TelemetryStoreBounds hold.
    static constexpr const char* telemetryStore = "telemetry_store";
    // Optional: without it the defaults of TrackBounds hold.
    static constexpr const char* tracks = "tracks";
};

// The service's settings file, read once at start-up.
struct Settings
{
    RestEntry restEntry;
    SourceEntrySettings sourceEntry;
    CleanupPolicy cleanup;
    VideoCollector videoCollector;
    FeedStore feedStore;
    TelemetryStoreBounds telemetryStore;
    TrackBounds tracks;
};

bool operator==(const RestEntry& a, const RestEntry& b);
bool operator==(const SourceEntrySettings& a, const SourceEntrySettings& b);
bool operator==(const CleanupPolicy& a, const CleanupPolicy& b);
bool operator==(const VideoCollector& a, const VideoCollector& b);
bool operator==(const FeedStore& a, const FeedStore& b);
bool operator==(const TelemetryStoreBounds& a, const TelemetryStoreBounds& b);
bool operator==(const TrackBounds& a, const TrackBounds& b);
bool operator==(const Settings& a, const Settings& b);

// One key the settings file may hold: the path of the section that holds it ("" for the file's own sections,
// "rest_entry > http_server" for a key of that endpoint), its name, and whether the file may leave it out (an
// optional key left out keeps its default; a section left empty is a section without keys).
struct SettingsKey
{
    const char* section;
    const char* key;
    bool optional;
};

// Every key the reader takes, sections included, in the order of the shipped file. A key of the file that is none
// of its section's here is named as unknown, so that a key the reader takes cannot be left out of this list.
const std::vector<SettingsKey>& settingsKeys();

// Reads "../etc/qel-archive.yaml". Every key the file holds that is none of the settings' is one WARNING naming it;
// a file that cannot be used (missing, unreadable, a key missing or a value that cannot be read) gives nothing and
// one ERROR naming the file, the first invalid key and what is wrong with it.
std::optional<Settings> loadConfig();

} // namespace qel::archive::server
