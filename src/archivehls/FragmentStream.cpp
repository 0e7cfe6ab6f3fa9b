// GIO before Qt: its structures have members named like a Qt keyword.
#include <gio/gio.h>

#include "archivehls/FragmentStream.h"

#include "core/archive/VideoSpaceSignals.h"
#include "log/Logger.h"

#include <utility>

namespace {

struct QelFragmentStream
{
    GOutputStream parent;
    GOutputStream* file;
    gboolean dropping;
    std::function<void()>* noSpace;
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

// True when the failure was for lack of space: the stream drops from now on.
bool dropsAfter(QelFragmentStream* self, GError* failure)
{
    if (!g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_NO_SPACE)) {
        return false;
    }
    self->dropping = TRUE;
    (*self->noSpace)();
    return true;
}

gssize fragmentWrite(GOutputStream* stream, const void* buffer, gsize count, GCancellable* cancellable, GError** error)
{
    QelFragmentStream* self = fragmentStream(stream);
    if (self->dropping || self->file == nullptr) {
        return static_cast<gssize>(count);
    }
    GError* failure = nullptr;
    const gssize written = g_output_stream_write(self->file, buffer, count, cancellable, &failure);
    if (written >= 0) {
        return written;
    }
    if (dropsAfter(self, failure)) {
        g_error_free(failure);
        return static_cast<gssize>(count);
    }
    g_propagate_error(error, failure);
    return -1;
}

gboolean fragmentFlush(GOutputStream* stream, GCancellable* cancellable, GError** error)
{
    QelFragmentStream* self = fragmentStream(stream);
    if (self->dropping || self->file == nullptr) {
        return TRUE;
    }
    GError* failure = nullptr;
    if (g_output_stream_flush(self->file, cancellable, &failure)) {
        return TRUE;
    }
    if (dropsAfter(self, failure)) {
        g_error_free(failure);
        return TRUE;
    }
    g_propagate_error(error, failure);
    return FALSE;
}

gboolean fragmentClose(GOutputStream* stream, GCancellable* cancellable, GError** error)
{
    QelFragmentStream* self = fragmentStream(stream);
    if (self->file == nullptr) {
        return TRUE;
    }
    GError* failure = nullptr;
    if (g_output_stream_close(self->file, cancellable, &failure)) {
        return TRUE;
    }
    // A fragment already dropped has nothing left to lose.
    if (self->dropping || dropsAfter(self, failure)) {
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
    delete self->noSpace;
    self->noSpace = nullptr;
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
    self->dropping = FALSE;
    self->noSpace = nullptr;
}

} // namespace

namespace qel::archive::hls::internal {

using appkit::logger::SeverityLevel;

SpaceShortage::SpaceShortage(std::string stream)
    : m_stream(std::move(stream))
{
}

void SpaceShortage::failed(const std::string& fragment)
{
    std::uint64_t unreported = 0;
    bool record = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!fragment.empty()) {
            m_failed.insert(fragment);
        }
        ++m_dropped;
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
            << "[" << m_stream << "]: HLS fragment not written, no space left on device; fragments are dropped until "
            << "there is room"
            << (unreported > 0 ? "; " + std::to_string(unreported) + " more dropped since the last record"
                               : std::string());
    }
    emit qel::archive::core::VideoSpaceSignals::instance().spaceLacking();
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

GOutputStream* newFragmentStream(GOutputStream* file, std::function<void()> noSpace)
{
    auto* self = static_cast<QelFragmentStream*>(g_object_new(qel_fragment_stream_get_type(), nullptr));
    self->file = file;
    self->noSpace = new std::function<void()>(std::move(noSpace));
    return G_OUTPUT_STREAM(self);
}

} // namespace qel::archive::hls::internal
