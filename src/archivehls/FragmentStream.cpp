// GIO before Qt: its structures have members named like a Qt keyword.
#include <gio/gio.h>

#include "archivehls/FragmentStream.h"

#include "core/archive/VideoSpaceSignals.h"
#include "log/Logger.h"

#include <utility>

namespace {

// What one fragment may hold in memory while the disk is full: a 10 s fragment of a 1.6 Mbit/s stream.
constexpr std::size_t maxHeldBytes = 2u << 20;

struct FragmentCalls
{
    std::function<void()> lacking;
    std::function<void()> dropped;
};

struct QelFragmentStream
{
    GOutputStream parent;
    GOutputStream* file;
    gboolean lackTold;
    gboolean dropping;
    // What a full disk kept from the file, in order, written before anything newer.
    std::string* held;
    FragmentCalls* calls;
};

struct QelFragmentStreamClass
{
    GOutputStreamClass parentClass;
};

G_DEFINE_TYPE(QelFragmentStream, qel_fragment_stream, G_TYPE_OUTPUT_STREAM)

QelFragmentStream* fragmentStream(GOutputStream* stream)
{
    return reinterpret_cast<QelFragmentStream*>(stream);
}

bool noSpace(const GError* failure)
{
    return g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_NO_SPACE);
}

void drop(QelFragmentStream* self)
{
    if (self->dropping) {
        return;
    }
    self->dropping = TRUE;
    self->held->clear();
    self->held->shrink_to_fit();
    self->calls->dropped();
}

void lacking(QelFragmentStream* self)
{
    if (!self->lackTold) {
        self->lackTold = TRUE;
        self->calls->lacking();
    }
}

// Keeps what the disk had no room for; past the bound the fragment is dropped.
void hold(QelFragmentStream* self, const char* bytes, gsize count)
{
    lacking(self);
    if (self->held->size() + count > maxHeldBytes) {
        drop(self);
        return;
    }
    self->held->append(bytes, count);
}

// Writes what is held; false with the error when the file refused for another reason than space (then error is
// set); true otherwise, with what is still held left held.
bool writeHeld(QelFragmentStream* self, GCancellable* cancellable, GError** error)
{
    while (!self->held->empty()) {
        GError* failure = nullptr;
        const gssize written =
            g_output_stream_write(self->file, self->held->data(), self->held->size(), cancellable, &failure);
        if (written < 0) {
            if (noSpace(failure)) {
                g_error_free(failure);
                return true;
            }
            g_propagate_error(error, failure);
            return false;
        }
        self->held->erase(0, static_cast<std::size_t>(written));
    }
    return true;
}

gssize fragmentWrite(GOutputStream* stream, const void* buffer, gsize count, GCancellable* cancellable, GError** error)
{
    QelFragmentStream* self = fragmentStream(stream);
    const auto* bytes = static_cast<const char*>(buffer);
    if (self->dropping || self->file == nullptr) {
        return static_cast<gssize>(count);
    }
    if (!writeHeld(self, cancellable, error)) {
        return -1;
    }
    if (!self->held->empty()) {
        hold(self, bytes, count);
        return static_cast<gssize>(count);
    }
    GError* failure = nullptr;
    const gssize written = g_output_stream_write(self->file, buffer, count, cancellable, &failure);
    if (written >= 0) {
        return written;
    }
    if (noSpace(failure)) {
        g_error_free(failure);
        hold(self, bytes, count);
        return static_cast<gssize>(count);
    }
    g_propagate_error(error, failure);
    return -1;
}

// The sink flushes at the end of each fragment, before the recorder takes it: what is still held then is lost.
gboolean fragmentFlush(GOutputStream* stream, GCancellable* cancellable, GError** error)
{
    QelFragmentStream* self = fragmentStream(stream);
    if (self->dropping || self->file == nullptr) {
        return TRUE;
    }
    if (!writeHeld(self, cancellable, error)) {
        return FALSE;
    }
    if (!self->held->empty()) {
        drop(self);
        return TRUE;
    }
    return g_output_stream_flush(self->file, cancellable, error);
}

