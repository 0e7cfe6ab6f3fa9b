// GIO before Qt: its structures have members named like a Qt keyword.
#include <gio/gio.h>

#include "archivehls/SplitCollector.h"

#include "archivehls/FragmentStream.h"
#include "archivehls/RecorderParts.h"

#include "core/archive/TargetMetaSignals.h"
#include "core/gst/PtrGObject.h"
#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "qttypes/Strings.h"
#include "video/DroneMeta.h"
#include "video/KlvConverter.h"
#include "video/KlvFaultLog.h"
#include "video/TargetRectsRTPParam.h"
#include "video/TrackRectsConversion.h"
#include "zef.net/PeriodicalLinkPolicy.h"
#include "zef.net/StableLinkController.h"

#include <gst/app/gstappsink.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qel::archive::hls {

using appkit::logger::SeverityLevel;
using qel::video::detector::core::DroneMeta;
using qel::video::detector::core::TrackRects;
using qel::video::detector::rtp::TargetRectsRTPParam;
using zef::gst::PtrGObject;
using internal::currentSecond;
using internal::ElementMaker;

namespace {

constexpr int klvRectsKey = 3;
constexpr int klvDroneMetaKey = 1;
// Serves both as the least size accepted and as the number of bytes copied in processKlvMeta, so
// the copy cannot read past a shorter value.
constexpr std::size_t droneMetaContentSize = sizeof(DroneMeta::content);
// The sink's unread playlist lists this many fragments; the files themselves go with retention.
constexpr guint playlistLength = 5;
// Distinct names tried for fragments that open within one second.
constexpr int maxNameSuffix = 1000;

std::int64_t wallMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The buffer's presentation time, or its decoding time when it has none.
GstClockTime frameTime(GstBuffer* buffer)
{
    return GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
}

// 0, or the errno of the failure: EEXIST when the destination exists, which is never replaced.
int moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    // The check for an existing destination and the rename are one step in the kernel, so no file
    // created in between can be overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    // Only a refusal of the flag or of the call itself leads to the fallback; EEXIST and the other
    // failures go to the caller. In the fallback both names refer to the same file after the link,
    // and removing the old name leaves the new one.
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without the flag: a hard link is refused where the name exists.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return errno;
    }
    ::unlink(from.c_str());
    return 0;
}

std::string formatUtc(long second, const char* format)
{
    const std::time_t time = static_cast<std::time_t>(second);
    std::tm parts{};
    // The reentrant form, because streaming threads and the recorder's thread both format names.
    // Second 3661 with "%H:%M:%S" gives "01:01:01".
    gmtime_r(&time, &parts);
    char text[32] = {};
    std::strftime(text, sizeof(text), format, &parts);
    return text;
}

// Takes every write and keeps nothing.
GOutputStream* discardingStream()
{
    GFile* nowhere = g_file_new_for_path("/dev/null");
    // Null when the device cannot be opened; otherwise the caller owns the stream.
    GFileOutputStream* stream = g_file_append_to(nowhere, G_FILE_CREATE_NONE, nullptr, nullptr);
    g_object_unref(nowhere);
    return stream != nullptr ? G_OUTPUT_STREAM(stream) : nullptr;
}

} // namespace

SplitCollector::SplitCollector(const QString& name, QFlags<zef::gst::RtspProtocols::Protocol> protocols,
                               const zef::net::StableLinkPolicySettings& policy, std::unique_ptr<SegmentsStorage> storage,
                               std::function<void(long long)> started, std::function<void(long long)> stopped,
                               gsl::not_null<qel::archive::core::TargetMetaSignals*> metaSignals, QObject* parent)
    : QObject(parent)
    , m_protocols(protocols)
    , m_storage(std::move(storage))
    , m_started(std::move(started))
    , m_stopped(std::move(stopped))
    , m_signals(metaSignals)
    , m_klvFaults(std::make_unique<qel::video::detector::klv::FaultLog>(name.toStdString()))
    , m_shortage(std::make_shared<internal::SpaceShortage>(name.toStdString()))
{
    // A child of this object, so Qt deletes it with the recorder.
    m_linkController =
        new zef::net::StableLinkController(std::make_unique<zef::net::PeriodicalLinkPolicy>(policy), this);

    const auto base = m_storage->basePath();
    // Built from the last two parts of the storage folder and relative to the working directory: a
    // base of "/data/cam/main" gives "../tmp/hls/cam/main".
    m_playlistFolder = std::filesystem::path("../tmp/hls") / base.parent_path().filename() / base.filename();

    ElementMaker maker;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    // Turns the floating reference into one the recorder owns; the destructor or the catch below
    // gives it back.
    gst_object_ref_sink(pipeline);
    try {
        m_source = maker.make("rtspsrc", "Source");
        m_depay = maker.make("rtpmp2tdepay", "RTP Depay");
        m_demuxer = maker.make("tsdemux", "Demuxer");
        m_videoQueue = maker.make("queue", "Video Queue");
        m_parser = maker.make("h264parse", "H.264 parse");
        m_dataQueue = maker.make("queue", "Data Queue");
        m_dataSink = maker.make("appsink", "Data Sink");
        // The sink is made at every start; its factory is checked here so that a recorder that could never
        // record is not built.
        if (GstElementFactory* factory = gst_element_factory_find("hlssink2")) {
            gst_object_unref(factory);
        } else {
            // Called for its failure: the factory was just not found, so this logs it and throws
            // the same exception as for the other elements.
            maker.make("hlssink2", "Sink");
        }
    } catch (...) {
        // Only the pipeline is released here. The elements are still the maker's, whose destructor
        // drops them as the exception leaves the constructor.
        gst_object_unref(pipeline);
        throw;
    }
    // From here on the recorder holds one reference per element, besides the one a bin takes when
    // the element is added to it.
    maker.release();
    m_pipeline = pipeline;
    m_busReader = std::make_unique<internal::BusReader>(m_pipeline, name.toStdString());
    // Must exist before setupGstPipeline, which hands its address to the signals and probes as
    // their user data.
    m_callbacks = std::make_unique<internal::CallbackGate>(this);

    setupGstPipeline();
    setupLinkController(name);
}

