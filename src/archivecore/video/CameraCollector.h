#pragma once

#include "archivecore/settings/Settings.h"
#include "core/archive/Collector.h"
#include "core/archive/SourceCameraStreamSettings.h"
#include "zef.net/StableLinkPolicySettings.h"

#include <gsl/gsl>

#include <vector>

namespace qel::archive::core {
class MultiCollector;
class TargetMetaSignals;
}

namespace qel::archive::dao {
class TableProvider;
}

namespace qel::archive::video {

// Records every camera stream of one source, one stream collector each, and reports for them all:
// collecting from the first stream with data until the last one stops, stopped at the last data of any
// stream. Every recorder emits on the source's one target metadata signals object. The stream collectors and
// their recorders are its Qt children: moved to a thread, the whole recording runs there. Its reports reach
// its signals queued, so a receiver hears them once this collector's thread has run them.
class CameraCollector : public qel::archive::core::QObjectCollector
{
    Q_OBJECT

public:
    // A stream whose storage or recorder cannot be built is left out with an ERROR; the others record.
    CameraCollector(gsl::not_null<qel::archive::dao::TableProvider*> provider, const QString& deviceId,
                    const std::vector<qel::archive::core::SourceCameraStreamSettings>& streams,
                    const zef::net::StableLinkPolicySettings& policy,
                    const qel::archive::server::VideoCollector& settings, QObject* parent = nullptr);
    ~CameraCollector() override;

    gsl::not_null<qel::archive::core::TargetMetaSignals*> targetMetaSignalsPin() const;

    void collect() override;
    void stop() override;
    gsl::not_null<qel::archive::core::CollectorSignals*> collectorSignals() const override;

private:
    void setupCollectors(const std::vector<qel::archive::core::SourceCameraStreamSettings>& streams,
                         const zef::net::StableLinkPolicySettings& policy,
                         const qel::archive::server::VideoCollector& settings);

    gsl::not_null<qel::archive::dao::TableProvider*> m_provider;
    QString m_deviceId;
    qel::archive::core::MultiCollector* m_collector = nullptr;
    qel::archive::core::TargetMetaSignals* m_targetMetaSignals;
};

} // namespace qel::archive::video
