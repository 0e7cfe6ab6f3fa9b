#include "core/archive/MultiCollector.h"

namespace qel::archive::core {

MultiCollector::MultiCollector(std::vector<std::unique_ptr<Collector>> children, QObject* parent)
    : QObjectCollector(parent)
    , m_children(std::move(children))
    , m_signals(new CollectorSignals(this))
{
    for (const auto& child : m_children) {
        CollectorSignals* childSignals = child->collectorSignals().get();
        connect(childSignals, &CollectorSignals::collecting, this, &MultiCollector::startCollecting);
        connect(childSignals, &CollectorSignals::stopped, this, &MultiCollector::stopCollecting);
    }
}

MultiCollector::~MultiCollector()
{
    // First to last, before the holder goes with the QObject base.
    for (auto& child : m_children)
        child.reset();
}

void MultiCollector::collect()
{
    for (const auto& child : m_children)
        child->collect();
}

void MultiCollector::stop()
{
    for (const auto& child : m_children)
        child->stop();
}

gsl::not_null<CollectorSignals*> MultiCollector::collectorSignals() const
{
    return m_signals;
}

void MultiCollector::startCollecting(const QDateTime& timestamp)
{
    if (m_collecting == 0)
        emit m_signals->collecting(timestamp);
    ++m_collecting;
}

void MultiCollector::stopCollecting(const QDateTime& timestamp)
{
    if (m_collecting > 0)
        --m_collecting;
    if (m_collecting == 0)
        emit m_signals->stopped(timestamp);
}

} // namespace qel::archive::core