SplitCollector::~SplitCollector()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set before the sink is woken: a thread that then asks for a fragment gets a discarding
        // stream instead of a new file.
        m_stopping = true;
    }
    // The order from here matters: wake the sink, stop the pipeline, detach the callbacks, close
    // the gate, and only then close the last segment and release the elements. Before any start
    // m_sink is null, which the wake accepts.
    internal::wakeSinkForStop(m_sink);
    const bool stopped = internal::stopForDestruction(m_pipeline);

    // The pads are looked up again because only the probe numbers were kept in setupGstPipeline.
    if (GstPad* pad = gst_element_get_static_pad(m_demuxer, "sink")) {
        gst_pad_remove_probe(pad, m_probeId);
        gst_pad_remove_probe(pad, m_eventProbeId);
        gst_object_unref(pad);
    }
    if (GstPad* pad = gst_element_get_static_pad(m_videoQueue, "sink")) {
        gst_pad_remove_probe(pad, m_videoProbeId);
        gst_object_unref(pad);
    }
    if (GstPad* pad = gst_element_get_static_pad(m_dataQueue, "sink")) {
        gst_pad_remove_probe(pad, m_dataProbeId);
        gst_object_unref(pad);
    }
    removeMuxerProbes();
    // Handlers are matched by their user data, the gate, so this removes the ones connected with
    // it and no others. The sink and the muxer are null when playing was never started.
    for (GstElement* element : {m_source, m_demuxer, m_dataSink, m_sink, m_muxer}) {
        if (element != nullptr) {
            g_signal_handlers_disconnect_by_data(element, m_callbacks.get());
        }
    }
    // A callback a thread of a pipeline that did not stop is still in ends here; none begins any more.
    m_callbacks->close();
    if (!stopped) {
        // Its open file may still be written into: it gets no row.
        std::string open;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Read only once the gate is closed, when no callback can still open another fragment
            // for this recorder.
            open = m_openName;
        }
        internal::keepUnstopped(
            m_pipeline, std::move(m_busReader), std::move(m_callbacks),
            open.empty() ? std::string()
                         : "its open fragment "
                             + strings::escapedForLog(fullPathForTimestamp(m_storage->basePath(), open).u8string(),
                                                      strings::maxLoggedTextBytes)
                             + " gets no segment");
        // Leaves before the unrefs below: the pipeline's threads may still use the elements, so
        // their references are kept as well.
        return;
    }
    // The pipeline is in NULL here, so the muxer's output has been counted in full and the file
    // gets its final duration and name.
    closeOpenSegment();
    // The reference that watchMuxer got from the split muxer's property.
    if (m_muxer != nullptr) {
        gst_object_unref(m_muxer);
    }

    for (GstElement* element : {m_source, m_depay, m_demuxer, m_videoQueue, m_parser}) {
        gst_object_unref(element);
    }
    gst_object_unref(m_dataQueue);
    gst_object_unref(m_dataSink);
    if (m_sink != nullptr) {
        gst_object_unref(m_sink);
    }
    // The handler leaves the bus before the recorder drops its pipeline reference, so a message
    // posted while the pipeline is torn down finds no reader to call.
    m_busReader.reset();
    gst_object_unref(m_pipeline);
}

void SplitCollector::setUrl(const char* url)
{
    internal::setRtspSource(m_source, m_protocols, url);
}

void SplitCollector::setCredentials(const QString& login, const QString& password)
{
    internal::setRtspCredentials(m_source, login, password);
}

void SplitCollector::start()
{
    // Starts nothing itself: the controller answers with connectLink, and that runs startPlaying,
    // now and again for each later try to reach the camera.
    m_linkController->switchToOnline();
}

void SplitCollector::stop()
{
    // The open segment is closed when playing has stopped (or at destruction): only then does its file hold
    // all it will.
    m_linkController->switchToOffline();
    long long last = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // -1 when no buffer has arrived since the last startPlaying. The value is copied so that
        // the callback runs without the lock.
        last = m_lastSecond;
    }
    m_stopped(last);
}

zef::net::StableLinkController* SplitCollector::linkController() const
{
    return m_linkController;
}

GstBus* SplitCollector::pipelineBus() const
{
    // A new reference, which the caller has to release.
    return gst_element_get_bus(m_pipeline);
}

std::string SplitCollector::timeForTimestamp(long second)
{
    return formatUtc(second, "%H:%M:%S");
}

std::string SplitCollector::dateForTimestamp(long second)
{
    return formatUtc(second, "%Y-%m-%d");
}

std::filesystem::path SplitCollector::fullPathForTimestamp(const std::filesystem::path& folder, const std::string& name)
{
    auto path = folder / std::filesystem::u8path(name);
    std::error_code error;
    // Creates the day folder as a side effect, so a file can be created or moved there right away.
    // A failure is ignored here and shows up when the file itself is opened or moved.
    std::filesystem::create_directories(path.parent_path(), error);
    return path;
}

void SplitCollector::notifyPlayingStarted(long long second)
{
    // Runs on the streaming thread that delivered the first buffer, with m_mutex not held; the
    // controller hears of it afterwards through a queued signal.
    m_started(second);
    emit playingStarted();
}

void SplitCollector::notifyPlayingStopped()
{
    emit playingStopped();
}

void SplitCollector::notifyInterrupted()
{
    emit playingInterrupted();
}

void SplitCollector::notifyResponded()
{
    emit playingResponded();
}

