#include "archivecore/preview/PreviewCollector.h"

#include "archivecore/dao/TrackArchiveImpl.h"
#include "archivecore/store/DatabaseMessageStore.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"
#include "qttypes/ExceptionText.h"

#include <exception>

namespace qel::archive::preview {

using appkit::logger::SeverityLevel;

const std::chrono::milliseconds PreviewCollector::defaultTrackHoldBack{
    qel::archive::store::DatabaseMessageStore::flushIntervalMs};

PreviewCollector::PreviewCollector(gsl::not_null<qel::archive::dao::TableProvider*> provider,
                                   const QString& deviceId, QObject* parent, std::chrono::milliseconds trackHoldBack)
    : PreviewCollector(std::make_unique<qel::archive::dao::TrackArchiveImpl>(provider), deviceId, parent,
                       trackHoldBack)
{
}

PreviewCollector::PreviewCollector(std::unique_ptr<qel::archive::tracks::TrackArchive> archive,
                                   const QString& deviceId, QObject* parent, std::chrono::milliseconds trackHoldBack)
    : QObjectCollector(parent)
    , m_archive(std::move(archive))
    , m_cache(trackHoldBack)
    , m_generator(std::make_unique<PreviewGenerator>(deviceId))
    , m_signals(new qel::archive::core::CollectorSignals(this))
{
}

PreviewCollector::~PreviewCollector()
{
    // The generator with its pipeline first, then the cache and the archive.
    m_generator.reset();
}

void PreviewCollector::addTrack(const qelcore::TrackId& id)
{
    // Runs in the store thread's event loop: nothing may leave it.
    try {
        const auto stored = m_archive->find(id);
        if (stored.track) {
            m_cache.addTrack(*stored.track);
        }
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "PreviewCollector: track " << strings::peerTextForLog(id.unique) << " cannot be read: " << exception::logText(error);
    }
    processPreviewInfo();
}

void PreviewCollector::addTargetRects(const qel::video::detector::core::TrackRects& rects)
{
    for (const auto& rect : rects.rects) {
        m_cache.addRect(rect);
    }
}

void PreviewCollector::addSegment(const QString& path, const QDateTime& start, qint64 durationMs)
{
    m_cache.addSegment(path, start.toUTC(), durationMs);
    processPreviewInfo();
}

void PreviewCollector::collect()
{
    emit m_signals->collecting(QDateTime::currentDateTimeUtc());
}

void PreviewCollector::stop()
{
    emit m_signals->stopped(QDateTime::currentDateTimeUtc());
}

gsl::not_null<qel::archive::core::CollectorSignals*> PreviewCollector::collectorSignals() const
{
    return m_signals;
}

PreviewGenerator& PreviewCollector::generator()
{
    return *m_generator;
}

void PreviewCollector::processPreviewInfo()
{
    const std::vector<PreviewInfo> ready = m_cache.getReadyPreviewInfo();
    for (const auto& info : ready) {
        // The device's text: escaped in every record.
        const std::string unique = strings::peerTextForLog(info.trackId.unique);
        APPKIT_LOG(SeverityLevel::TRACE) << "PreviewCollector: process preview for track " << unique;
        // The last fragment with an area, in the order the rectangles arrived.
        PreviewInfo::CropFragment choice;
        for (const auto& fragment : info.fragments) {
            if (static_cast<int>(fragment.rect.width) * static_cast<int>(fragment.rect.height) != 0) {
                choice = fragment;
            } else {
                APPKIT_LOG(SeverityLevel::TRACE) << "PreviewCollector: preview rect for track " << unique << " is empty";
            }
        }
        const auto pictures = m_generator->generatePreview(strings::toUtf8(choice.segmentPath),
                                                           static_cast<unsigned int>(choice.offsetMs), choice.rect);
        if (pictures.empty()) {
            APPKIT_LOG(SeverityLevel::TRACE) << "PreviewCollector: preview for track " << unique << " not created";
            continue;
        }
        try {
            m_archive->insert(qel::archive::core::TrackPreview{info.trackId, pictures.front()});
        } catch (const std::exception& error) {
            APPKIT_LOG(SeverityLevel::ERROR) << "PreviewCollector: preview for track " << unique
                                             << " cannot be stored: " << exception::logText(error);
            continue;
        }
        APPKIT_LOG(SeverityLevel::TRACE) << "PreviewCollector: preview for track " << unique << " inserted into archive";
    }
    m_cache.flush();
}

} // namespace qel::archive::preview
