#include "core/archive/ThreadedCollector.h"

#include <condition_variable>
#include <mutex>

namespace qel::archive::core {

namespace {

// What the worker thread tells the destroying thread; shared, since a late
// report may still arrive after the wait is over.
struct Retirement
{
    std::mutex mutex;
    std::condition_variable changed;
    bool deleted = false;
    bool threadEnded = false;

    void report(bool Retirement::*what)
    {
        std::lock_guard<std::mutex> lock(mutex);
        this->*what = true;
        changed.notify_all();
    }
};

// Stops the collector and deletes it on its own thread, waiting for both.
void retire(QObjectCollector* collector)
{
    QThread* thread = collector->thread();
    if (thread == nullptr) {
        // Its thread object is gone: nothing can run it.
        delete collector;
        return;
    }
    if (thread == QThread::currentThread()) {
        collector->stop();
        delete collector;
        return;
    }
    auto state = std::make_shared<Retirement>();
    // Both reports come directly on the worker thread, so they arrive while this thread waits.
    const QMetaObject::Connection deleted
        = QObject::connect(collector, &QObject::destroyed, [state] { state->report(&Retirement::deleted); });
    const QMetaObject::Connection ended
        = QObject::connect(thread, &QThread::finished, [state] { state->report(&Retirement::threadEnded); });
    // Checked after connecting, so an end that comes later is always heard.
    if (thread->isRunning()) {
        QMetaObject::invokeMethod(
            collector,
            [collector] {
                collector->stop();
                collector->deleteLater();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait(lock, [&state] { return state->deleted || state->threadEnded; });
        if (state->deleted) {
            lock.unlock();
            QObject::disconnect(ended);
            return;
        }
    }
    QObject::disconnect(ended);
    // Not started, or ended before the call ran: nothing runs the collector any more. A thread that is
    // ending still runs the deletions asked of it, so it is waited for first.
    thread->wait();
    QObject::disconnect(deleted);
    std::unique_lock<std::mutex> lock(state->mutex);
    if (!state->deleted) {
        lock.unlock();
        delete collector;
    }
}

} // namespace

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

ThreadedCollector::~ThreadedCollector()
{
    retire(m_collector.release());
}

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
