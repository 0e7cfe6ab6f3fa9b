// GIO before Qt: its structures have members named like a Qt keyword.
#include <gio/gio.h>

#include "archivehls/GstCollector.h"

#include "archivehls/RecorderParts.h"
#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "zef.net/PeriodicalLinkPolicy.h"
#include "zef.net/StableLinkController.h"

#include <system_error>
#include <vector>

namespace qel::archive::hls {
namespace internal {

using appkit::logger::SeverityLevel;

namespace {

// Kept as separate parts because checkFolder compares it with the parts of a path, one by one.
const std::filesystem::path hlsRoot[] = {"..", "cache", "hls"};

[[noreturn]] void refuse(const std::filesystem::path& folder, const char* why)
{
    BOOST_THROW_EXCEPTION(exception::InvalidValue() << exception::ValueInfo(folder.u8string())
                                                    << exception::ExceptionInfo(why));
}

} // namespace

// Checks the spelling first, then the disk. "../cache/hls/cam1" splits into four parts, the first
// three equal the root, and then "../cache/hls" and "../cache/hls/cam1" are each tested for being
// a link. An absolute path fails at its first part.
void GstCollector::checkFolder(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> parts;
    for (const auto& part : folder) {
        // A trailing separator gives an empty last part.
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    const std::size_t rootSize = std::size(hlsRoot);
    // Equal length means the root itself, which is refused too: emptying it would touch files that
    // belong to no single recorder.
    if (parts.size() <= rootSize) {
        refuse(folder, "HLS folder is not inside ../cache/hls");
    }
    for (std::size_t i = 0; i < rootSize; ++i) {
        if (parts[i] != hlsRoot[i]) {
            refuse(folder, "HLS folder is not inside ../cache/hls");
        }
    }
    std::filesystem::path reached = "../cache";
    for (std::size_t i = rootSize - 1; i < parts.size(); ++i) {
        // Without this, "../cache/hls/../other" would match the root in its first three parts and
        // still lead out of it.
        if (i >= rootSize && (parts[i] == "." || parts[i] == "..")) {
            refuse(folder, "HLS folder names . or ..");
        }
        reached /= parts[i];
        // A part that does not exist yet is no symbolic link and passes, so a folder that
        // cleanDirectory has still to create is accepted.
        std::error_code error;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(reached, error))) {
            refuse(folder, "HLS folder is reached through a symbolic link");
        }
    }
}

GstCollector::GstCollector(const QString& name, QFlags<zef::gst::RtspProtocols::Protocol> protocols,
                           const zef::net::StableLinkPolicySettings& linkPolicy, StorageSettings storage,
                           std::function<void(long long)> started, std::function<void(long long)> stopped,
                           QObject* parent)
    : QObject(parent)
    , m_protocols(protocols)
    , m_storage(std::move(storage))
    , m_started(std::move(started))
    , m_stopped(std::move(stopped))
{
    // Comes before anything is built, so a refused folder leaves no pipeline behind.
    checkFolder(m_storage.folder);
    m_linkController =
        new zef::net::StableLinkController(std::make_unique<zef::net::PeriodicalLinkPolicy>(linkPolicy), this);

    ElementMaker maker;
    GstElement* pipeline = gst_pipeline_new(nullptr);
    // Turns the floating reference of a new pipeline into one owned here, which the catch below or
    // the destructor gives back.
    gst_object_ref_sink(pipeline);
    try {
        m_source = maker.make("rtspsrc", "Source");
        m_queue = maker.make("queue", "Queue");
        m_depay = maker.make("rtph264depay", "RTP H.264 depay");
        m_parser = maker.make("h264parse", "H.264 parse");
        m_sink = maker.make("hlssink2", "Sink");
    } catch (...) {
        // A constructor that throws gets no destructor call, so the pipeline has to be released by
        // hand.
        gst_object_unref(pipeline);
        throw;
    }
    m_pipeline = pipeline;
    m_busReader = std::make_unique<BusReader>(m_pipeline, name.toStdString());
    setupGstPipeline();
    // The pipeline holds the elements now; the maker's references go.
    maker.release();
    // Must follow setupGstPipeline(), where the bin takes the elements. From here on the raw
    // element pointers are valid only while the pipeline lives.
    for (GstElement* element : {m_source, m_queue, m_depay, m_parser, m_sink}) {
        gst_object_unref(element);
    }
    setupLinkController(name);
}

// The order matters: the pipeline is stopped first, then the probe and the signal handlers that
// carry this pointer are removed, and the pipeline goes last, since the queue, source and sink are
// reached through it.
GstCollector::~GstCollector()
{
    wakeSinkForStop(m_sink);
    const bool stopped = stopForDestruction(m_pipeline);
    if (GstPad* pad = gst_element_get_static_pad(m_queue, "sink")) {
        gst_pad_remove_probe(pad, m_probeId);
        gst_object_unref(pad);
    }
    g_signal_handlers_disconnect_by_data(m_source, this);
    g_signal_handlers_disconnect_by_data(m_sink, this);
    if (!stopped) {
        // A pipeline that did not stop is not unreferenced here; it is handed over together with
        // its bus reader.
        keepUnstopped(m_pipeline, std::move(m_busReader), nullptr);
        return;
    }
    // The reader was built on the pipeline, so it goes before the pipeline's reference does.
    m_busReader.reset();
    gst_object_unref(m_pipeline);
}

void GstCollector::setUrl(const char* url)
{
    setRtspSource(m_source, m_protocols, url);
}

void GstCollector::setCredentials(const QString& login, const QString& password)
{
    setRtspCredentials(m_source, login, password);
}

// Only asks the link controller; the pipeline itself is started in startPlaying(), which the
// controller is given as a callback.
void GstCollector::start()
{
    m_linkController->switchToOnline();
}

void GstCollector::stop()
{
    m_linkController->switchToOffline();
    // Passes -1 when no buffer came since the last start. stopPlaying() reports the same value, so
    // the callback must accept being called more than once for one recording.
    m_stopped(m_lastSecond.load());
}

zef::net::StableLinkController* GstCollector::linkController() const
{
    return m_linkController;
}

GstElement* GstCollector::pipeline() const
{
    return m_pipeline;
}

// Runs on the streaming thread that delivered the first buffer, so the callback and directly
// connected slots run there too.
void GstCollector::notifyPlayingStarted(long long second)
{
    m_started(second);
    emit playingStarted();
}

void GstCollector::notifyPlayingStopped()
{
    emit playingStopped();
}

void GstCollector::notifyInterrupted()
{
    emit playingInterrupted();
}

void GstCollector::notifyResponded()
{
    emit playingResponded();
}

// Calls the started callback again, now that the sink asks for its first playlist, normally with
// the same second as at the first buffer.
void GstCollector::notifyReady()
{
    m_started(firstSecondOrNow());
}

long long GstCollector::firstSecondOrNow() const
{
    const long long first = m_firstSecond.load();
    // -1 marks that no buffer has come, and the current second stands in for it; a stored 100 is
    // returned as 100.
    return first >= 0 ? first : currentSecond();
}

void GstCollector::setupGstPipeline()
{
    gst_bin_add_many(GST_BIN(m_pipeline), m_source, m_queue, m_depay, m_parser, m_sink, nullptr);
    if (!gst_element_link_many(m_queue, m_depay, m_parser, m_sink, nullptr)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Elements could not be linked";
    }
    // rtspsrc gets its pads only once the stream is known, so its link to the queue is made in
    // onLinkSource instead of above.
    g_signal_connect(m_source, "pad-added", G_CALLBACK(&GstCollector::onLinkSource), this);
    g_signal_connect(m_sink, "get-playlist-stream", G_CALLBACK(&GstCollector::getPlaylistStreamCallback), this);

    const std::string location = (m_storage.folder / std::filesystem::u8path(m_storage.segmentLocation)).u8string();
    const std::string playlist = (m_storage.folder / std::filesystem::u8path(m_storage.playlistLocation)).u8string();
    // With a target of 3 seconds, 20 playlist entries cover about 60 seconds. Keeping 30 files
    // leaves about 10 that have already left the playlist, so a player with a slightly older
    // playlist still finds its fragments.
    g_object_set(m_sink, "location", location.c_str(), "playlist-location", playlist.c_str(), "playlist-length",
                 playlistLength, "max-files", maxFiles, "target-duration", targetDurationSeconds, nullptr);

    // Watching the queue's input records the arrival of data from the camera, before any
    // depayloading or parsing.
    GstPad* queueSink = gst_element_get_static_pad(m_queue, "sink");
    m_probeId =
        gst_pad_add_probe(queueSink, GST_PAD_PROBE_TYPE_BUFFER, &GstCollector::processSinkBuffer, this, nullptr);
    gst_object_unref(queueSink);
}

void GstCollector::setupLinkController(const QString& name)
{
    // The bus reader is looked up at each call rather than captured, because the destructor resets
    // or moves it.
    wireLinkController(this, m_linkController, name, [this] { startPlaying(); }, [this] { stopPlaying(); },
                                 [this] { return m_busReader.get(); });
}

// Everything is reset before the pipeline plays, because streaming threads read and change these
// values as soon as data flows. Emptying the folder first keeps fragments of the previous run out
// of the new window.
void GstCollector::startPlaying()
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "HLS collector start";
    cleanDirectory();
    m_firstSecond = -1;
    m_lastSecond = -1;
    m_firstBufferPending = true;
    m_firstPlaylistWritePending = true;
    // Catches only an immediate failure; a change that is still under way is not reported as one.
    if (gst_element_set_state(m_pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Failed to start playing input stream";
    }
}

void GstCollector::stopPlaying()
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "HLS collector stop";
    // Reported before the pipeline goes down, with the second of the last buffer seen so far.
    m_stopped(m_lastSecond.load());
    wakeSinkForStop(m_sink);
    if (gst_element_set_state(m_pipeline, GST_STATE_NULL) != GST_STATE_CHANGE_FAILURE) {
        notifyPlayingStopped();
    } else {
        APPKIT_LOG(SeverityLevel::ERROR) << "Failed to stop playing input stream";
        notifyInterrupted();
    }
    // Waits without a time limit until the state change has finished, so no streaming thread of
    // this run is left when the next start resets the values.
    if (gst_element_get_state(m_pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE) == GST_STATE_CHANGE_FAILURE) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Failed to go into NULL state";
        notifyInterrupted();
    }
}

