#pragma once

#include "archivehls/Collector.h"
#include "archivehls/Segment.h"
#include "archivehls/SegmentsStorage.h"
#include "core/gst/RtspProtocols.h"
#include "zef.net/StableLinkPolicySettings.h"

#include <QObject>
#include <QString>

#include <gsl/gsl>

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _GstAppSink GstAppSink;
typedef struct _GOutputStream GOutputStream;

namespace qel::archive::core {
class TargetMetaSignals;
}

namespace zef::net {
class StableLinkController;
}

namespace qel::video::detector::klv {
class FaultLog;
}

namespace qel::archive::hls {

namespace internal {
class BusReader;
class CallbackGate;
class SpaceShortage;
}

// Records one camera stream: RTP carrying an MPEG transport stream from rtspsrc, split by tsdemux into the
// H.264 video, written by hlssink2 as fragments named by the UTC second of their first frame, and the KLV metadata,
// decoded into target rectangles and drone metadata. A link controller starts the pipeline, watches that
// data keeps flowing and restarts it when it stops.
//
// What it keeps true: every fragment file it creates becomes exactly one segment handed to the storage
// (when the next fragment opens, and once playing has stopped), unless the muxer wrote no frame into it or the file
// holds no byte (its writes failed) or a full disk cut it short: that file is removed, so that no entry without
// its media is played. A full disk stops no pipeline: the fragments are dropped until there is room again. A
// fragment never replaces a file, and a segment never spans a time without data. A fragment holds whole frames only: when the stream ends without
// warning (the camera gone, the connection cut), the frame still arriving is dropped, not written. A segment's duration is the media its file holds, measured on
// the frames the sink's muxer writes into it (first to last, plus one frame), and its start is the wall-clock
// time of its first frame; the first segment of every start of playing is marked as a discontinuity, since
// the timestamps of a new pipeline begin anew.
class SplitCollector : public QObject, public Collector
{
    Q_OBJECT

public:
    // Throws exception::MissingEntity naming the element when a GStreamer element cannot be made.
    SplitCollector(const QString& name, QFlags<zef::gst::RtspProtocols::Protocol> protocols,
                   const zef::net::StableLinkPolicySettings& policy, std::unique_ptr<SegmentsStorage> storage,
                   std::function<void(long long)> started, std::function<void(long long)> stopped,
                   gsl::not_null<qel::archive::core::TargetMetaSignals*> metaSignals, QObject* parent = nullptr);
    // Stops the pipeline synchronously and closes a segment still open: at shutdown the controller's
    // requests are never processed, and no GStreamer callback may reach a freed recorder. A pipeline that does not
    // reach NULL is kept with the recorder's probes off it; its open segment, which may still be written, gets no
    // row.
    ~SplitCollector() override;

    void setUrl(const char* url) override;
    void start() override;
    void stop() override;
    void setCredentials(const QString& login, const QString& password) override;

    // The supervision of the stream, for observers.
    zef::net::StableLinkController* linkController() const;
    // The pipeline's bus (a new reference), for observers: the recorder reads every message as it is posted.
    GstBus* pipelineBus() const;

    static std::string timeForTimestamp(long second);
    static std::string dateForTimestamp(long second);
    // The folder joined with the name; missing parent folders are created.
    static std::filesystem::path fullPathForTimestamp(const std::filesystem::path& folder, const std::string& name);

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

    void setupGstPipeline();
    void setupLinkController(const QString& name);
    void recreateVideoSink();
    void startPlaying();
    void stopPlaying();
    void addDataElements();
    void removeDataElements();

    // The frames of the open fragment as the sink's muxer writes them, by running time.
    struct FragmentMedia
    {
        std::uint64_t frames = 0;
        GstClockTime firstTime = GST_CLOCK_TIME_NONE;
        GstClockTime lastTime = GST_CLOCK_TIME_NONE;
        GstClockTime previousTime = GST_CLOCK_TIME_NONE;
    };

    struct ClosedFragment
    {
        Segment segment;
        // False for a file the muxer wrote no frame into (opened as playing stopped).
        bool holdsFrames = true;
    };

    // The open fragment with the media it holds, leaving none open; empty when none is open. Under the mutex.
    std::optional<ClosedFragment> takeOpenSegment();
    // Hands a fragment with frames to the storage and announces it, under the name of its start's second; removes
    // the file of one without.
    void finishFragment(ClosedFragment fragment);
    // The name of the segment's start second that the file now has: the file is moved there, never over another
    // one; the name it has when it cannot be moved.
    std::string nameForStart(const Segment& segment) const;
    void processReadySegment(const Segment& segment);
    // Once the pipeline writes no more.
    void closeOpenSegment();
    GOutputStream* openFragment(GstElement* sink);
    void watchMuxer();
    // Takes the recorder's probes off the sink's muxer.
    void removeMuxerProbes();
    // Under the mutex.
    void countOutput(GstBuffer* buffer);
    void processKlvMeta(const std::map<int, std::vector<std::byte>>& items);

