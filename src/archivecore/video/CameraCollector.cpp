#include "archivecore/video/CameraCollector.h"

#include "archivecore/video/CameraStreamCollector.h"
#include "archivecore/video/Stream.h"
#include "core/archive/MultiCollector.h"
#include "core/archive/TargetMetaSignals.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"
#include "qttypes/ExceptionText.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaType>

#include <exception>
#include <memory>

namespace qel::archive::video {

using appkit::logger::SeverityLevel;

CameraCollector::CameraCollector(gsl::not_null<qel::archive::dao::TableProvider*> provider, const QString& deviceId,
                                 const std::vector<qel::archive::core::SourceCameraStreamSettings>& streams,
                                 const zef::net::StableLinkPolicySettings& policy,
                                 const qel::archive::server::VideoCollector& settings, QObject* parent)
    : QObjectCollector(parent)
    , m_provider(provider)
    , m_deviceId(deviceId)
    , m_targetMetaSignals(new qel::archive::core::TargetMetaSignals(this))
{
    // The recorders emit from streaming threads; receivers elsewhere are connected queued.
    qRegisterMetaType<qel::video::detector::core::TrackRects>("TrackRects");
    qRegisterMetaType<qel::video::detector::core::DroneMeta>("DroneMeta");
    setupCollectors(streams, policy, settings);
}

CameraCollector::~CameraCollector()
{
    m_deviceId.clear();
    // The recorders emit on the target metadata signals: they go first, whatever the order of children.
    delete m_collector;
    m_collector = nullptr;
}

gsl::not_null<qel::archive::core::TargetMetaSignals*> CameraCollector::targetMetaSignalsPin() const
{
    return m_targetMetaSignals;
}

void CameraCollector::collect()
{
    m_collector->collect();
}

void CameraCollector::stop()
{
    m_collector->stop();
    // The stop reports its streams made meanwhile are handed on now, in order: this thread may end right after
    // this final stop, and a report still queued would be lost with it.
    QCoreApplication::sendPostedEvents(m_collector, QEvent::MetaCall);
}

gsl::not_null<qel::archive::core::CollectorSignals*> CameraCollector::collectorSignals() const
{
    return m_collector->collectorSignals();
}

void CameraCollector::setupCollectors(const std::vector<qel::archive::core::SourceCameraStreamSettings>& streams,
                                      const zef::net::StableLinkPolicySettings& policy,
                                      const qel::archive::server::VideoCollector& settings)
{
    std::vector<std::unique_ptr<qel::archive::core::Collector>> collectors;
    for (const auto& entry : streams) {
        const QString& streamId = entry.stream.id;
        auto stream = std::make_unique<Stream>(streamId, entry.rtsp);
        // Both ids are the device's texts.
        const std::string names = strings::escapedForLog(strings::toUtf8(m_deviceId), strings::maxLoggedTextBytes)
            + "[" + strings::escapedForLog(strings::toUtf8(streamId), strings::maxLoggedTextBytes) + "]";
        APPKIT_LOG(SeverityLevel::INFO) << "Init stream " << names;
        try {
            // A child, so that it moves with this collector to the collectors thread and runs there, with its
            // recorder; the multi-collector owns it and deletes it first.
            collectors.push_back(std::make_unique<CameraStreamCollector>(
                m_provider, m_deviceId, std::move(stream), entry.rtsp, policy, settings, m_targetMetaSignals, this));
        } catch (const std::exception& error) {
            // One camera that cannot be recorded must not take the source's other streams with it.
            APPKIT_LOG(SeverityLevel::ERROR) << "Stream " << names << " is not recorded: " << exception::logText(error);
        }
    }
    // The recorders report from streaming threads and from this collector's thread: queued, every report
    // arrives in the order it was made, so a stop is never overtaken by the start before it.
    m_collector = new qel::archive::core::MultiCollector(std::move(collectors), this, Qt::QueuedConnection);
}

} // namespace qel::archive::video
