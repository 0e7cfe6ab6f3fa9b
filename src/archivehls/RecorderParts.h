#pragma once

#include "core/gst/RtspProtocols.h"
#include "zef.net/StableLinkController.h"
#include "zef.net/StableLinkSignals.h"

#include <QObject>
#include <QString>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// What the HLS recorders share: how their elements are made, how rtspsrc is set up and how a recorder's
// signals meet its link controller.
namespace qel::archive::hls::internal {

// Seconds since the epoch (UTC) now.
long long currentSecond();

// Makes the elements of a pipeline; the elements made so far are released when a later one cannot be made.
class ElementMaker
{
public:
    ElementMaker() = default;
    ElementMaker(const ElementMaker&) = delete;
    ElementMaker& operator=(const ElementMaker&) = delete;
    ~ElementMaker();

    // Owned by the maker until release(); throws exception::MissingEntity naming the factory.
    GstElement* make(const char* factory, const char* name);
    // The caller takes over the elements made.
    void release();

private:
    std::vector<GstElement*> made;
    bool done = false;
};

// Reads a recorder's pipeline bus as each message is posted: nothing else reads it, and a bus that nobody reads
// keeps every message queued for as long as the pipeline lives (the state changes, stream states and element
// messages of every fragment). Errors and warnings are logged, the stream named, at most one record per severity and
// period (a failing element posts with every buffer); the records left out are counted in the next one. Every
// message is dropped. Made after the pipeline, destroyed once it is in the NULL state.
class BusReader
{
public:
    static constexpr std::chrono::seconds period{60};

    BusReader(GstElement* pipeline, std::string stream);
    BusReader(const BusReader&) = delete;
    BusReader& operator=(const BusReader&) = delete;
    ~BusReader();

    // While the recorder's link is not connected its pipeline's errors are those of its tries to reach the camera
    // (one that is away): INFO, since the link tells the outage itself (its WARNING after a minute, its ERROR when a
    // stream stops responding). Any thread.
    void setLinkConnected(bool connected);

private:
    struct Severity
    {
        std::optional<std::chrono::steady_clock::time_point> lastRecord;
        std::uint64_t unreported = 0;
    };

    static GstBusSyncReply onMessage(GstBus* bus, GstMessage* message, gpointer self);
    void record(GstMessage* message);

    GstBus* m_bus = nullptr;
    const std::string m_stream;
    std::mutex m_mutex;
    Severity m_errors;
    Severity m_warnings;
    Severity m_triesErrors;
    std::atomic<bool> m_linkConnected{false};
};

// What a recorder's GStreamer callbacks reach it through: they are given the gate as their user data, not the
// recorder. A recorder that ends closes it, which waits for the callbacks under way; a callback that comes later
// finds no recorder. A pipeline that did not stop keeps its gate, so that a callback still on its way from one of
// its threads finds it closed instead of freed memory.
class CallbackGate
{
public:
    explicit CallbackGate(void* owner);
    CallbackGate(const CallbackGate&) = delete;
    CallbackGate& operator=(const CallbackGate&) = delete;

    // The recorder for the life of the pass; null once the gate is closed (a pass taken inside another on the same
    // thread after the close finds none either).
    class Pass
    {
    public:
        explicit Pass(gpointer gate);
        ~Pass();
        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        template <class Owner>
        Owner* owner() const
        {
            return static_cast<Owner*>(m_owner);
        }

    private:
        CallbackGate* m_gate;
        void* m_owner = nullptr;
    };

    // From the recorder's thread, once no new callback can begin that needs the recorder.
    void close();

private:
    std::mutex m_mutex;
    std::condition_variable m_idle;
    void* m_owner;
    int m_passes = 0;
};

// Sets the pipeline to NULL and waits for it; false when it did not get there. A pipeline that did not stop may
// still have streaming threads in it, posting on its bus and calling its callbacks: its destructor keeps it, its bus
// reader and its callbacks' gate for the life of the process rather than free them from under those threads (logged
// as an ERROR, with the note, when not empty).
bool stopForDestruction(GstElement* pipeline);
void keepUnstopped(GstElement* pipeline, std::unique_ptr<BusReader> busReader, std::unique_ptr<CallbackGate> callbacks,
                   const std::string& note = std::string());

// Whether the element was made by the factory of that name.
bool madeBy(GstElement* element, const char* factory);
// Calls visit with each element of the iterator until it returns true, and frees the iterator. When the bin
// changes under the walk, restart (when given) forgets what was seen and the walk begins again.
void visitElements(GstIterator* elements, const std::function<bool(GstElement*)>& visit,
                   const std::function<void()>& restart = {});
// The first element of the bin made by the factory, a new reference; null when there is none.
GstElement* childMadeBy(GstBin* bin, const char* factory);

// No latency, the transport flags and the address.
void setRtspSource(GstElement* source, QFlags<zef::gst::RtspProtocols::Protocol> protocols, const char* url);
// An empty login sends none; the password is never logged.
void setRtspCredentials(GstElement* source, const QString& login, const QString& password);

// Wakes the HLS sink's streaming threads before its pipeline stops (a flush that is never stopped: the next
// start activates the pads afresh). The sink's split muxer may be waiting for its next fragment while holding
// its queue's stream lock, and the state change to NULL would wait for that lock forever. The flush stops before
// the file sink: it would flush its stream from this thread while the muxer's thread may be writing into it, GIO
// refuses one of the two ("Stream has outstanding operation") and the sink posts an error for a stop. That sink
// never waits; the state change stops it and flushes its stream once nothing writes.
void wakeSinkForStop(GstElement* sink);

// The recorder's four signals feed the controller queued (they come from streaming threads); the
// controller's requests run the recorder's start and stop on the recorder's thread; the link's state reaches the
// recorder's bus reader, which busReader gives (null once the reader is gone).
template <class Recorder, class Start, class Stop, class Reader>
void wireLinkController(Recorder* recorder, zef::net::StableLinkController* controller, const QString& name,
                        Start start, Stop stop, Reader busReader)
{
    using zef::net::StableLinkController;
    controller->setObjectName(name);
    QObject::connect(controller->linkSignals(), &zef::net::StableLinkSignals::linkStateChanged, recorder,
                     [busReader](const zef::net::StableLinkState& state) {
                         if (BusReader* reader = busReader()) {
                             reader->setLinkConnected(state == zef::net::StableLinkState::Connected);
                         }
                     });
    QObject::connect(recorder, &Recorder::playingStarted, controller, &StableLinkController::linkConnected,
                     Qt::QueuedConnection);
    QObject::connect(recorder, &Recorder::playingStopped, controller, &StableLinkController::linkDisconnected,
                     Qt::QueuedConnection);
    QObject::connect(recorder, &Recorder::playingInterrupted, controller, &StableLinkController::linkInterrupted,
                     Qt::QueuedConnection);
    QObject::connect(recorder, &Recorder::playingResponded, controller, &StableLinkController::linkResponded,
                     Qt::QueuedConnection);
    QObject::connect(controller, &StableLinkController::connectLink, recorder, start);
    QObject::connect(controller, &StableLinkController::disconnectLink, recorder, stop);
    QObject::connect(controller, &StableLinkController::abortLink, recorder, stop);
}

} // namespace qel::archive::hls::internal