void SplitCollector::setupGstPipeline()
{
    // Links are made in two stages. The fixed ones follow below; the source's pad is linked in
    // onLinkSource when it appears, and the demuxer's pads, together with the parser's link to the
    // sink, in onDemuxerNoMorePads.
    g_signal_connect(m_source, "pad-added", G_CALLBACK(&SplitCollector::onLinkSource), m_callbacks.get());
    g_signal_connect(m_demuxer, "no-more-pads", G_CALLBACK(&SplitCollector::onDemuxerNoMorePads), m_callbacks.get());

    gst_bin_add_many(GST_BIN(m_pipeline), m_source, m_depay, m_demuxer, m_videoQueue, m_parser, nullptr);
    // The bin holds references of its own; the recorder's are released at its end.

    if (!gst_element_link(m_depay, m_demuxer)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Demuxer could not be linked";
    }
    if (!gst_element_link(m_videoQueue, m_parser)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Video sink could not be linked";
    }
    // These two are not in the pipeline yet: addDataElements puts them in at each start, and they
    // come out again when a stream proves to have no metadata.
    if (!gst_element_link(m_dataQueue, m_dataSink)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Data sink could not be linked";
    }

    GstPad* demuxerSink = gst_element_get_static_pad(m_demuxer, "sink");
    // Sits at the demuxer's input, so data from the camera counts as a sign of life before
    // anything in it has been parsed.
    m_probeId = gst_pad_add_probe(demuxerSink, GST_PAD_PROBE_TYPE_BUFFER, &SplitCollector::processSinkBuffer,
                                  m_callbacks.get(), nullptr);
    m_eventProbeId = gst_pad_add_probe(demuxerSink, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                                       &SplitCollector::processDemuxerEvent, m_callbacks.get(), nullptr);
    gst_object_unref(demuxerSink);
    GstPad* videoSink = gst_element_get_static_pad(m_videoQueue, "sink");
    m_videoProbeId = gst_pad_add_probe(videoSink, GST_PAD_PROBE_TYPE_BUFFER, &SplitCollector::processVideoBuffer,
                                       m_callbacks.get(), nullptr);
    gst_object_unref(videoSink);
    GstPad* dataSink = gst_element_get_static_pad(m_dataQueue, "sink");
    m_dataProbeId = gst_pad_add_probe(dataSink, GST_PAD_PROBE_TYPE_BUFFER, &SplitCollector::processDataBuffer,
                                      m_callbacks.get(), nullptr);
    gst_object_unref(dataSink);

    // Frames keep the times the camera gave them: the demuxer's clock recovery from the PCR would slave them to
    // the arrival times instead, and while it settles at the start of a run it squeezes the first frames
    // together, up to equal decoding times. Recorded, not played: no clock needs to follow the sender's.
    g_object_set(m_demuxer, "ignore-pcr", TRUE, nullptr);
    // Without "emit-signals" the appsink would not raise "new-sample", and no metadata would reach
    // processKlvMeta.
    g_object_set(m_dataSink, "emit-signals", TRUE, "drop", TRUE, nullptr);
    g_signal_connect(m_dataSink, "new-sample", G_CALLBACK(&SplitCollector::onNewSampleFromDataSink),
                     m_callbacks.get());
}

void SplitCollector::setupLinkController(const QString& name)
{
    // The reader is fetched at each state change rather than captured, so that after the
    // destructor has given it up the wiring finds null instead of a dangling pointer.
    internal::wireLinkController(this, m_linkController, name, [this] { startPlaying(); }, [this] { stopPlaying(); },
                                 [this] { return m_busReader.get(); });
}

void SplitCollector::recreateVideoSink()
{
    // The old sink and muxer are let go completely before the new ones are made: probes first,
    // then signal handlers, then the references. Each step is skipped when there is nothing from
    // an earlier run.
    removeMuxerProbes();
    if (m_muxer != nullptr) {
        g_signal_handlers_disconnect_by_data(m_muxer, m_callbacks.get());
        gst_object_unref(m_muxer);
        m_muxer = nullptr;
    }
    if (m_sink != nullptr) {
        g_signal_handlers_disconnect_by_data(m_sink, m_callbacks.get());
        // An element has to be in NULL before its last reference goes. The bin's reference ends
        // with the removal, the recorder's with the unref.
        gst_element_set_state(m_sink, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_pipeline), m_sink);
        gst_object_unref(m_sink);
        m_sink = nullptr;
    }
    m_sink = gst_element_factory_make("hlssink2", "Sink");
    if (m_sink == nullptr) {
        // m_sink stays null; onDemuxerNoMorePads then reports that the video cannot be linked, and
        // the run records nothing.
        APPKIT_LOG(SeverityLevel::ERROR) << "Cannot make GStreamer element hlssink2";
        return;
    }
    // The recorder's own reference, beside the bin's, so the sink stays valid after it is taken
    // out of the pipeline.
    gst_object_ref_sink(m_sink);
    g_signal_connect(m_sink, "get-fragment-stream", G_CALLBACK(&SplitCollector::getFragmentStreamCallback),
                     m_callbacks.get());

    std::error_code error;
    std::filesystem::create_directories(m_playlistFolder, error);
    const std::string playlist = (m_playlistFolder / "playlist.m3u8").string();
    // The sink only uses the offered location as a name in its playlist; fragments never go there.
    const std::string location = (m_playlistFolder / "segment%05d.ts").string();
    // With "max-files" at 0 the sink deletes no fragments itself; a limit here would remove files
    // behind the storage's back.
    g_object_set(m_sink, "playlist-location", playlist.c_str(), "location", location.c_str(), "playlist-length",
                 playlistLength, "max-files", 0u, "target-duration",
                 static_cast<guint>(m_storage->segmentDuration()), nullptr);
    // The muxer is hooked before the sink joins the pipeline, so no output can pass uncounted.
    watchMuxer();
    gst_bin_add(GST_BIN(m_pipeline), m_sink);
}

void SplitCollector::watchMuxer()
{
    // What the sink's muxer puts out between two fragment stream requests is what that fragment's file holds:
    // the split muxer ends each file (the muxer's output drained into it) before it asks for the next stream.
    if (GstElement* split = internal::childMadeBy(GST_BIN(m_sink), "splitmuxsink")) {
        // Returns a new reference, kept in m_muxer until the next start or the destructor; the
        // split muxer itself is needed for this lookup only.
        g_object_get(split, "muxer", &m_muxer, nullptr);
        gst_object_unref(split);
    }
    GstPad* output = m_muxer != nullptr ? gst_element_get_static_pad(m_muxer, "src") : nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Tells takeOpenSegment how to read a count of zero: with the probe in place the fragment
        // is empty, without it nothing is known and the file is kept.
        m_framesCounted = output != nullptr;
    }
    if (output == nullptr) {
        APPKIT_LOG(SeverityLevel::ERROR) << "[" << m_linkController->objectName()
                                         << "]: the muxer of hlssink2 cannot be reached, segments get no duration";
        return;
    }
    // Both kinds are asked for because a muxer may push single buffers or whole lists; with one
    // kind only, part of the output would go uncounted.
    const gulong probe = gst_pad_add_probe(
        output, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        &SplitCollector::processMuxerOutput, m_callbacks.get(), nullptr);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The list takes over the pad's reference, so there is no unref here; removeMuxerProbes
        // does it.
        m_muxerProbes.emplace_back(output, probe);
    }
    // The muxer's input pads are requested later, when video reaches the sink, so their probes
    // have to be added as the pads appear.
    g_signal_connect(m_muxer, "pad-added", G_CALLBACK(&SplitCollector::onMuxerPadAdded), m_callbacks.get());
}

