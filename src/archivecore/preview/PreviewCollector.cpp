#include "archivecore/preview/PreviewCollector.h"

#include "archivecore/dao/TrackArchiveImpl.h"
#include "archivecore/store/DatabaseMessageStore.h"
#include "core/db/qtbase/FailureWatch.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"
#include "qttypes/ExceptionText.h"

#include <QTimer>

#include <algorithm>
#include <exception>
#include <utility>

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
    , m_pendingTimer(new QTimer(this))
    , m_writeFailures("PreviewCollector", "previews", strings::escapedForLog(strings::toUtf8(deviceId)))
{
    m_pendingTimer->setInterval(static_cast<int>(pendingRetryInterval.count()));
    connect(m_pendingTimer, &QTimer::timeout, this, [this] { makePending(); });
}

PreviewCollector::~PreviewCollector()
{
    if (m_inOutage) {
        m_missedInOutage += m_pending.size();
    } else {
        m_missedWhileFailing += m_pending.size();
    }
    m_pending.clear();
    if (m_inOutage) {
        reportOutageEnd();
    }
    reportMissedWhileFailing();
    // The generator with its pipeline first, then the cache and the archive.
    m_generator.reset();
}

void PreviewCollector::setConnectionCheck(std::function<bool()> connected)
{
    m_connected = std::move(connected);
}

std::size_t PreviewCollector::pendingCount() const
{
    return m_pending.size();
}

bool PreviewCollector::connectionOpen() const
{
    return !m_connected || m_connected();
}

void PreviewCollector::noteConnection()
{
    // The track store keeps its tracks while the database is away and hands them over after it: their rectangles
    // and segments must still be there then.
    if (!connectionOpen()) {
        m_cache.keepWhileAway();
    }
}

void PreviewCollector::addTrack(const qelcore::TrackId& id)
{
    // Runs in the store thread's event loop: nothing may leave it.
    noteConnection();
    makePending();
    // The track store announces only what it has written: when the read-back cannot run, its identity serves.
    qelcore::Track announced;
    announced.id = id;
    if (!connectionOpen()) {
        m_cache.addTrack(announced);
    } else {
        try {
            const qel::db::FailureWatch watch;
            // The cache pairs by identity alone: the stored track's points (a long track's million) are not read.
            if (m_archive->isStored(id)) {
                m_cache.addTrack(announced);
            } else if (watch.failed() && !connectionOpen()) {
                m_cache.keepWhileAway();
                m_cache.addTrack(announced);
            }
        } catch (const std::exception& error) {
            APPKIT_LOG(SeverityLevel::ERROR) << "PreviewCollector: track " << strings::peerTextForLog(id.unique) << " cannot be read: " << exception::logText(error);
        }
    }
    processPreviewInfo();
}

void PreviewCollector::addTargetRects(const qel::video::detector::core::TrackRects& rects)
{
    noteConnection();
    for (const auto& rect : rects.rects) {
        m_cache.addRect(rect);
    }
}

void PreviewCollector::addSegment(const QString& path, const QDateTime& start, qint64 durationMs)
{
    noteConnection();
    makePending();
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
    m_cache.flush();
    for (const auto& info : ready) {
        PendingPreview preview{info, {}};
        if (!m_pending.empty() || !makePreview(preview)) {
            // Behind those kept already, in the order they became due.
            keepPending(std::move(preview));
        }
    }
}

