#pragma once

// A signal spy that records on the thread that made it. A QSignalSpy records in the emitting thread (its connection
// is direct), so a test that reads it while a streaming thread emits would race with its appends. Here the signal
// reaches a relay of the same class on this thread through a queued call, and the spy watches the relay: its records
// come as the test's event loop runs (QTest::qWaitFor, QSignalSpy::wait).

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSignalSpy>

#include <memory>

namespace testsupport {

namespace spy_here_impl {

// Made before the spy that watches it.
template <typename Signals>
struct Relay
{
    std::unique_ptr<Signals> relay = std::make_unique<Signals>();
};

} // namespace spy_here_impl

template <typename Signals>
class SpyHere : private spy_here_impl::Relay<Signals>, public QSignalSpy
{
public:
    template <typename... Args>
    SpyHere(Signals* source, void (Signals::*signal)(Args...))
        : QSignalSpy(this->relay.get(), signal)
    {
        QObject::connect(source, signal, this->relay.get(), signal, Qt::QueuedConnection);
    }

    // Records now what was emitted so far and still waits in this thread's queue: before a count that must hold
    // everything up to this point, or nothing new.
    void settle()
    {
        QCoreApplication::sendPostedEvents(this->relay.get(), QEvent::MetaCall);
    }
};

} // namespace testsupport