void SplitCollector::removeMuxerProbes()
{
    std::vector<std::pair<GstPad*, gulong>> probes;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The list is emptied under the lock but the pads are handled outside it, because the
        // probe callbacks take the same mutex. A second call finds an empty list and does nothing.
        probes.swap(m_muxerProbes);
    }
    for (const auto& [pad, probe] : probes) {
        gst_pad_remove_probe(pad, probe);
        gst_object_unref(pad);
    }
}

void SplitCollector::startPlaying()
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "HLS collector start";
    {
        // State of one run: it must be reset before the pipeline starts, since streaming threads
        // read it from the first buffer on.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_firstBufferPending = true;
        // No real second equals -1, so the first buffer also counts as a response in
        // processSinkBuffer.
        m_lastSecond = -1;
        m_stopping = false;
        m_streamEnded = false;
        // Running time begins anew with each run, so the offset to the wall clock of the run
        // before would misdate the new fragments.
        m_wallOffsetMs.reset();
        m_runStartPending = true;
        // Another run may have another frame rate, so what was learned about frame lengths is
        // forgotten too.
        m_frameInterval = GST_CLOCK_TIME_NONE;
        m_frameDuration = GST_CLOCK_TIME_NONE;
    }
    recreateVideoSink();
    addDataElements();
    // Success here does not mean that the camera answers: playingStarted is raised later, by the
    // first buffer at the demuxer.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Failed to start playing input stream";
    }
}

void SplitCollector::stopPlaying()
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "HLS collector stop";
    long long last = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Has to come before the wake-up below: the muxer thread it frees may ask for a next
        // fragment at once, and that one must not become a file.
        m_stopping = true;
        last = m_lastSecond;
    }
    // Called without the lock, with the second of the last buffer, or -1 if none came in this run.
    m_stopped(last);

    internal::wakeSinkForStop(m_sink);
    if (gst_element_set_state(m_pipeline, GST_STATE_NULL) != GST_STATE_CHANGE_FAILURE) {
        notifyPlayingStopped();
    } else {
        APPKIT_LOG(SeverityLevel::ERROR) << "Failed to stop playing input stream";
        notifyInterrupted();
    }
    // Waits without a time limit; closing the segment below relies on the streaming threads having
    // finished.
    if (gst_element_get_state(m_pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE) == GST_STATE_CHANGE_FAILURE) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Failed to go into NULL state";
        notifyInterrupted();
    }
    // Nothing is written any more: the segment holds the frames that reached its file, so none spans an outage.
    closeOpenSegment();
    if (m_sink != nullptr) {
        // The next start replaces the sink, and onDemuxerNoMorePads links the parser to the new
        // one, which needs the parser's output free.
        gst_element_unlink(m_parser, m_sink);
    }
    bool klvLinked = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The pointer serves as a mark that metadata was linked in this run; it is compared with
        // null, not followed.
        klvLinked = m_klvPad != nullptr;
        m_klvPad = nullptr;
    }
    // Without linked metadata the two elements are either out of the pipeline already or stay in
    // it, and the next addDataElements then finds the flag set and leaves them.
    if (klvLinked) {
        removeDataElements();
    }
}

void SplitCollector::addDataElements()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_dataInPipeline) {
        return;
    }
    gst_bin_add_many(GST_BIN(m_pipeline), m_dataQueue, m_dataSink, nullptr);
    m_dataInPipeline = true;
}

void SplitCollector::removeDataElements()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Checked and cleared in one locked step, since the demuxer's thread and the recorder's
        // thread both call this and the elements must be removed once.
        if (!m_dataInPipeline) {
            return;
        }
        m_dataInPipeline = false;
    }
    // The recorder's own references keep them for the next start.
    gst_bin_remove_many(GST_BIN(m_pipeline), m_dataQueue, m_dataSink, nullptr);
    // Outside the bin they no longer follow the pipeline's state changes, so each is stopped by
    // hand.
    gst_element_set_state(m_dataSink, GST_STATE_NULL);
    gst_element_set_state(m_dataQueue, GST_STATE_NULL);
}

std::optional<SplitCollector::ClosedFragment> SplitCollector::takeOpenSegment()
{
    // The caller must hold m_mutex, as closeOpenSegment and openFragment do. An empty name means
    // no fragment is open, which makes a repeated close harmless.
    if (m_openName.empty()) {
        return std::nullopt;
    }
    const FragmentMedia media = m_openMedia;
    // The start is provisional, the second in which the file was opened; it stands when no frame
    // was counted or the wall-clock offset is unknown.
    Segment segment{QDateTime::fromSecsSinceEpoch(m_openStart, Qt::UTC), 0, m_openName, m_runStartPending};
    m_openName.clear();
    m_openMedia = FragmentMedia();
    if (media.frames == 0) {
        // Without the muxer's output nothing was counted: the file is kept with a duration of 0.
        return ClosedFragment{segment, !m_framesCounted};
    }
    // Cleared only by a fragment with counted frames. If the first file of a run turns out empty,
    // the next one still carries the discontinuity mark.
    m_runStartPending = false;
    const GstClockTime span = media.lastTime - media.firstTime;
    if (media.frames > 1) {
        // Frames at 0, 40, 80 and 120 ms span 120 ms in three steps, so the interval is 40 ms. A
        // fragment with a single frame leaves the value from the fragment before it.
        m_frameInterval = span / (media.frames - 1);
    }
    // The last frame lasts as long as the stream says, else as long as the frames before it did.
    GstClockTime lastFrame = m_frameDuration;
    if (!GST_CLOCK_TIME_IS_VALID(lastFrame)) {
        lastFrame = GST_CLOCK_TIME_IS_VALID(m_frameInterval) ? m_frameInterval : 0;
    }
    // The span reaches only to the start of the last frame, so that frame's length is added: 120 +
    // 40 = 160 ms in the example above. Half a millisecond is added before the division, so 160.5
    // ms becomes 161 rather than 160.
    segment.duration = static_cast<std::int64_t>((span + lastFrame + GST_MSECOND / 2) / GST_MSECOND);
    if (m_wallOffsetMs) {
        segment.start = QDateTime::fromMSecsSinceEpoch(
            *m_wallOffsetMs + static_cast<std::int64_t>(media.firstTime / GST_MSECOND), Qt::UTC);
    }
    return ClosedFragment{segment, true};
}

