#include "core/archive/ThreadedCollector.h"

namespace qel::archive::core {

ThreadedCollector::ThreadedCollector(std::unique_ptr<QObjectCollector> collector, QThread& thread, QObject* parent)
    : QObjectCollector(parent)
    , m_collector(std::move(collector))
    , m_signals(new CollectorSignals(this))
{
    CollectorSignals* wrapped = m_collector->collectorSignals().get();
    connect(wrapped, &CollectorSignals::collecting, m_signals, &CollectorSignals::collecting);
    connect(wrapped, &CollectorSignals::stopped, m_signals, &CollectorSignals::stopped);
    m_collector->moveToThread(&thread);
}

ThreadedCollector::~ThreadedCollector() = default;

void ThreadedCollector::collect()
{
    QObjectCollector* collector = m_collector.get();
    QMetaObject::invokeMethod(collector, [collector] { collector->collect(); }, Qt::QueuedConnection);
}

void ThreadedCollector::stop()
{
    QObjectCollector* collector = m_collector.get();
    QMetaObject::invokeMethod(collector, [collector] { collector->stop(); }, Qt::QueuedConnection);
}

gsl::not_null<CollectorSignals*> ThreadedCollector::collectorSignals() const
{
    return m_signals;
}

} // namespace qel::archive::core