bool PreviewCollector::makePreview(PendingPreview& preview)
{
    if (!connectionOpen()) {
        return false;
    }
    const PreviewInfo& info = preview.info;
    // The device's text: escaped in every record.
    const std::string unique = strings::peerTextForLog(info.trackId.unique);
    APPKIT_LOG(SeverityLevel::TRACE) << "PreviewCollector: process preview for track " << unique;
    // A preview kept after a failed write is not made again.
    if (preview.picture.isEmpty()) {
        // The last fragment with an area, in the order the rectangles arrived.
        PreviewInfo::CropFragment choice;
        for (const auto& fragment : info.fragments) {
            if (static_cast<int>(fragment.rect.width) * static_cast<int>(fragment.rect.height) != 0) {
                choice = fragment;
            } else {
                APPKIT_LOG(SeverityLevel::TRACE) << "PreviewCollector: preview rect for track " << unique
                                                 << " is empty";
            }
        }
        const auto pictures = m_generator->generatePreview(strings::toUtf8(choice.segmentPath),
                                                           static_cast<unsigned int>(choice.offsetMs), choice.rect);
        if (pictures.empty()) {
            APPKIT_LOG(SeverityLevel::TRACE) << "PreviewCollector: preview for track " << unique << " not created";
            return true;
        }
        preview.picture = pictures.front();
    }
    try {
        const qel::db::FailureWatch watch;
        std::string reason;
        {
            // A write a second that fails for a lasting cause costs no ERROR each: the collector's log tells it.
            const qel::db::QuietFailures quiet;
            m_archive->insert(qel::archive::core::TrackPreview{info.trackId, preview.picture});
            reason = quiet.reason();
        }
        if (watch.failed() && !connectionOpen()) {
            // Lost while it was made: stored once the database is back.
            return false;
        }
        if (watch.failed() && !watch.refusedData()) {
            // Kept and tried again: the one that failed is first among those kept, or about to be.
            const bool kept = !m_pending.empty() && &m_pending.front() == &preview;
            m_writeFailures.failed(reason, m_pending.size() + (kept ? 0 : 1));
            return false;
        }
        if (watch.failed()) {
            APPKIT_LOG(SeverityLevel::ERROR) << "PreviewCollector: preview for track " << unique
                                             << " cannot be stored: the database refused it";
            return true;
        }
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "PreviewCollector: preview for track " << unique
                                         << " cannot be stored: " << exception::logText(error);
        return true;
    }
    APPKIT_LOG(SeverityLevel::TRACE) << "PreviewCollector: preview for track " << unique << " inserted into archive";
    if (m_inOutage) {
        ++m_madeAfterOutage;
    }
    if (m_writeFailures.failing()) {
        // This one and those kept behind it, which follow at once.
        m_writeFailures.succeeded(std::max<std::size_t>(m_pending.size(), 1));
        reportMissedWhileFailing();
    }
    return true;
}

void PreviewCollector::keepPending(PendingPreview preview)
{
    // A write that failed while connected has its own records (m_writeFailures).
    if (!m_inOutage && !connectionOpen()) {
        m_inOutage = true;
        m_madeAfterOutage = 0;
        m_missedInOutage = 0;
        APPKIT_LOG(SeverityLevel::INFO) << "PreviewCollector: the database is not connected; previews due meanwhile "
                                           "are made once it is back";
    }
    APPKIT_LOG(SeverityLevel::DEBUG) << "PreviewCollector: preview for track "
                                     << strings::peerTextForLog(preview.info.trackId.unique)
                                     << " kept until the database is back";
    m_pending.push_back(std::move(preview));
    if (m_pending.size() > pendingBound) {
        m_pending.pop_front();
        if (m_inOutage) {
            ++m_missedInOutage;
        } else {
            ++m_missedWhileFailing;
        }
    }
    if (!m_pendingTimer->isActive()) {
        m_pendingTimer->start();
    }
}

void PreviewCollector::makePending()
{
    while (!m_pending.empty()) {
        if (!makePreview(m_pending.front())) {
            return;
        }
        m_pending.pop_front();
    }
    m_pendingTimer->stop();
    if (m_inOutage) {
        reportOutageEnd();
    }
}

void PreviewCollector::reportMissedWhileFailing()
{
    if (m_missedWhileFailing == 0) {
        return;
    }
    APPKIT_LOG(SeverityLevel::WARNING) << "PreviewCollector: " << m_missedWhileFailing
                                       << " previews kept while their writes failed are missed";
    m_missedWhileFailing = 0;
}

void PreviewCollector::reportOutageEnd()
{
    m_inOutage = false;
    APPKIT_LOG(SeverityLevel::INFO) << "PreviewCollector: " << m_madeAfterOutage
                                    << " previews due while the database was not connected are made";
    if (m_missedInOutage > 0) {
        APPKIT_LOG(SeverityLevel::WARNING) << "PreviewCollector: " << m_missedInOutage
                                           << " previews due while the database was not connected are missed";
    }
}

} // namespace qel::archive::preview