void SplitCollector::finishFragment(ClosedFragment fragment)
{
    // Called without m_mutex, because it touches the disk, the storage and the signals, and
    // streaming threads need that mutex for each buffer.
    const auto path = fullPathForTimestamp(m_storage->basePath(), fragment.segment.name);
    // What the muxer put out never reached a file that holds no byte (a full disk, a failed write): it holds no
    // frame, and gets no row.
    std::error_code sizeError;
    const auto bytes = std::filesystem::file_size(path, sizeError);
    // One that a full disk cut short holds part of its media only.
    const bool cutShort = m_shortage->takeFailed(fragment.segment.name);
    // The size is trusted only when reading it succeeded. The shortage was asked above under the
    // name the file was opened with, which is why that comes before the renaming.
    if (fragment.holdsFrames && !sizeError && bytes > 0 && !cutShort) {
        // Renamed before the storage and the listeners hear of it, so the name they get is the
        // final one.
        fragment.segment.name = nameForStart(fragment.segment);
        processReadySegment(fragment.segment);
        m_shortage->written();
        return;
    }
    std::error_code error;
    // A failed removal is only noted in the log; the file then stays on disk without a row.
    std::filesystem::remove(path, error);
    APPKIT_LOG(SeverityLevel::DEBUG) << (cutShort ? "HLS fragment cut short for lack of space removed: "
                                                  : "HLS fragment without frames removed: ")
                                     << path.u8string()
                                     << (error ? " (removal failed: " + error.message() + ")" : std::string());
}

std::string SplitCollector::nameForStart(const Segment& segment) const
{
    // The file is named when the sink asks for it, some frames after the first one that it gets; its start is
    // only known once it is closed. Names and rows name the same second, so that the file of a time is found by
    // its name.
    const long second = static_cast<long>(segment.start.toSecsSinceEpoch());
    const std::string stem = dateForTimestamp(second) + "/" + timeForTimestamp(second);
    const std::string& name = segment.name;
    // The character after the stem has to be checked as well. For a stem ending in "12:00:07",
    // both "12:00:07.ts" and "12:00:07-1.ts" already name the right second and are kept.
    if (name.size() > stem.size() && name.compare(0, stem.size(), stem) == 0
        && (name[stem.size()] == '.' || name[stem.size()] == '-')) {
        return name;
    }
    const auto from = fullPathForTimestamp(m_storage->basePath(), name);
    // Tries "12:00:07.ts", then "12:00:07-1.ts", and so on up to "-999". EEXIST alone moves on to
    // the next name; another failure would meet each further name too.
    for (int suffix = 0; suffix < maxNameSuffix; ++suffix) {
        const std::string wanted = stem + (suffix == 0 ? std::string() : "-" + std::to_string(suffix)) + ".ts";
        const auto to = fullPathForTimestamp(m_storage->basePath(), wanted);
        const int failure = moveWithoutReplacing(from, to);
        if (failure == 0) {
            return wanted;
        }
        if (failure != EEXIST) {
            APPKIT_LOG(SeverityLevel::WARNING) << "[" << m_linkController->objectName() << "]: HLS fragment "
                                               << from.u8string() << " keeps its name, it cannot become " << wanted
                                               << ": " << std::strerror(failure);
            // The recording matters more than its name: the segment is still stored, under the
            // name that its file really has.
            return name;
        }
    }
    APPKIT_LOG(SeverityLevel::WARNING) << "[" << m_linkController->objectName() << "]: HLS fragment "
                                       << from.u8string() << " keeps its name, every name of " << stem
                                       << " is taken";
    return name;
}

void SplitCollector::processReadySegment(const Segment& segment)
{
    // The storage gets the name relative to its folder, the listeners the full path. This runs on
    // the muxer's streaming thread when the next fragment opens, and on the recorder's thread when
    // playing stops.
    m_storage->addSegment(segment);
    const auto path = fullPathForTimestamp(m_storage->basePath(), segment.name);
    emit m_signals->segmentReady(QString::fromStdString(path.u8string()), segment.start, segment.duration);
}

void SplitCollector::closeOpenSegment()
{
    std::optional<ClosedFragment> fragment;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the bookkeeping is done under the lock; the file work follows outside it.
        fragment = takeOpenSegment();
    }
    if (fragment) {
        finishFragment(*fragment);
    }
}

GOutputStream* SplitCollector::openFragment(GstElement* sink)
{
    // The file is named after the present second, because the time of its first frame is not
    // settled yet; nameForStart corrects the name at the close.
    const long long now = currentSecond();
    const std::string stem = dateForTimestamp(static_cast<long>(now)) + "/" + timeForTimestamp(static_cast<long>(now));

    std::optional<ClosedFragment> finished;
    GFileOutputStream* stream = nullptr;
    bool dropped = false;
    std::string openedName;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The muxer has had every frame of the fragment before it asks for the next one's stream.
        finished = takeOpenSegment();
        // While stopping, the finished fragment is still taken and stored, but no new file is
        // created; the caller then supplies a discarding stream.
        if (!m_stopping) {
            // Two fragments opened in the same second become "12:00:07.ts" and "12:00:07-1.ts".
            // The loop ends at the first file created, or at a failure other than an existing
            // name.
            for (int suffix = 0; suffix < maxNameSuffix && stream == nullptr; ++suffix) {
                const std::string name = stem + (suffix == 0 ? std::string() : "-" + std::to_string(suffix)) + ".ts";
                const auto path = fullPathForTimestamp(m_storage->basePath(), name);
                GFile* file = g_file_new_for_path(path.u8string().c_str());
                GError* error = nullptr;
                // Created, never replaced: an existing file keeps its content and its row.
                stream = g_file_create(file, G_FILE_CREATE_NONE, nullptr, &error);
                g_object_unref(file);
                if (stream != nullptr) {
                    // Set under the same lock as the close above, so processMuxerOutput counts
                    // each frame for either the old fragment or the new one.
                    m_openStart = now;
                    m_openName = name;
                    openedName = name;
                } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_EXISTS)) {
                    g_clear_error(&error);
                } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NO_SPACE)) {
                    // Not even the file: the fragment goes nowhere, and the pipeline on.
                    g_clear_error(&error);
                    // Recorded as a shortage rather than an element error: an error from the sink
                    // would stop the recording, while this way it can go on once there is space.
                    m_shortage->lacking();
                    m_shortage->failed(std::string());
                    dropped = true;
                    break;
                } else {
                    // Posts on the pipeline's bus, where BusReader logs it. It holds m_mutex at
                    // this point, and the reader takes only its own mutex.
                    GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE,
                                      ("Got no output stream for playlist '%s': %s.", path.u8string().c_str(),
                                       error != nullptr ? error->message : ""),
                                      (nullptr));
                    g_clear_error(&error);
                    break;
                }
            }
        }
    }
    // Done after the new file exists and outside the lock, so if the old fragment's final name is
    // the one just taken, nameForStart moves on to the next suffix.
    if (finished) {
        finishFragment(*finished);
    }
    // Null tells getFragmentStreamCallback that there is no file, because of a stop or a failure.
    // The callbacks handed over below hold the shortage through a shared pointer of their own, so
    // they do not depend on the recorder's lifetime.
    if (stream == nullptr) {
        return dropped ? internal::newFragmentStream(nullptr, [] {}, [] {}) : nullptr;
    }
    // A full disk drops the fragment, not the stream.
    return internal::newFragmentStream(
        G_OUTPUT_STREAM(stream), [shortage = m_shortage] { shortage->lacking(); },
        [shortage = m_shortage, name = openedName] { shortage->failed(name); });
}