void GstCollector::cleanDirectory()
{
    const auto& folder = m_storage.folder;
    std::error_code error;
    // Asked again at every start, since the folder may have been replaced after the constructor
    // checked it.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, error))) {
        APPKIT_LOG(SeverityLevel::ERROR) << "HLS collector: folder became a symbolic link, not emptied: "
                                         << folder.u8string();
        return;
    }
    int removed = 0;
    // Lists one level only, so sub-folders and their contents stay. For a missing folder the
    // iterator sets the error, the loop is skipped and the folder is created below.
    std::filesystem::directory_iterator entries(folder, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        // Separate from the loop's error, so one file that cannot be removed does not end the
        // clean-up.
        std::error_code entryError;
        // symlink_status: a link is never followed, and is not a regular file itself.
        if (std::filesystem::is_regular_file(entries->symlink_status(entryError)) &&
            std::filesystem::remove(entries->path(), entryError)) {
            ++removed;
        }
    }
    APPKIT_LOG(SeverityLevel::DEBUG) << "HLS collector: removed files: " << removed;
    std::filesystem::create_directories(folder, error);
}

void GstCollector::onLinkSource(GstElement*, GstPad* pad, gpointer self)
{
    auto* collector = static_cast<GstCollector*>(self);
    GstPad* sinkPad = gst_element_get_static_pad(collector->m_queue, "sink");
    // Only the first stream is recorded; a later pad stays unlinked.
    (void)gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

GOutputStream* GstCollector::getPlaylistStreamCallback(GstElement* sink, gchar* location, gpointer self)
{
    auto* collector = static_cast<GstCollector*>(self);
    GFile* file = g_file_new_for_path(location);
    GError* error = nullptr;
    // Replacing the destination means that a symbolic link in the playlist's place is itself
    // replaced, not followed.
    GFileOutputStream* stream = g_file_replace(file, nullptr, FALSE, G_FILE_CREATE_REPLACE_DESTINATION, nullptr, &error);
    if (stream == nullptr) {
        // Posts the failure as an error message on the pipeline's bus; the sink then gets a null
        // stream.
        GST_ELEMENT_ERROR(sink, RESOURCE, OPEN_WRITE,
                          ("Got no output stream for playlist '%s': %s.", location,
                           error != nullptr ? error->message : ""),
                          (nullptr));
        g_clear_error(&error);
    }
    g_object_unref(file);
    // exchange lets exactly one call per start see true. It happens when the stream is requested,
    // before the sink has written the playlist's content.
    if (collector->m_firstPlaylistWritePending.exchange(false)) {
        collector->notifyReady();
    }
    return stream != nullptr ? G_OUTPUT_STREAM(stream) : nullptr;
}

// Runs for each buffer entering the queue. Buffers at seconds 100, 100 and 103 leave the first
// second at 100 and the last at 103, with playingStarted emitted once and playingResponded three
// times.
GstPadProbeReturn GstCollector::processSinkBuffer(GstPad*, GstPadProbeInfo*, gpointer self)
{
    auto* collector = static_cast<GstCollector*>(self);
    const long long now = currentSecond();
    collector->m_lastSecond = now;
    if (collector->m_firstBufferPending.exchange(false)) {
        // Stored before the notification, so an observer that leads back to firstSecondOrNow()
        // finds it.
        collector->m_firstSecond = now;
        collector->notifyPlayingStarted(now);
    }
    collector->notifyResponded();
    // Lets the buffer continue into the queue unchanged.
    return GST_PAD_PROBE_OK;
}

} // namespace internal

std::unique_ptr<Collector> buildGstCollector(const QString& name, QFlags<zef::gst::RtspProtocols::Protocol> protocols,
                                             const zef::net::StableLinkPolicySettings& linkPolicy,
                                             StorageSettings storage, std::function<void(long long)> started,
                                             std::function<void(long long)> stopped)
{
    // No QObject parent is given, because the unique_ptr is the owner and a parent would delete
    // the recorder as well. Exceptions of the constructor reach the caller.
    return std::make_unique<internal::GstCollector>(name, protocols, linkPolicy, std::move(storage),
                                                    std::move(started), std::move(stopped), nullptr);
}

} // namespace qel::archive::hls
