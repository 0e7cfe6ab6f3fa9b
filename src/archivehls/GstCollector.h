#pragma once

#include "archivehls/Collector.h"
#include "core/gst/RtspProtocols.h"
#include "zef.net/StableLinkPolicySettings.h"

#include <QObject>
#include <QString>

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

typedef struct _GOutputStream GOutputStream;

namespace zef::net {
class StableLinkController;
}

namespace qel::archive::hls {

// Where the single-pipeline recorder keeps its rolling window.
struct StorageSettings
{
    // Inside "../cache/hls"; emptied of its files at every start.
    std::filesystem::path folder;
    // Not read.
    std::int64_t reserved = 0;
    // The sink's numbered pattern of fragment names, relative to the folder.
    std::string segmentLocation = "segment%05d.ts";
    // The playlist's name, relative to the folder.
    std::string playlistLocation = "playlist.m3u8";
};

namespace internal {

class BusReader;

// Records one RTSP stream of H.264 in RTP through one pipeline into a rolling HLS window in one folder:
// the sink names, writes and rotates the fragments and rewrites its playlist; nothing is registered and no
// metadata is read. A link controller starts the pipeline and restarts it when data stops.
//
// What it keeps true: it deletes only regular files directly in its own folder, never a folder, never
// through a symbolic link, and a folder that is not a sub-folder of "../cache/hls" is refused.
class GstCollector : public QObject, public Collector
{
    Q_OBJECT

public:
    static constexpr guint playlistLength = 20;
    static constexpr guint maxFiles = 30;
    static constexpr guint targetDurationSeconds = 3;

    // Throws exception::InvalidValue for a folder it must not empty, exception::MissingEntity naming a
    // GStreamer element that cannot be made.
    GstCollector(const QString& name, QFlags<zef::gst::RtspProtocols::Protocol> protocols,
                 const zef::net::StableLinkPolicySettings& linkPolicy, StorageSettings storage,
                 std::function<void(long long)> started, std::function<void(long long)> stopped,
                 QObject* parent = nullptr);
    // Stops the pipeline synchronously: no GStreamer callback may reach a freed recorder.
    ~GstCollector() override;

    void setUrl(const char* url) override;
    void start() override;
    void stop() override;
    void setCredentials(const QString& login, const QString& password) override;

    // For observers.
    zef::net::StableLinkController* linkController() const;
    GstElement* pipeline() const;

    // The folder as it must be: below "../cache/hls", no "." or "..", not reached through a symbolic link.
    static void checkFolder(const std::filesystem::path& folder);

signals:
    void playingStarted();
    void playingStopped();
    void playingInterrupted();
    void playingResponded();

private:
    void notifyPlayingStarted(long long second);
    void notifyPlayingStopped();
    void notifyInterrupted();
    void notifyResponded();
    void notifyReady();

    void setupGstPipeline();
    void setupLinkController(const QString& name);
    void startPlaying();
    void stopPlaying();
    void cleanDirectory();
    long long firstSecondOrNow() const;

    static void onLinkSource(GstElement* source, GstPad* pad, gpointer self);
    static GOutputStream* getPlaylistStreamCallback(GstElement* sink, gchar* location, gpointer self);
    static GstPadProbeReturn processSinkBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    QFlags<zef::gst::RtspProtocols::Protocol> m_protocols;
    StorageSettings m_storage;
    std::function<void(long long)> m_started;
    std::function<void(long long)> m_stopped;
    zef::net::StableLinkController* m_linkController = nullptr;
    // Set by the recorder's thread before playing; cleared by one streaming thread each.
    std::atomic<bool> m_firstBufferPending{true};
    std::atomic<bool> m_firstPlaylistWritePending{true};
    // Seconds of the first and the last buffer since the start; -1 while none came.
    std::atomic<long long> m_firstSecond{-1};
    std::atomic<long long> m_lastSecond{-1};

    GstElement* m_pipeline = nullptr;
    std::unique_ptr<BusReader> m_busReader;
    GstElement* m_source = nullptr;
    GstElement* m_queue = nullptr;
    GstElement* m_depay = nullptr;
    GstElement* m_parser = nullptr;
    GstElement* m_sink = nullptr;
    gulong m_probeId = 0;
};

} // namespace internal

std::unique_ptr<Collector> buildGstCollector(const QString& name, QFlags<zef::gst::RtspProtocols::Protocol> protocols,
                                             const zef::net::StableLinkPolicySettings& linkPolicy,
                                             StorageSettings storage, std::function<void(long long)> started,
                                             std::function<void(long long)> stopped);

} // namespace qel::archive::hls