void SplitCollector::processKlvMeta(const std::map<int, std::vector<std::byte>>& items)
{
    if (const auto rects = items.find(klvRectsKey); rects != items.end()) {
        APPKIT_LOG(SeverityLevel::TRACE) << "KLV Preview received";
        // The size is checked first because fromBytes gets only a pointer and cannot tell where
        // the value ends. Each key is handled on its own, so a short value here does not hold back
        // the other one.
        if (rects->second.size() < TargetRectsRTPParam::wireSize) {
            m_klvFaults->report("KLV key " + std::to_string(klvRectsKey) + " value of "
                                + std::to_string(rects->second.size()) + " bytes is shorter than "
                                + std::to_string(TargetRectsRTPParam::wireSize) + ", dropped");
        } else {
            TrackRects converted = zef::conversion::convert(TargetRectsRTPParam::fromBytes(rects->second.data()),
                                                            zef::conversion::To<TrackRects>());
            converted.kind = 1;
            emit m_signals->rectsReceived(converted);
        }
    }
    if (const auto meta = items.find(klvDroneMetaKey); meta != items.end()) {
        APPKIT_LOG(SeverityLevel::TRACE) << "KLV DroneMeta received";
        if (meta->second.size() < droneMetaContentSize) {
            m_klvFaults->report("KLV key " + std::to_string(klvDroneMetaKey) + " value of "
                                + std::to_string(meta->second.size()) + " bytes is shorter than "
                                + std::to_string(droneMetaContentSize) + ", dropped");
        } else {
            DroneMeta droneMeta;
            // Exactly the expected number of bytes is copied; what a longer value has beyond that
            // is ignored.
            std::memcpy(droneMeta.content.data(), meta->second.data(), droneMetaContentSize);
            // The time of arrival in whole seconds, not a time read from the metadata.
            droneMeta.time = currentSecond();
            emit m_signals->droneMetaReceived(droneMeta);
        }
    }
}

void SplitCollector::onLinkSource(GstElement*, GstPad* pad, gpointer self)
{
    // The pass has to live to the end of the callback: the destructor's close() waits for it, and
    // that keeps the collector valid below. The other callbacks use the same pattern.
    const internal::CallbackGate::Pass pass(self);
    auto* collector = pass.owner<SplitCollector>();
    if (collector == nullptr) {
        return;
    }
    GstPad* sinkPad = gst_element_get_static_pad(collector->m_depay, "sink");
    // Only the first source pad can be linked; later ones stay unlinked.
    (void)gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

gboolean SplitCollector::onDemuxerPadCallback(GstElement*, GstPad* pad, gpointer pads)
{
    // Takes a reference of its own, so the pad stays valid after the walk; returning TRUE
    // continues with the next pad.
    static_cast<std::vector<PtrGObject<GstPad>>*>(pads)->emplace_back(GST_PAD(gst_object_ref(pad)));
    return TRUE;
}

void SplitCollector::onDemuxerNoMorePads(GstElement* demuxer, gpointer self)
{
    const internal::CallbackGate::Pass pass(self);
    auto* collector = pass.owner<SplitCollector>();
    if (collector == nullptr) {
        return;
    }
    std::vector<PtrGObject<GstPad>> pads;
    gst_element_foreach_src_pad(demuxer, &SplitCollector::onDemuxerPadCallback, &pads);
    // One pad cannot carry both video and metadata, so the data queue and its sink leave the
    // pipeline before the links are made.
    if (pads.size() == 1) {
        collector->removeDataElements();
    }
    for (const auto& pad : pads) {
        const PtrGObject<GstCaps> caps(gst_pad_get_current_caps(pad.get()));
        // A pad without negotiated caps cannot be told apart as video or metadata, so it is left
        // unlinked.
        if (!caps || gst_caps_get_size(caps.get()) == 0) {
            continue;
        }
        const std::string name = gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
        if (name.rfind("video/x-h264", 0) == 0) {
            APPKIT_LOG(SeverityLevel::DEBUG) << "Connect tsdemux h264 pad";
            GstPad* queuePad = gst_element_get_static_pad(collector->m_videoQueue, "sink");
            if (gst_pad_link(pad.get(), queuePad) != GST_PAD_LINK_OK) {
                APPKIT_LOG(SeverityLevel::ERROR) << "Cannot link tsdemux h264 pad with video queue";
            }
            gst_object_unref(queuePad);
            // Linked here and not in setupGstPipeline, because each start brings a new sink.
            if (collector->m_sink == nullptr || !gst_element_link(collector->m_parser, collector->m_sink)) {
                APPKIT_LOG(SeverityLevel::ERROR) << "Video sink could not be linked";
            }
        } else if (name.rfind("meta/x-klv", 0) == 0) {
            APPKIT_LOG(SeverityLevel::DEBUG) << "Connect tsdemux KLV pad";
            {
                std::lock_guard<std::mutex> lock(collector->m_mutex);
                // The data queue has one input, so the first KLV pad keeps it and a further one is
                // reported and skipped.
                if (collector->m_klvPad != nullptr) {
                    APPKIT_LOG(SeverityLevel::ERROR) << "KLV pad present";
                    continue;
                }
            }
            GstPad* queueSource = gst_element_get_static_pad(collector->m_dataQueue, "src");
            // GStreamer unlinks an element's pads when it is added to a bin or removed from one,
            // so the link from setupGstPipeline may be gone and is made again if needed.
            const bool dataLinked = gst_pad_is_linked(queueSource);
            gst_object_unref(queueSource);
            if (!dataLinked && !gst_element_link(collector->m_dataQueue, collector->m_dataSink)) {
                APPKIT_LOG(SeverityLevel::ERROR) << "Data elements could not be linked";
            }
            GstPad* queuePad = gst_element_get_static_pad(collector->m_dataQueue, "sink");
            const GstPadLinkReturn linked = gst_pad_link(pad.get(), queuePad);
            gst_object_unref(queuePad);
            if (linked != GST_PAD_LINK_OK) {
                APPKIT_LOG(SeverityLevel::ERROR) << "Cannot link tsdemux KLV pad with data queue ";
            } else {
                {
                    std::lock_guard<std::mutex> lock(collector->m_mutex);
                    // Recorded only after the link succeeded; stopPlaying takes it as the sign
                    // that the data elements have to come out.
                    collector->m_klvPad = pad.get();
                }
                // Only behind the pad's segment: GStreamer refuses data before it (with a warning).
                if (GstEvent* segment = gst_pad_get_sticky_event(pad.get(), GST_EVENT_SEGMENT, 0)) {
                    gst_event_unref(segment);
                    // The empty buffer goes through the data queue ahead of the first real
                    // metadata. The push takes over the buffer, so nothing is released here.
                    gst_pad_push(pad.get(), gst_buffer_new());
                }
            }
        }
    }
}

GOutputStream* SplitCollector::getFragmentStreamCallback(GstElement* sink, gchar*, gpointer self)
{
    const internal::CallbackGate::Pass pass(self);
    auto* collector = pass.owner<SplitCollector>();
    GOutputStream* stream = collector != nullptr ? collector->openFragment(sink) : nullptr;
    if (stream != nullptr) {
        return stream;
    }
    // Starts as true so that a closed gate, where there is no collector left to ask, is treated
    // like a stop.
    bool stopping = true;
    if (collector != nullptr) {
        std::lock_guard<std::mutex> lock(collector->m_mutex);
        stopping = collector->m_stopping;
    }
    // A fragment the sink begins as playing stops is not recorded: what the muxer still puts out goes nowhere,
    // instead of the sink posting an error for the stop.
    return stopping ? discardingStream() : nullptr;
}

GstFlowReturn SplitCollector::onNewSampleFromDataSink(GstAppSink* sink, gpointer self)
{
    const internal::CallbackGate::Pass pass(self);
    auto* collector = pass.owner<SplitCollector>();
    // Pulled even when the gate is closed, so that the sample leaves the appsink's queue.
    const PtrGObject<GstSample> sample(gst_app_sink_pull_sample(sink));
    if (collector == nullptr) {
        return GST_FLOW_OK;
    }
    if (!sample) {
        return GST_FLOW_OK;
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample.get());
    if (buffer == nullptr) {
        return GST_FLOW_OK;
    }
    std::vector<std::byte> bytes;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* data = reinterpret_cast<const std::byte*>(map.data);
        // Copied out so the buffer can be unmapped before decoding. If mapping fails, the decoder
        // gets an empty block.
        bytes.assign(data, data + map.size);
        gst_buffer_unmap(buffer, &map);
    }
    using qel::video::detector::klv::Converter;
    const Converter::Decoded decoded = Converter::decodeQuietly(bytes);
    if (decoded.fault != Converter::Fault::None) {
        collector->m_klvFaults->report(Converter::faultText(decoded.fault));
    }
    // Runs after a fault too: whatever items the decoder did return are still passed on.
    collector->processKlvMeta(decoded.items);
    return GST_FLOW_OK;
}