gboolean fragmentClose(GOutputStream* stream, GCancellable* cancellable, GError** error)
{
    QelFragmentStream* self = fragmentStream(stream);
    if (self->file == nullptr) {
        return TRUE;
    }
    GError* failure = nullptr;
    if (!self->dropping && !writeHeld(self, cancellable, &failure)) {
        g_propagate_error(error, failure);
        g_output_stream_close(self->file, cancellable, nullptr);
        return FALSE;
    }
    // Still no room for the rest: the file holds part of the fragment only.
    if (!self->held->empty()) {
        drop(self);
    }
    if (g_output_stream_close(self->file, cancellable, &failure)) {
        return TRUE;
    }
    if (self->dropping || noSpace(failure)) {
        drop(self);
        g_error_free(failure);
        return TRUE;
    }
    g_propagate_error(error, failure);
    return FALSE;
}

void fragmentFinalize(GObject* object)
{
    QelFragmentStream* self = reinterpret_cast<QelFragmentStream*>(object);
    g_clear_object(&self->file);
    delete self->held;
    self->held = nullptr;
    delete self->calls;
    self->calls = nullptr;
    G_OBJECT_CLASS(qel_fragment_stream_parent_class)->finalize(object);
}

void qel_fragment_stream_class_init(QelFragmentStreamClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = fragmentFinalize;
    GOutputStreamClass* streamClass = G_OUTPUT_STREAM_CLASS(klass);
    streamClass->write_fn = fragmentWrite;
    streamClass->flush = fragmentFlush;
    streamClass->close_fn = fragmentClose;
}

void qel_fragment_stream_init(QelFragmentStream* self)
{
    self->file = nullptr;
    self->lackTold = FALSE;
    self->dropping = FALSE;
    self->held = nullptr;
    self->calls = nullptr;
}

} // namespace

namespace qel::archive::hls::internal {

using appkit::logger::SeverityLevel;

SpaceShortage::SpaceShortage(std::string stream)
    : m_stream(std::move(stream))
{
}

void SpaceShortage::lacking()
{
    std::uint64_t unreported = 0;
    bool record = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        if (!m_lastRecord || now - *m_lastRecord >= period) {
            record = true;
            m_told = true;
            m_lastRecord = now;
            unreported = m_unreported;
            m_unreported = 0;
        } else {
            ++m_unreported;
        }
    }
    if (record) {
        APPKIT_LOG(SeverityLevel::ERROR)
            << "[" << m_stream << "]: HLS fragment cannot be written, no space left on device; the video clean-up "
            << "is asked for room"
            << (unreported > 0 ? "; " + std::to_string(unreported) + " more fragments met it since the last record"
                               : std::string());
    }
    emit qel::archive::core::VideoSpaceSignals::instance().spaceLacking();
}

void SpaceShortage::failed(const std::string& fragment)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!fragment.empty()) {
        m_failed.insert(fragment);
    }
    ++m_dropped;
}

bool SpaceShortage::takeFailed(const std::string& fragment)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failed.erase(fragment) > 0;
}

void SpaceShortage::written()
{
    std::uint64_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Told once per shortage told of: a disk that runs full again and again is told of once a period.
        if (!m_told) {
            return;
        }
        m_told = false;
        dropped = m_dropped;
        m_dropped = 0;
    }
    APPKIT_LOG(SeverityLevel::INFO) << "[" << m_stream << "]: HLS fragments written again after " << dropped
                                    << " dropped for lack of space";
}

GOutputStream* newFragmentStream(GOutputStream* file, std::function<void()> lacking, std::function<void()> dropped)
{
    auto* self = static_cast<QelFragmentStream*>(g_object_new(qel_fragment_stream_get_type(), nullptr));
    self->file = file;
    self->held = new std::string();
    self->calls = new FragmentCalls{std::move(lacking), std::move(dropped)};
    return G_OUTPUT_STREAM(self);
}

} // namespace qel::archive::hls::internal
