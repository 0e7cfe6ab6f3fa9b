/*
 * Merges the reports of several child collectors into one pair of signals. Commands go to each
 * child in list order, and the children's own signals come back to two slots that count how many
 * are collecting. The first start and the last stop are passed on; those between only change the
 * count and the latest stop time.
 */
#include "core/archive/MultiCollector.h"

namespace qel::archive::core {

MultiCollector::MultiCollector(std::vector<std::unique_ptr<Collector>> children, QObject* parent,
                               Qt::ConnectionType childReports)
    : QObjectCollector(parent)
    , m_children(std::move(children))
    , m_signals(new CollectorSignals(this))
{
    for (const auto& child : m_children) {
        CollectorSignals* childSignals = child->collectorSignals().get();
        connect(childSignals, &CollectorSignals::collecting, this, &MultiCollector::startCollecting, childReports);
        connect(childSignals, &CollectorSignals::stopped, this, &MultiCollector::stopCollecting, childReports);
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
    if (m_collecting == 0) {
        m_lastStop = QDateTime();
        emit m_signals->collecting(timestamp);
    }
    ++m_collecting;
}

void MultiCollector::stopCollecting(const QDateTime& timestamp)
{
    // A stop without an earlier start leaves the count at zero instead of making it negative, and
    // is still reported below.
    if (m_collecting > 0)
        --m_collecting;
    // A child that stopped earlier may have had data later than the last one to stop.
    if (!m_lastStop.isValid() || m_lastStop < timestamp)
        m_lastStop = timestamp;
    // With two children stopping at 10:05 and then 10:03, the second stop brings the count to zero
    // and 10:05 is reported.
    if (m_collecting == 0) {
        const QDateTime last = m_lastStop;
        // Cleared before the signal, so that a directly connected slot that begins a new period
        // does not lose its state afterwards.
        m_lastStop = QDateTime();
        emit m_signals->stopped(last);
    }
}

} // namespace qel::archive::core
