#include "archivecore/settings/Settings.h"

#include "archivecore/settings/SettingsVsYaml.h"

#include "log/Logger.h"
#include "qttypes/FileLocations.h"
#include "qttypes/ExceptionText.h"

#include <exception>
#include <tuple>

namespace qel::archive::server {

namespace {

std::string archiveConfigFile()
{
    return appkit::configFile("qel-archive.yaml");
}

} // namespace

bool operator==(const RestEntry& a, const RestEntry& b)
{
    return a.httpServer == b.httpServer && a.broadcastServer == b.broadcastServer
        && a.broadcastMaxClients == b.broadcastMaxClients
        && a.broadcastMaxClientsPerAddress == b.broadcastMaxClientsPerAddress
        && a.broadcastMaxQueuedBytes == b.broadcastMaxQueuedBytes && a.httpMaxConnections == b.httpMaxConnections
        && a.httpMaxRequestsPerAddress == b.httpMaxRequestsPerAddress && a.httpMaxHeldBytes == b.httpMaxHeldBytes
        && a.httpReservedWorkers == b.httpReservedWorkers;
}

bool operator==(const SourceEntrySettings& a, const SourceEntrySettings& b)
{
    return std::tie(a.serviceHttpPort, a.serviceBroadcastPort, a.videoServerHttpPort, a.rtspPort)
        == std::tie(b.serviceHttpPort, b.serviceBroadcastPort, b.videoServerHttpPort, b.rtspPort)
        && a.rtspProtocols == b.rtspProtocols && a.feedMaxMessageBytes == b.feedMaxMessageBytes;
}

bool operator==(const CleanupPolicy& a, const CleanupPolicy& b)
{
    return std::tie(a.videoCleanupPeriodHours, a.videoStoreLimitHours, a.videoStoreReserveHours,
                    a.dbCleanupPeriodHours, a.dbStoreLimitHours)
        == std::tie(b.videoCleanupPeriodHours, b.videoStoreLimitHours, b.videoStoreReserveHours,
                    b.dbCleanupPeriodHours, b.dbStoreLimitHours);
}

bool operator==(const VideoCollector& a, const VideoCollector& b)
{
    return a.hlsSegmentDurationSeconds == b.hlsSegmentDurationSeconds;
}

bool operator==(const FeedStore& a, const FeedStore& b)
{
    return a.backlogMessages == b.backlogMessages && a.backlogBytes == b.backlogBytes;
}

bool operator==(const TelemetryStoreBounds& a, const TelemetryStoreBounds& b)
{
    return a.backlogRows == b.backlogRows && a.backlogBytes == b.backlogBytes;
}

bool operator==(const TrackBounds& a, const TrackBounds& b)
{
    return std::tie(a.livePointsPerTrack, a.liveEventsPerTrack, a.livePointsPerSource, a.liveEventsPerSource,
                    a.storeBacklogTracks, a.storeBacklogPoints, a.answerMaxBytes)
        == std::tie(b.livePointsPerTrack, b.liveEventsPerTrack, b.livePointsPerSource, b.liveEventsPerSource,
                    b.storeBacklogTracks, b.storeBacklogPoints, b.answerMaxBytes);
}

bool operator==(const Settings& a, const Settings& b)
{
    return a.restEntry == b.restEntry && a.sourceEntry == b.sourceEntry && a.cleanup == b.cleanup
        && a.videoCollector == b.videoCollector && a.feedStore == b.feedStore && a.telemetryStore == b.telemetryStore
        && a.tracks == b.tracks;
}

Settings loadConfig()
{
    const std::string path = archiveConfigFile();
    YAML::KeyPathScope::reset();
    try {
        const YAML::Node root = YAML::LoadFile(path);
        if (!root.IsDefined() || root.IsNull()) {
            throw YAML::TypedBadConversion<Settings>(root.Mark());
        }
        Settings settings;
        if (!YAML::convert<Settings>::decode(root, settings)) {
            throw YAML::TypedBadConversion<Settings>(root.Mark());
        }
        return settings;
    } catch (const std::exception& error) {
        // A partial file is no better than a missing one: nothing of it is kept.
        // The first invalid key is the cause an operator looks for; what fails after it follows from it.
        const std::string key = YAML::KeyPathScope::failedPath();
        APPKIT_LOG(appkit::logger::SeverityLevel::WARNING)
            << "Unable to load archive config '" << path << "': "
            << (key.empty() ? std::string() : "invalid key \"" + key + "\": ") << exception::logText(error);
        return Settings();
    }
}

} // namespace qel::archive::server
