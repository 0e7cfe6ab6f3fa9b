/*
 * Supplies the building blocks a GStreamer recorder needs around its pipeline: making elements,
 * reading the bus, guarding callbacks, configuring the RTSP source and stopping without hanging.
 * At the end of a recorder the parts work in a fixed order: wakeSinkForStop frees blocked
 * streaming threads, stopForDestruction takes the pipeline to NULL, and closing the gate waits out
 * callbacks under way. If the stop failed, keepUnstopped takes over the pipeline with its reader
 * and gate. Bus messages and callbacks arrive on streaming threads, so the reader and the gate
 * each guard their state with a mutex of their own.
 */
#include "archivehls/RecorderParts.h"

#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "qttypes/Strings.h"

#include <QByteArray>

#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

namespace qel::archive::hls::internal {

using appkit::logger::SeverityLevel;

long long currentSecond()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

ElementMaker::~ElementMaker()
{
    // Reached with done still false when an exception unwinds the recorder's constructor; each
    // element then loses the one reference that make() took.
    if (!done) {
        for (GstElement* element : made) {
            gst_object_unref(element);
        }
    }
}

GstElement* ElementMaker::make(const char* factory, const char* name)
{
    GstElement* element = gst_element_factory_make(factory, name);
    if (element == nullptr) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Cannot make GStreamer element " << factory;
        BOOST_THROW_EXCEPTION(exception::MissingEntity() << exception::KeyInfo(factory)
                                                         << exception::ExceptionInfo("GStreamer element missing"));
    }
    // Owned here until handed to the pipeline or kept with a reference of the recorder's own.
    gst_object_ref_sink(element);
    made.push_back(element);
    return element;
}

void ElementMaker::release()
{
    // The references themselves are untouched: the caller now holds one for each element and must
    // unref it.
    done = true;
}

BusReader::BusReader(GstElement* pipeline, std::string stream)
    : m_bus(gst_element_get_bus(pipeline))
    , m_stream(std::move(stream))
{
    // The handler is given this object's raw address, so the object may neither move nor go away
    // while the handler is set.
    gst_bus_set_sync_handler(m_bus, &BusReader::onMessage, this, nullptr);
}

BusReader::~BusReader()
{
    // Taken off first, so that a message posted from now on does not reach a reader being
    // destroyed.
    gst_bus_set_sync_handler(m_bus, nullptr, nullptr, nullptr);
    gst_object_unref(m_bus);
}

GstBusSyncReply BusReader::onMessage(GstBus*, GstMessage* message, gpointer self)
{
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ERROR || type == GST_MESSAGE_WARNING) {
        static_cast<BusReader*>(self)->record(message);
    }
    // A sync handler that drops a message owns it: each one holds its source element, and through the state
    // changes the pipeline, which would never be freed.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void BusReader::setLinkConnected(bool connected)
{
    // Atomic, because record() reads it on whichever thread posts a message.
    m_linkConnected = connected;
}

void BusReader::record(GstMessage* message)
{
    const bool error = GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR;
    // Warnings keep their level and their count whether or not the link is up.
    const bool tryError = error && !m_linkConnected;
    std::uint64_t unreported = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The tries' own count, so that a stream's first error once it plays is not held back by them.
        Severity& severity = tryError ? m_triesErrors : error ? m_errors : m_warnings;
        const auto now = std::chrono::steady_clock::now();
        // With a period of 60 s, errors at 0, 10 and 59 s give one record and a count of two; an
        // error at 61 s is logged with "2 more since the last record". The lock ends before the
        // logging, so other posting threads do not wait for it.
        if (severity.lastRecord && now - *severity.lastRecord < period) {
            ++severity.unreported;
            return;
        }
        severity.lastRecord = now;
        unreported = std::exchange(severity.unreported, 0);
    }
    // Parsing hands out copies of the error and the debug text, which are freed at the end of this
    // method along with the origin path.
    GError* problem = nullptr;
    gchar* debug = nullptr;
    if (error) {
        gst_message_parse_error(message, &problem, &debug);
    } else {
        gst_message_parse_warning(message, &problem, &debug);
    }
    gchar* origin = GST_MESSAGE_SRC(message) != nullptr ? gst_object_get_path_string(GST_MESSAGE_SRC(message))
                                                         : nullptr;
    // The texts may quote what the camera sent.
    const auto text = [](const char* value) {
        return strings::escapedForLog(value != nullptr ? value : "", strings::maxLoggedTextBytes);
    };
    APPKIT_LOG(tryError ? SeverityLevel::INFO : error ? SeverityLevel::ERROR : SeverityLevel::WARNING)
        << "[" << m_stream << "]: GStreamer " << (error ? "error" : "warning") << " from " << text(origin) << ": "
        << text(problem != nullptr ? problem->message : nullptr)
        << (debug != nullptr ? " (" + text(debug) + ")" : std::string())
        << (unreported > 0 ? "; " + std::to_string(unreported) + " more since the last record" : std::string());
    g_free(origin);
    g_free(debug);
    g_clear_error(&problem);
}