GstPadProbeReturn SplitCollector::processSinkBuffer(GstPad*, GstPadProbeInfo*, gpointer self)
{
    const internal::CallbackGate::Pass pass(self);
    auto* collector = pass.owner<SplitCollector>();
    if (collector == nullptr) {
        return GST_PAD_PROBE_OK;
    }
    const long long now = currentSecond();
    bool first = false;
    bool responded = false;
    {
        std::lock_guard<std::mutex> lock(collector->m_mutex);
        first = collector->m_firstBufferPending;
        collector->m_firstBufferPending = false;
        // Limits the signal to one per clock second: 25 buffers within the same second give one
        // playingResponded, raised by the first of them.
        responded = collector->m_lastSecond != now;
        collector->m_lastSecond = now;
    }
    if (first) {
        APPKIT_LOG(SeverityLevel::DEBUG) << "Start timestamp: " << dateForTimestamp(static_cast<long>(now)) << " "
                                         << timeForTimestamp(static_cast<long>(now));
        // Both notifications run after the lock is released, since they call out to the started
        // callback and to signal receivers.
        collector->notifyPlayingStarted(now);
    }
    if (responded) {
        collector->notifyResponded();
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn SplitCollector::processDemuxerEvent(GstPad*, GstPadProbeInfo* info, gpointer self)
{
    // The demuxer pushes the unit it was still gathering when it sees the end of the stream, in this thread,
    // before the end goes on: a frame cut short when the camera went away.
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) {
        const internal::CallbackGate::Pass pass(self);
        if (auto* collector = pass.owner<SplitCollector>()) {
            std::lock_guard<std::mutex> lock(collector->m_mutex);
            // The probe runs before the demuxer handles the event, so the flag is already set when
            // the unfinished unit arrives at processVideoBuffer or processDataBuffer.
            collector->m_streamEnded = true;
        }
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn SplitCollector::processVideoBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer self)
{
    const internal::CallbackGate::Pass pass(self);
    auto* collector = pass.owner<SplitCollector>();
    if (collector == nullptr) {
        return GST_PAD_PROBE_OK;
    }
    {
        std::lock_guard<std::mutex> lock(collector->m_mutex);
        if (collector->m_streamEnded) {
            APPKIT_LOG(SeverityLevel::DEBUG) << "[" << collector->m_linkController->objectName()
                                             << "]: the stream ended, the frame still arriving is dropped";
            return GST_PAD_PROBE_DROP;
        }
        // Once the offset is known, later frames of the run leave here, so the event lookup below
        // is no longer needed.
        if (collector->m_wallOffsetMs) {
            return GST_PAD_PROBE_OK;
        }
    }
    // A frame here has just arrived: its running time, the time the muxer stamps on its output, is tied to the
    // wall clock once per start of playing.
    const std::int64_t wall = wallMilliseconds();
    const GstClockTime time = frameTime(GST_PAD_PROBE_INFO_BUFFER(info));
    GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0);
    // Without a segment event there is no running time to compute; the offset stays unset and the
    // next frame tries again.
    if (event == nullptr) {
        return GST_PAD_PROBE_OK;
    }
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    const GstClockTime running = GST_CLOCK_TIME_IS_VALID(time)
        ? gst_segment_to_running_time(segment, GST_FORMAT_TIME, time)
        : GST_CLOCK_TIME_NONE;
    gst_event_unref(event);
    if (GST_CLOCK_TIME_IS_VALID(running)) {
        std::lock_guard<std::mutex> lock(collector->m_mutex);
        // A frame arriving at wall time 1000000 ms with running time 2500 ms gives an offset of
        // 997500. A fragment whose first frame is at 6500 ms is then dated 1004000 in
        // takeOpenSegment.
        collector->m_wallOffsetMs = wall - static_cast<std::int64_t>(running / GST_MSECOND);
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn SplitCollector::processDataBuffer(GstPad*, GstPadProbeInfo* info, gpointer self)
{
    const internal::CallbackGate::Pass pass(self);
    auto* collector = pass.owner<SplitCollector>();
    if (collector == nullptr) {
        return GST_PAD_PROBE_OK;
    }
    {
        std::lock_guard<std::mutex> lock(collector->m_mutex);
        // Until the stream ends units pass unchecked; the decoding below is spent only on those
        // that come after the end.
        if (!collector->m_streamEnded) {
            return GST_PAD_PROBE_OK;
        }
    }
    // The metadata unit the demuxer pushes at the end of the stream may be cut short as the frame is; a whole one
    // goes on.
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstMapInfo map;
    // A unit that cannot be read cannot be judged either, so it is let through.
    if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return GST_PAD_PROBE_OK;
    }
    const auto* data = reinterpret_cast<const std::byte*>(map.data);
    const std::vector<std::byte> bytes(data, data + map.size);
    gst_buffer_unmap(buffer, &map);
    using qel::video::detector::klv::Converter;
    if (Converter::decodeQuietly(bytes).fault == Converter::Fault::None) {
        return GST_PAD_PROBE_OK;
    }
    APPKIT_LOG(SeverityLevel::DEBUG) << "[" << collector->m_linkController->objectName()
                                     << "]: the stream ended, the metadata unit still arriving is dropped";
    return GST_PAD_PROBE_DROP;
}

void SplitCollector::onMuxerPadAdded(GstElement*, GstPad* pad, gpointer self)
{
    // The signal is also raised for output pads; durations are read at the inputs only.
    if (!GST_PAD_IS_SINK(pad)) {
        return;
    }
    const internal::CallbackGate::Pass pass(self);
    auto* collector = pass.owner<SplitCollector>();
    if (collector == nullptr) {
        return;
    }
    // self is the gate, passed on as it came, so the probe is guarded in the same way as this
    // callback.
    const gulong probe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &SplitCollector::processMuxedBuffer, self,
                                           nullptr);
    std::lock_guard<std::mutex> lock(collector->m_mutex);
    // Stored with a reference, because the pad may leave the muxer before removeMuxerProbes gets
    // to it.
    collector->m_muxerProbes.emplace_back(GST_PAD(gst_object_ref(pad)), probe);
}

GstPadProbeReturn SplitCollector::processMuxedBuffer(GstPad*, GstPadProbeInfo* info, gpointer self)
{
    // The muxer's output carries no durations: a frame lasts as long as the stream says.
    const GstClockTime duration = GST_BUFFER_DURATION(GST_PAD_PROBE_INFO_BUFFER(info));
    // A frame without a duration leaves the last known value in place, and takeOpenSegment uses
    // that for the last frame of a fragment.
    if (GST_CLOCK_TIME_IS_VALID(duration)) {
        const internal::CallbackGate::Pass pass(self);
        if (auto* collector = pass.owner<SplitCollector>()) {
            std::lock_guard<std::mutex> lock(collector->m_mutex);
            collector->m_frameDuration = duration;
        }
    }
    return GST_PAD_PROBE_OK;
}

GstPadProbeReturn SplitCollector::processMuxerOutput(GstPad*, GstPadProbeInfo* info, gpointer self)
{
    const internal::CallbackGate::Pass pass(self);
    auto* collector = pass.owner<SplitCollector>();
    if (collector == nullptr) {
        return GST_PAD_PROBE_OK;
    }
    std::lock_guard<std::mutex> lock(collector->m_mutex);
    // Output that arrives while no fragment is open belongs to no recorded file, such as what goes
    // into a discarding stream during a stop.
    if (collector->m_openName.empty()) {
        return GST_PAD_PROBE_OK;
    }
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) != 0) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
            collector->countOutput(gst_buffer_list_get(list, i));
        }
    } else {
        collector->countOutput(GST_PAD_PROBE_INFO_BUFFER(info));
    }
    return GST_PAD_PROBE_OK;
}

