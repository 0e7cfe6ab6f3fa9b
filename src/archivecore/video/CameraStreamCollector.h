#pragma once

#include "archivecore/settings/Settings.h"
#include "archivehls/Collector.h"
#include "core/archive/Collector.h"
#include "core/camera/CameraStreamParams.h"
#include "core/properties/RtspEntrySettings.h"
#include "zef.net/StableLinkPolicySettings.h"

#include <gsl/gsl>

#include <memory>
#include <mutex>
#include <string>

namespace qel::archive::core {
class OutageReport;
class TargetMetaSignals;
}

namespace qel::archive::dao {
class TableProvider;
}

namespace qel::archive::video {

// Records one camera stream into its HLS folder and reports when data flowed: collecting at the first
// data after a start or a reconnection, stopped at the last second with data. Reports come in pairs,
// so that the source's count of recording streams stays true whatever the recorder repeats. The recorder
// is its Qt child and moves to its thread with it.
class CameraStreamCollector : public qel::archive::core::QObjectCollector
{
    Q_OBJECT

public:
    // Throws what the segment storage or the recorder throws when they cannot be built. The login and
    // password of the RTSP entry go to the recorder only, never into the address.
    CameraStreamCollector(gsl::not_null<qel::archive::dao::TableProvider*> provider, const QString& deviceId,
                          std::unique_ptr<qelcore::CameraStreamParams> stream, const qelcore::RtspEntrySettings& rtsp,
                          const zef::net::StableLinkPolicySettings& policy,
                          const qel::archive::server::VideoCollector& settings,
                          gsl::not_null<qel::archive::core::TargetMetaSignals*> metaSignals, QObject* parent = nullptr);
    ~CameraStreamCollector() override;

    // Starts the recorder with the address taken at construction.
    void collect() override;
    // Reports the end of a period under way at its last data second, also when the recorder is still stopping.
    void stop() override;
    gsl::not_null<qel::archive::core::CollectorSignals*> collectorSignals() const override;

    // From the recorder, on any thread.
    void hlsCollectorStartedHandler(long long second);
    // -1: no data since the last start, nothing to report.
    void hlsCollectorStopedHandler(long long second);

private:
    // Declared first, so that they outlive the recorder, whose destruction may still report.
    std::mutex m_reportMutex;
    bool m_reportedCollecting = false;
    // False from stop() to the next collect(): a start the recorder still reports then is not passed on.
    bool m_running = true;

    std::unique_ptr<qelcore::CameraStreamParams> m_stream;
    std::unique_ptr<qel::archive::hls::Collector> m_recorder;
    std::string m_url;
    qel::archive::core::CollectorSignals* m_signals;
    // A child: a camera without video for a minute is told at WARNING once.
    qel::archive::core::OutageReport* m_outage = nullptr;
};

} // namespace qel::archive::video
