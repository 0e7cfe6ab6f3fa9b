#pragma once

#include "core/archive/Collector.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qel::archive::core {

// Several collectors acting as one: collecting from the first child that
// starts until the last one stops.
class MultiCollector : public QObjectCollector
{
    Q_OBJECT

public:
    MultiCollector(std::vector<std::unique_ptr<Collector>> children, QObject* parent = nullptr);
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
};

} // namespace qel::archive::core
