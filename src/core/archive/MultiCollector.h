#pragma once

#include "core/archive/Collector.h"

#include <QDateTime>

#include <cstdint>
#include <memory>
#include <vector>

namespace qel::archive::core {

// Several collectors acting as one: collecting from the first child that
// starts until the last one stops, and stopped at the latest time a child
// reported in its stop during that period.
class MultiCollector : public QObjectCollector
{
    Q_OBJECT

public:
    // childReports: how the children's reports are connected; queued keeps
    // the order of reports made on several threads.
    MultiCollector(std::vector<std::unique_ptr<Collector>> children, QObject* parent = nullptr,
                   Qt::ConnectionType childReports = Qt::AutoConnection);
    ~MultiCollector() override;

    void collect() override;
    void stop() override;
    gsl::not_null<CollectorSignals*> collectorSignals() const override;

private slots:
    void startCollecting(const QDateTime& timestamp);
    void stopCollecting(const QDateTime& timestamp);

private:
    std::vector<std::unique_ptr<Collector>> m_children;
    CollectorSignals* m_signals;
    // Children that are collecting.
    std::int32_t m_collecting = 0;
    // The latest stop time reported since collecting began.
    QDateTime m_lastStop;
};

} // namespace qel::archive::core
