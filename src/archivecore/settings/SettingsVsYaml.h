#pragma once

#include "archivecore/settings/Settings.h"

#include <QString>

#include <yaml-cpp/yaml.h>

#include <string>
#include <vector>

namespace YAML {

// Every key is required: a missing one raises the library's invalid-node error, a value that does not
// convert its bad-conversion error with the node's position. decode never answers false.
template <>
struct convert<qel::archive::server::RestEntry>
{
    static Node encode(const qel::archive::server::RestEntry& entry);
    static bool decode(const Node& node, qel::archive::server::RestEntry& entry);
};

template <>
struct convert<qel::archive::server::SourceEntrySettings>
{
    static Node encode(const qel::archive::server::SourceEntrySettings& settings);
    static bool decode(const Node& node, qel::archive::server::SourceEntrySettings& settings);
};

template <>
struct convert<qel::archive::server::CleanupPolicy>
{
    static Node encode(const qel::archive::server::CleanupPolicy& policy);
    static bool decode(const Node& node, qel::archive::server::CleanupPolicy& policy);
};

template <>
struct convert<qel::archive::server::VideoCollector>
{
    static Node encode(const qel::archive::server::VideoCollector& collector);
    static bool decode(const Node& node, qel::archive::server::VideoCollector& collector);
};

// Every key optional, each at least 1.
template <>
struct convert<qel::archive::server::FeedStore>
{
    static Node encode(const qel::archive::server::FeedStore& store);
    static bool decode(const Node& node, qel::archive::server::FeedStore& store);
};

// Every key optional, each at least 1.
template <>
struct convert<qel::archive::server::TelemetryStoreBounds>
{
    static Node encode(const qel::archive::server::TelemetryStoreBounds& bounds);
    static bool decode(const Node& node, qel::archive::server::TelemetryStoreBounds& bounds);
};

// Every key optional, each at least 1.
template <>
struct convert<qel::archive::server::TrackBounds>
{
    static Node encode(const qel::archive::server::TrackBounds& bounds);
    static bool decode(const Node& node, qel::archive::server::TrackBounds& bounds);
};

// Every section is required but "feed_store", "telemetry_store" and "tracks"; a section left empty is read as one
// without keys.
template <>
struct convert<qel::archive::server::Settings>
{
    static Node encode(const qel::archive::server::Settings& settings);
    static bool decode(const Node& node, qel::archive::server::Settings& settings);
};

// The keys being read on this thread, outermost first, while a readFromNode runs; when a read fails, the path of
// the innermost key whose read failed is kept until the next reset, so that the failure can name it
// ("source_entry > video_server > rtsp_port").
class KeyPathScope
{
public:
    explicit KeyPathScope(const char* key);
    ~KeyPathScope();
    KeyPathScope(const KeyPathScope&) = delete;
    KeyPathScope& operator=(const KeyPathScope&) = delete;

    // Forgets the path of the last failure.
    static void reset();
    // The path of the first failed key since the reset; empty when no key failed.
    static std::string failedPath();

private:
    int m_uncaught;
};

// The paths of the keys of a settings file that are none of their section's in settingsKeys(), in the file's order
// ("rest_entry > http_max_conections"): the whole file is looked at, whether or not its keys can be read, since a
// misspelt or misplaced key is the likeliest cause of a missing one.
std::vector<std::string> unknownSettingsKeys(const Node& root);

// out = node[key] converted; out is assigned only after the conversion succeeded.
template <typename T>
void readFromNode(const Node& node, const char* key, T& out)
{
    const KeyPathScope scope(key);
    const Node value = node[key];
    if (!value.IsDefined()) {
        throw InvalidNode(key);
    }
    if (value.IsNull()) {
        throw TypedBadConversion<T>(value.Mark());
    }
    T converted = value.as<T>();
    out = std::move(converted);
}

template <>
void readFromNode<QString>(const Node& node, const char* key, QString& out);

} // namespace YAML