    static void onLinkSource(GstElement* source, GstPad* pad, gpointer self);
    static void onDemuxerNoMorePads(GstElement* demuxer, gpointer self);
    static gboolean onDemuxerPadCallback(GstElement* element, GstPad* pad, gpointer pads);
    static GOutputStream* getFragmentStreamCallback(GstElement* sink, gchar* location, gpointer self);
    static GstFlowReturn onNewSampleFromDataSink(GstAppSink* sink, gpointer self);
    static GstPadProbeReturn processSinkBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn processDemuxerEvent(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn processVideoBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn processDataBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static void onMuxerPadAdded(GstElement* muxer, GstPad* pad, gpointer self);
    static GstPadProbeReturn processMuxedBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self);
    static GstPadProbeReturn processMuxerOutput(GstPad* pad, GstPadProbeInfo* info, gpointer self);

    QFlags<zef::gst::RtspProtocols::Protocol> m_protocols;
    std::unique_ptr<SegmentsStorage> m_storage;
    std::function<void(long long)> m_started;
    std::function<void(long long)> m_stopped;
    gsl::not_null<qel::archive::core::TargetMetaSignals*> m_signals;
    zef::net::StableLinkController* m_linkController = nullptr;
    // Unread playlist of the sink, one per stream.
    std::filesystem::path m_playlistFolder;

    // Shared between the streaming threads and the recorder's thread.
    mutable std::mutex m_mutex;
    bool m_firstBufferPending = true;
    long long m_lastSecond = -1;
    // Wall-clock milliseconds less running-time milliseconds, from the first frame after a start of playing.
    std::optional<std::int64_t> m_wallOffsetMs;
    // The next segment handed over is the first since a start of playing.
    bool m_runStartPending = true;
    long long m_openStart = -1;
    std::string m_openName;
    FragmentMedia m_openMedia;
    // Whether the sink's muxer output is watched, so that a fragment without frames is known as such.
    bool m_framesCounted = false;
    // The duration of the frames the muxer takes, when the stream gives one; else the interval last measured.
    GstClockTime m_frameDuration = GST_CLOCK_TIME_NONE;
    GstClockTime m_frameInterval = GST_CLOCK_TIME_NONE;
    // Set while playing stops and after destruction began: no new fragment is opened then.
    bool m_stopping = false;
    bool m_dataInPipeline = false;
    // The stream ended: what the demuxer still pushes is the frame whose end never came.
    bool m_streamEnded = false;
    GstPad* m_klvPad = nullptr;
    // One ERROR a minute for the stream's faulty metadata, with the count of what was dropped meanwhile.
    std::unique_ptr<qel::video::detector::klv::FaultLog> m_klvFaults;
    // The fragments a full disk cut short, shared with their streams.
    std::shared_ptr<internal::SpaceShortage> m_shortage;

    GstElement* m_pipeline = nullptr;
    std::unique_ptr<internal::BusReader> m_busReader;
    // The user data of every GStreamer callback of the recorder.
    std::unique_ptr<internal::CallbackGate> m_callbacks;
    GstElement* m_source = nullptr;
    GstElement* m_depay = nullptr;
    GstElement* m_demuxer = nullptr;
    GstElement* m_videoQueue = nullptr;
    GstElement* m_parser = nullptr;
    GstElement* m_sink = nullptr;
    // The sink's muxer, held while the sink lives; null when it cannot be reached.
    GstElement* m_muxer = nullptr;
    // Held with a reference of their own, since they leave and join the pipeline.
    GstElement* m_dataQueue = nullptr;
    GstElement* m_dataSink = nullptr;
    gulong m_probeId = 0;
    gulong m_eventProbeId = 0;
    gulong m_videoProbeId = 0;
    gulong m_dataProbeId = 0;
    // The probes on the sink's muxer pads, with a reference to each pad; under the mutex.
    std::vector<std::pair<GstPad*, gulong>> m_muxerProbes;
};

std::unique_ptr<Collector> buildSplitCollector(const QString& name, QFlags<zef::gst::RtspProtocols::Protocol> protocols,
                                               const zef::net::StableLinkPolicySettings& policy,
                                               std::unique_ptr<SegmentsStorage> storage,
                                               std::function<void(long long)> started,
                                               std::function<void(long long)> stopped,
                                               gsl::not_null<qel::archive::core::TargetMetaSignals*> metaSignals);

} // namespace qel::archive::hls
