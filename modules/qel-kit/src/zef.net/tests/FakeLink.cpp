/*
 * Plays the link's side of the conversation with a controller. wire() joins the two, open() takes
 * the next entry of the script for each connection request, and the outcome goes back as a signal,
 * at once or from a timer. A generation number, raised at each opening, close and drop, tells a
 * pending loss whether its link is still the open one.
 */
#include "FakeLink.h"

#include "zef.net/StableLinkController.h"

#include <algorithm>

namespace zef::net::test {

FakeLink::FakeLink(LinkScript script, QObject* parent)
    : QObject(parent)
    , m_script(std::move(script))
{
    connect(&m_aliveTimer, &QTimer::timeout, this, &FakeLink::respond);
}

void FakeLink::wire(StableLinkController& controller)
{
    // Queued, so a report emitted inside open() or close() reaches the controller only after it
    // has finished making that request.
    connect(this, &FakeLink::opened, &controller, &StableLinkController::linkConnected, Qt::QueuedConnection);
    connect(this, &FakeLink::closed, &controller, &StableLinkController::linkDisconnected, Qt::QueuedConnection);
    connect(this, &FakeLink::failed, &controller, &StableLinkController::linkInterrupted, Qt::QueuedConnection);
    connect(this, &FakeLink::alive, &controller, &StableLinkController::linkResponded, Qt::QueuedConnection);
    connect(&controller, &StableLinkController::connectLink, this, &FakeLink::open);
    connect(&controller, &StableLinkController::disconnectLink, this, &FakeLink::close);
    connect(&controller, &StableLinkController::abortLink, this, &FakeLink::drop);
}

void FakeLink::open()
{
    ++m_connectRequests;
    // With two entries, requests 1, 2 and 3 read indexes 0, 1 and min(2, 1) = 1. An empty list
    // makes at() throw.
    const Attempt attempt = m_script.attempts.at(std::min(m_attempt, m_script.attempts.size() - 1));
    ++m_attempt;
    switch (attempt) {
    case Attempt::Connects:
        becomeOpen();
        break;
    case Attempt::Fails:
        emit failed();
        break;
    case Attempt::Silent:
        break;
    case Attempt::ConnectsLate:
        // No generation check here: the report comes even after a drop.
        QTimer::singleShot(m_script.lateMs, this, [this] { emit opened(); });
        break;
    case Attempt::ConnectsThenLost:
        becomeOpen();
        // Captured after becomeOpen() raised it, so it names this very opening.
        QTimer::singleShot(m_script.lostAfterMs, this, [this, generation = m_generation] {
            if (generation != m_generation)
                return;
            ++m_generation;
            m_aliveTimer.stop();
            emit failed();
        });
        break;
    }
}

void FakeLink::close()
{
    ++m_disconnectRequests;
    ++m_generation;
    m_aliveTimer.stop();
    switch (m_script.onDisconnect) {
    case Close::Closes:
        emit closed();
        break;
    case Close::ClosesLate:
        QTimer::singleShot(m_script.closeLateMs, this, [this] { emit closed(); });
        break;
    case Close::NeverCloses:
        break;
    }
}

void FakeLink::drop()
{
    ++m_abortRequests;
    ++m_generation;
    m_aliveTimer.stop();
}

void FakeLink::becomeOpen()
{
    ++m_generation;
    emit opened();
    if (m_script.strayCloseWhileOpen)
        emit closed();
    // The limit on signs of life counts anew for each opening.
    m_sent = 0;
    if (m_script.respondEveryMs)
        m_aliveTimer.start(*m_script.respondEveryMs);
}

void FakeLink::respond()
{
    // With a limit of 12, the thirteenth tick stops the timer and reports nothing.
    if (m_script.responses && m_sent >= *m_script.responses) {
        m_aliveTimer.stop();
        return;
    }
    ++m_sent;
    emit alive();
}

} // namespace zef::net::test