bool stopForDestruction(GstElement* pipeline)
{
    // Blocks without a time limit until the state change has finished, so threads that wait inside
    // the sink must be woken beforehand. Both calls have to succeed and the state reached has to
    // be NULL for a true result.
    const bool changed = gst_element_set_state(pipeline, GST_STATE_NULL) != GST_STATE_CHANGE_FAILURE;
    GstState state = GST_STATE_VOID_PENDING;
    const bool waited = gst_element_get_state(pipeline, &state, nullptr, GST_CLOCK_TIME_NONE) != GST_STATE_CHANGE_FAILURE;
    return changed && waited && state == GST_STATE_NULL;
}

CallbackGate::CallbackGate(void* owner)
    : m_owner(owner)
{
}

CallbackGate::Pass::Pass(gpointer gate)
    : m_gate(static_cast<CallbackGate*>(gate))
{
    // The owner is read and the pass counted under one lock; otherwise close() could see no passes
    // and return while this callback already held the owner.
    std::lock_guard<std::mutex> lock(m_gate->m_mutex);
    if (m_gate->m_owner != nullptr) {
        m_owner = m_gate->m_owner;
        ++m_gate->m_passes;
    }
}

CallbackGate::Pass::~Pass()
{
    // A pass that found the gate closed was not counted, so it must not lower the count either.
    if (m_owner == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_gate->m_mutex);
    if (--m_gate->m_passes == 0) {
        m_gate->m_idle.notify_all();
    }
}

void CallbackGate::close()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Cleared before the wait: later passes find no owner and are not counted, so the count can
    // only fall. A thread that still holds a pass with an owner must not call this, as it would
    // wait for itself.
    m_owner = nullptr;
    m_idle.wait(lock, [this] { return m_passes == 0; });
}

void keepUnstopped(GstElement* pipeline, std::unique_ptr<BusReader> busReader, std::unique_ptr<CallbackGate> callbacks,
                   const std::string& note)
{
    APPKIT_LOG(SeverityLevel::ERROR) << "A recording pipeline did not stop: it is kept, not freed"
                                     << (note.empty() ? std::string() : "; " + note);
    struct Kept
    {
        GstElement* pipeline;
        std::unique_ptr<BusReader> busReader;
        std::unique_ptr<CallbackGate> callbacks;
    };
    static std::mutex mutex;
    // Never freed, not even at exit, while its streaming threads may still call what it holds; reachable, so not a
    // leak.
    static auto* kept = new std::vector<Kept>();
    // Recorders may end on different threads, and they share this one list.
    std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(Kept{pipeline, std::move(busReader), std::move(callbacks)});
}

void setRtspSource(GstElement* source, QFlags<zef::gst::RtspProtocols::Protocol> protocols, const char* url)
{
    g_object_set(source, "latency", 0u, nullptr);
    g_object_set(source, "protocols", zef::gst::RtspProtocols::protocolsToGst(protocols), nullptr);
    g_object_set(source, "location", url, nullptr);
}

