#pragma once

#include "core/archive/Collector.h"

#include <QThread>

#include <memory>

namespace qel::archive::core {

// Runs a collector on a worker thread that the owner supplies; commands go
// there as queued calls and its signals come back to this wrapper's thread.
// Destroying the wrapper stops the collector and deletes it on the worker
// thread, waiting for both; when that thread is not running (not started or
// already ended) nothing runs the collector, and it is deleted at once.
// The worker must not be waiting for the destroying thread meanwhile.
class ThreadedCollector : public QObjectCollector
{
    Q_OBJECT

public:
    ThreadedCollector(std::unique_ptr<QObjectCollector> collector, QThread& thread, QObject* parent = nullptr);
    ~ThreadedCollector() override;

    void collect() override;
    void stop() override;
    gsl::not_null<CollectorSignals*> collectorSignals() const override;

private:
    std::unique_ptr<QObjectCollector> m_collector;
    CollectorSignals* m_signals;
};

} // namespace qel::archive::core
