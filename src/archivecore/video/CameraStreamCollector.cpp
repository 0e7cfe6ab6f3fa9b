#include "archivecore/video/CameraStreamCollector.h"

#include "archivecore/video/DatabaseSegmentsStorage.h"
#include "archivehls/SplitCollector.h"
#include "core/archive/OutageReport.h"
#include "qttypes/Strings.h"

#include <QDateTime>

namespace qel::archive::video {

namespace {

// The recorders' names: the object names of their link controllers, which log under them.
const QString cameraStreamCollectorNamePattern("CameraStreamCollector_%1_%2");

} // namespace

CameraStreamCollector::CameraStreamCollector(gsl::not_null<qel::archive::dao::TableProvider*> provider,
                                             const QString& deviceId,
                                             std::unique_ptr<qelcore::CameraStreamParams> stream,
                                             const qelcore::RtspEntrySettings& rtsp,
                                             const zef::net::StableLinkPolicySettings& policy,
                                             const qel::archive::server::VideoCollector& settings,
                                             gsl::not_null<qel::archive::core::TargetMetaSignals*> metaSignals,
                                             QObject* parent)
    : QObjectCollector(parent)
    , m_stream(std::move(stream))
    , m_signals(nullptr)
{
    auto storage = std::make_unique<DatabaseSegmentsStorage>(deviceId, m_stream->id(), provider,
                                                             settings.hlsSegmentDurationSeconds);
    const QString name = cameraStreamCollectorNamePattern.arg(deviceId, m_stream->id());
    // The signals object exists before the recorder can call back.
    m_signals = new qel::archive::core::CollectorSignals(this);
    m_recorder = qel::archive::hls::buildSplitCollector(
        name, rtsp.protocols, policy, std::move(storage),
        [this](long long second) { hlsCollectorStartedHandler(second); },
        [this](long long second) { hlsCollectorStopedHandler(second); }, metaSignals);
    m_recorder->setCredentials(rtsp.login, rtsp.password);
    // The recorder and its link controller are Qt children, so that they move with this collector to its
    // thread: its supervision, its timers and its reports then run there. Owned by the pointer, which
    // deletes it before the QObject base would.
    if (auto* recorder = dynamic_cast<QObject*>(m_recorder.get())) {
        recorder->setParent(this);
    }
    m_url = m_stream->fullSizeUrl().toStdString();
    // The ids and the path are the device's texts.
    m_outage = new qel::archive::core::OutageReport(
        "Stream " + strings::escapedForLog(strings::toUtf8(deviceId), strings::maxLoggedTextBytes) + "["
            + strings::escapedForLog(strings::toUtf8(m_stream->id()), strings::maxLoggedTextBytes) + "] ("
            + strings::escapedForLog(m_url, strings::maxLoggedTextBytes) + ")",
        this);
}

CameraStreamCollector::~CameraStreamCollector()
{
    m_url.clear();
    m_recorder.reset();
    m_stream.reset();
}

void CameraStreamCollector::collect()
{
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        m_running = true;
    }
    // Down until its first video.
    m_outage->open();
    m_outage->down();
    m_recorder->setUrl(m_url.c_str());
    m_recorder->start();
}

void CameraStreamCollector::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_reportMutex);
        m_running = false;
    }
    // A recording stopped on purpose is no outage.
    m_outage->close();
    m_recorder->stop();
}

gsl::not_null<qel::archive::core::CollectorSignals*> CameraStreamCollector::collectorSignals() const
{
    return m_signals;
}

void CameraStreamCollector::hlsCollectorStartedHandler(long long second)
{
    // Under the lock, so that a stop on another thread cannot be reported before this start.
    std::lock_guard<std::mutex> lock(m_reportMutex);
    if (m_reportedCollecting || !m_running) {
        return;
    }
    m_reportedCollecting = true;
    m_outage->up();
    emit m_signals->collecting(QDateTime::fromSecsSinceEpoch(second, Qt::UTC));
}

void CameraStreamCollector::hlsCollectorStopedHandler(long long second)
{
    if (second == -1) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_reportMutex);
    // The recorder reports the end from stop() and again when playing stops; one stopped per collecting.
    if (!m_reportedCollecting) {
        return;
    }
    m_reportedCollecting = false;
    if (m_running) {
        m_outage->down();
    }
    emit m_signals->stopped(QDateTime::fromSecsSinceEpoch(second, Qt::UTC));
}

} // namespace qel::archive::video