void setRtspCredentials(GstElement* source, const QString& login, const QString& password)
{
    if (login.isEmpty()) {
        // Null for both properties also clears a login set by an earlier call.
        g_object_set(source, "user-id", nullptr, "user-pw", nullptr, nullptr);
        return;
    }
    // Named variables keep the UTF-8 bytes alive while g_object_set reads the pointers to them.
    const QByteArray user = login.toUtf8();
    const QByteArray secret = password.toUtf8();
    g_object_set(source, "user-id", user.constData(), "user-pw", secret.constData(), nullptr);
}

bool madeBy(GstElement* element, const char* factory)
{
    GstElementFactory* made = gst_element_get_factory(element);
    // An element that was not made through a factory has none, and matches no name.
    return made != nullptr && std::strcmp(GST_OBJECT_NAME(made), factory) == 0;
}

void visitElements(GstIterator* elements, const std::function<bool(GstElement*)>& visit,
                   const std::function<void()>& restart)
{
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(elements, &item)) {
        case GST_ITERATOR_OK:
            // The visitor sees a borrowed pointer: the reset below drops the value's reference, so
            // a visitor that keeps the element must take its own.
            done = visit(GST_ELEMENT(g_value_get_object(&item)));
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            if (restart) {
                restart();
            }
            // The iterator starts over, so visit may get the same elements again; a visitor that
            // collects needs restart to avoid duplicates.
            gst_iterator_resync(elements);
            break;
        default:
            // Reached at the end of the elements and also on an iterator error, which ends the
            // walk quietly.
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
}

GstElement* childMadeBy(GstBin* bin, const char* factory)
{
    GstElement* found = nullptr;
    // Looks at direct children only, not into bins inside the bin.
    visitElements(gst_bin_iterate_elements(bin), [&](GstElement* element) {
        if (madeBy(element, factory)) {
            found = GST_ELEMENT(gst_object_ref(element));
        }
        return found != nullptr;
    });
    return found;
}

namespace {

GstPadProbeReturn dropFlushStart(GstPad*, GstPadProbeInfo* info, gpointer)
{
    // Only the start of a flush is stopped; a flush stop passes.
    return GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_FLUSH_START ? GST_PAD_PROBE_DROP
                                                                                    : GST_PAD_PROBE_OK;
}

// The input pads of the file sinks inside the HLS sink, new references.
std::vector<GstPad*> fileSinkPads(GstElement* sink)
{
    std::vector<GstPad*> found;
    const auto forget = [&found] {
        for (GstPad* pad : found) {
            gst_object_unref(pad);
        }
        found.clear();
    };
    // This iterator also descends into nested bins, which is needed because the file sinks sit
    // below the HLS sink's own children.
    visitElements(gst_bin_iterate_all_by_element_factory_name(GST_BIN(sink), "giostreamsink"),
                  [&found](GstElement* element) {
                      if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
                          found.push_back(pad);
                      }
                      return false;
                  },
                  forget);
    return found;
}

} // namespace

void wakeSinkForStop(GstElement* sink)
{
    if (sink == nullptr) {
        return;
    }
    // The flush goes down to the file sink in this thread, before the send returns.
    std::vector<std::pair<GstPad*, gulong>> held;
    // The probes have to be in place before the first flush is sent, or it would reach the file
    // sinks.
    for (GstPad* pad : fileSinkPads(sink)) {
        held.emplace_back(pad, gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_FLUSH, &dropFlushStart, nullptr, nullptr));
    }
    GstIterator* pads = gst_element_iterate_sink_pads(sink);
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
        switch (gst_iterator_next(pads, &item)) {
        case GST_ITERATOR_OK: {
            auto* pad = GST_PAD(g_value_get_object(&item));
            // Refused by a pad that is not active, which then has nothing to wake.
            gst_pad_send_event(pad, gst_event_new_flush_start());
            g_value_reset(&item);
            break;
        }
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(pads);
            break;
        default:
            done = true;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    // Taken off again after the last send, so the pads behave as usual in the next run; the unref
    // returns the reference from fileSinkPads.
    for (const auto& [pad, probe] : held) {
        gst_pad_remove_probe(pad, probe);
        gst_object_unref(pad);
    }
}

} // namespace qel::archive::hls::internal