void SplitCollector::countOutput(GstBuffer* buffer)
{
    // The transport stream packets of one frame carry that frame's running time.
    const GstClockTime time = GST_BUFFER_PTS(buffer);
    // The caller holds m_mutex. Output without a time says nothing about the length of the media
    // and is not counted.
    if (!GST_CLOCK_TIME_IS_VALID(time)) {
        return;
    }
    FragmentMedia& media = m_openMedia;
    // Consecutive packets of one frame share its time and count once: times 0, 0, 80, 80, 40, 40
    // ms are three frames from 0 to 80 ms, which gives an interval of 80 / 2 = 40 ms.
    if (media.frames > 0 && time == media.previousTime) {
        return;
    }
    // Presentation order may differ from decoding order: the earliest and the latest frame bound the media.
    if (media.frames == 0 || time < media.firstTime) {
        media.firstTime = time;
    }
    if (media.frames == 0 || time > media.lastTime) {
        media.lastTime = time;
    }
    media.previousTime = time;
    ++media.frames;
}

std::unique_ptr<Collector> buildSplitCollector(const QString& name, QFlags<zef::gst::RtspProtocols::Protocol> protocols,
                                               const zef::net::StableLinkPolicySettings& policy,
                                               std::unique_ptr<SegmentsStorage> storage,
                                               std::function<void(long long)> started,
                                               std::function<void(long long)> stopped,
                                               gsl::not_null<qel::archive::core::TargetMetaSignals*> metaSignals)
{
    // No Qt parent is given, because the returned pointer is the sole owner and a parent would
    // delete the object a second time.
    return std::make_unique<SplitCollector>(name, protocols, policy, std::move(storage), std::move(started),
                                            std::move(stopped), metaSignals, nullptr);
}

} // namespace qel::archive::hls
