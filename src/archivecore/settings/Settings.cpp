/*
 * Loads the archive settings from a YAML file and compares settings for equality. loadConfig()
 * reads the file, gathers the keys it does not know and decodes the rest; the result is handed out
 * only if decoding ran to its end, otherwise the cause is logged and the optional stays empty. The
 * path of a failed key is kept in YAML::KeyPathScope, outside the function, so it is reset before
 * loading and read after a failure.
 */
#include "archivecore/settings/Settings.h"

#include "archivecore/settings/SettingsFile.h"
#include "archivecore/settings/SettingsVsYaml.h"

#include "log/Logger.h"
#include "qttypes/FileLocations.h"
#include "qttypes/ExceptionText.h"
#include "qttypes/Strings.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <optional>
#include <tuple>
#include <vector>

namespace qel::archive::server {

namespace {

std::string archiveConfigFile()
{
    return appkit::configFile("qel-archive.yaml");
}

// What a missing key's failure says: "missing" when the failed path ends at that key, else the key's name
// (the endpoint readers do not name their own keys in the path).
std::string missingKeyText(const std::string& message, const std::string& failedPath)
{
    // yaml-cpp puts this text before the key in an InvalidNode message: first invalid key: "port"
    // gives port. Without it no key can be named.
    const std::string marker = "first invalid key: \"";
    const std::size_t at = message.find(marker);
    if (at == std::string::npos) {
        return "missing";
    }
    const std::size_t begin = at + marker.size();
    // If the closing quote is absent, find() returns npos and substr() takes the rest of the
    // message.
    const std::string key = message.substr(begin, message.find('"', begin) - begin);
    // The separator belongs to the tail so that only a whole key matches. For key "port", the path
    // "rest > port" (11 characters, tail 7) matches from position 4 and gives "missing"; the path
    // "rest" does not match, so the key is named. The size check keeps the subtraction from
    // wrapping around.
    const std::string tail = " > " + key;
    const bool named = failedPath == key
        || (failedPath.size() > tail.size() && failedPath.compare(failedPath.size() - tail.size(), tail.size(), tail) == 0);
    return named || key.empty() ? std::string("missing") : "the key \"" + strings::escapedForLog(key, 256) + "\" is missing";
}

} // namespace

// The fields are listed by hand, here and in the operators below: a new field must be added, or
// entries that differ only in it count as equal.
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

// A new section needs a term here and an operator== of its own.
bool operator==(const Settings& a, const Settings& b)
{
    return a.restEntry == b.restEntry && a.sourceEntry == b.sourceEntry && a.cleanup == b.cleanup
        && a.videoCollector == b.videoCollector && a.feedStore == b.feedStore && a.telemetryStore == b.telemetryStore
        && a.tracks == b.tracks;
}

std::optional<Settings> loadConfig()
{
    const std::string path = archiveConfigFile();
    // Otherwise a path left by an earlier failed load could be reported as the cause of this one.
    YAML::KeyPathScope::reset();
    std::optional<Settings> loaded;
    std::string failure;
    std::vector<std::string> unknown;
    try {
        const YAML::Node root = loadSettingsFile(path);
        // Gathered before decoding, so the list is still there for the warnings when decoding
        // throws.
        unknown = YAML::unknownSettingsKeys(root);
        Settings settings;
        YAML::convert<Settings>::decode(root, settings);
        // Reached only when decode() has not thrown, so a half-filled Settings stays local to the
        // try block.
        loaded = settings;
    } catch (const YAML::InvalidNode& error) {
        // InvalidNode derives from std::exception, so its handler must come first to get the key's
        // name out of the message.
        failure = missingKeyText(error.msg, YAML::KeyPathScope::failedPath());
    } catch (const std::exception& error) {
        failure = exception::logText(error);
    }
    // Each unknown key once, whether the file is used or not: a misspelt or misplaced key is the likeliest cause of a
    // missing one.
    for (const std::string& key : unknown) {
        APPKIT_LOG(appkit::logger::SeverityLevel::WARNING) << unknownKeyText(key, "archive config '" + path + "'");
    }
    if (!loaded) {
        // A partial file is no better than a missing one: nothing of it is kept, and the service does not start.
        // The first invalid key is the cause an operator looks for; what fails after it follows from it.
        const std::string key = YAML::KeyPathScope::failedPath();
        // With the path "rest > port" the line ends in: invalid key "rest > port": missing. With
        // no path, as when a failure is not tied to a key, that part is left out.
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
            << "Unable to load archive config '" << path << "': "
            << (key.empty() ? std::string() : "invalid key \"" + key + "\": ") << failure;
    }
    return loaded;
}

} // namespace qel::archive::server
