/*
 * Builds a hierarchy of states: offline and online at the top, the phases of a supervision inside
 * online, and responding and notResponding inside connected. A request to switch becomes a signal
 * that request() emits in the machine's thread, and the transitions listening to that signal move
 * the machine. Only the way from offline to online and back is laid here. The owner reaches the
 * states through the getters to add the other transitions and its handlers, and nothing here
 * starts the machine.
 */
#include "zef.net/StableLinkStateMachine.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QThread>

namespace zef::net {

StableLinkStateMachine::StableLinkStateMachine(QObject* parent)
    : QStateMachine(parent)
    , m_offline(new QState(this))
    , m_online(new QState(this))
    , m_onlineFinal(nullptr)
    , m_connecting(nullptr)
    , m_connected(nullptr)
    , m_disconnecting(nullptr)
    , m_delayConnecting(nullptr)
    , m_reconnecting(nullptr)
    , m_aborting(nullptr)
    , m_connectionFailed(nullptr)
    , m_responding(nullptr)
    , m_notResponding(nullptr)
{
    setInitialState(m_offline);
    // Listens from offline only, so a second switch online finds no transition here and changes
    // nothing.
    m_offline->addTransition(this, &StableLinkStateMachine::switchingToOnline, m_online);
    // Qt emits finished when a final child of online is entered, so any phase that leads to
    // onlineFinal ends in offline.
    m_online->addTransition(m_online, &QState::finished, m_offline);

    m_onlineFinal = new QFinalState(m_online);
    m_connecting = new QState(m_online);
    m_connected = new QState(m_online);
    m_disconnecting = new QState(m_online);
    m_delayConnecting = new QState(m_online);
    m_reconnecting = new QState(m_online);
    m_aborting = new QState(m_online);
    m_connectionFailed = new QState(m_online);
    m_online->setInitialState(m_connecting);

    m_responding = new QState(m_connected);
    m_notResponding = new QState(m_connected);
    // Both are children of connected, so a transition from connected applies in either, and
    // passing from one to the other does not exit connected.
    m_connected->setInitialState(m_responding);

    // Attached before the owner's handlers, so each trace line precedes the work of the same entry or exit.
    connectTrace();
}

void StableLinkStateMachine::switchToOnline()
{
    request(&StableLinkStateMachine::switchingToOnline);
}

void StableLinkStateMachine::switchToOffline()
{
    // Takes effect only where the active state, or a state around it, got a transition from
    // addSwitchToOfflineTransition(); elsewhere the signal is ignored.
    request(&StableLinkStateMachine::switchingToOffline);
}

void StableLinkStateMachine::switchToReconnecting()
{
    request(&StableLinkStateMachine::switchingToReconnecting);
}

void StableLinkStateMachine::request(void (StableLinkStateMachine::*signal)())
{
    // In the machine's own thread the signal has been emitted when this returns. From another
    // thread the call returns first, and several requests keep the order in which they were
    // queued.
    if (QThread::currentThread() == thread()) {
        emit (this->*signal)();
        return;
    }
    // Qt connects a signal transition only once its source state has been entered, so emitted here it could be
    // lost (a switch offline right after the first switch online); emitted in the machine's thread it is not.
    QMetaObject::invokeMethod(this, [this, signal] { emit (this->*signal)(); }, Qt::QueuedConnection);
}

void StableLinkStateMachine::addSwitchToOfflineTransition(QState* source, QAbstractState* target) const
{
    source->addTransition(this, &StableLinkStateMachine::switchingToOffline, target);
}

void StableLinkStateMachine::addSwitchToReconnectingTransition(QState* source, QAbstractState* target) const
{
    source->addTransition(this, &StableLinkStateMachine::switchingToReconnecting, target);
}

QState* StableLinkStateMachine::offline() const { return m_offline; }
QState* StableLinkStateMachine::online() const { return m_online; }
QFinalState* StableLinkStateMachine::onlineFinal() const { return m_onlineFinal; }
QState* StableLinkStateMachine::connecting() const { return m_connecting; }
QState* StableLinkStateMachine::connected() const { return m_connected; }
QState* StableLinkStateMachine::disconnecting() const { return m_disconnecting; }
QState* StableLinkStateMachine::responding() const { return m_responding; }
QState* StableLinkStateMachine::notResponding() const { return m_notResponding; }
QState* StableLinkStateMachine::delayConnecting() const { return m_delayConnecting; }
QState* StableLinkStateMachine::reconnecting() const { return m_reconnecting; }
QState* StableLinkStateMachine::aborting() const { return m_aborting; }
QState* StableLinkStateMachine::connectionFailed() const { return m_connectionFailed; }

void StableLinkStateMachine::connectTrace()
{
    // responding is entered at every sign of life; tracing it would flood the log.
    connectTrace(m_offline, QStringLiteral("offline"));
    connectTrace(m_online, QStringLiteral("online"));
    connectTrace(m_onlineFinal, QStringLiteral("onlineFinal"));
    connectTrace(m_connecting, QStringLiteral("connecting"));
    connectTrace(m_connected, QStringLiteral("connected"));
    connectTrace(m_disconnecting, QStringLiteral("disconnecting"));
    connectTrace(m_notResponding, QStringLiteral("notResponding"));
    connectTrace(m_delayConnecting, QStringLiteral("delayConnecting"));
    connectTrace(m_reconnecting, QStringLiteral("reconnecting"));
    connectTrace(m_aborting, QStringLiteral("aborting"));
    connectTrace(m_connectionFailed, QStringLiteral("connectionFailed"));
}

// Takes the abstract base because onlineFinal is a QFinalState and not a QState. The name is
// copied into the handlers, which outlive this call.
void StableLinkStateMachine::connectTrace(QAbstractState* state, const QString& name)
{
    // A queued handler would write its line only after the state's other handlers had run.
    connect(
        state, &QAbstractState::entered, this,
        [name] { APPKIT_LOG(appkit::logger::SeverityLevel::TRACE) << "StableLinkStateMachine entered " << name; },
        Qt::DirectConnection);
    // The second blank keeps the state names in one column with those of the entered lines.
    connect(
        state, &QAbstractState::exited, this,
        [name] { APPKIT_LOG(appkit::logger::SeverityLevel::TRACE) << "StableLinkStateMachine exited  " << name; },
        Qt::DirectConnection);
}

} // namespace zef::net
