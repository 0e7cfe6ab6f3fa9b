#include "zef.net/StableLinkController.h"

#include "zef.net/StableLinkSignals.h"
#include "zef.net/StableLinkStateMachine.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QAbstractTransition>
#include <QCoreApplication>
#include <QEvent>
#include <QTimer>

namespace zef::net {

using appkit::logger::SeverityLevel;

namespace stable_link_controller {

const QEvent::Type silenceEventType = static_cast<QEvent::Type>(QEvent::registerEventType());

// The responding time-out of one stay in responding, confirmed after the signs of life queued before it.
class SilenceEvent : public QEvent
{
public:
    explicit SilenceEvent(unsigned long long stay)
        : QEvent(silenceEventType)
        , m_stay(stay)
    {
    }
    unsigned long long stay() const { return m_stay; }

private:
    unsigned long long m_stay;
};

// Taken only for the stay it was meant for: a sign of life heard meanwhile has started a new one.
class SilenceTransition : public QAbstractTransition
{
public:
    explicit SilenceTransition(const unsigned long long& stays)
        : m_stays(stays)
    {
    }

protected:
    bool eventTest(QEvent* event) override
    {
        return event->type() == silenceEventType && static_cast<SilenceEvent*>(event)->stay() == m_stays;
    }
    void onTransition(QEvent*) override {}

private:
    const unsigned long long& m_stays;
};

} // namespace stable_link_controller

StableLinkController::StableLinkController(std::unique_ptr<StableLinkPolicy> policy, QObject* parent)
    : QObject(parent)
    , m_signals(new StableLinkSignals(this))
    , m_machine(new StableLinkStateMachine(this))
    , m_timer(new QTimer(this))
    , m_policy(std::move(policy))
{
    qRegisterMetaType<StableLinkState>("StableLinkState");
    m_timer->setSingleShot(true);
    setupLinkStateTransitions();
    connectToLinkState();

    m_machine->start();
    // The start is posted to the machine; deliver only the machine's own events, so that the caller's
    // other pending work does not run inside this constructor, and still return offline.
    QCoreApplication::sendPostedEvents(m_machine, 0);
}

StableLinkController::~StableLinkController()
{
    // The policy goes first; the children follow with the QObject, whose connections are already cut.
    m_policy.reset();
}

void StableLinkController::switchToOnline()
{
    m_machine->switchToOnline();
}

void StableLinkController::switchToOffline()
{
    m_machine->switchToOffline();
}

StableLinkState StableLinkController::linkState() const
{
    return m_linkState.load();
}

StableLinkSignals* StableLinkController::linkSignals() const
{
    return m_signals;
}

void StableLinkController::setPolicy(std::unique_ptr<StableLinkPolicy> policy)
{
    m_policy = std::move(policy);
}

void StableLinkController::setTriesLoggedByOwner(bool byOwner)
{
    m_triesLoggedByOwner = byOwner;
}

void StableLinkController::setupLinkStateTransitions()
{
    auto* m = m_machine;
    m->connecting()->addTransition(this, &StableLinkController::linkConnected, m->connected());
    m->connecting()->addTransition(this, &StableLinkController::linkInterrupted, m->connectionFailed());
    m->connecting()->addTransition(m_timer, &QTimer::timeout, m->reconnecting());
    m->addSwitchToOfflineTransition(m->connecting(), m->aborting());
    m->connected()->addTransition(this, &StableLinkController::linkInterrupted, m->connectionFailed());
    m->addSwitchToOfflineTransition(m->connected(), m->disconnecting());
    m->disconnecting()->addTransition(this, &StableLinkController::linkDisconnected, m->onlineFinal());
    // A link that never reports its close must not hold supervision here: drop it and end as if it had.
    m->disconnecting()->addTransition(m_timer, &QTimer::timeout, m->aborting());
    m->responding()->addTransition(this, &StableLinkController::linkResponded, m->responding());
    // Not on the timer itself: see confirmSilence.
    auto* silence = new stable_link_controller::SilenceTransition(m_respondingStays);
    silence->setTargetState(m->notResponding());
    m->responding()->addTransition(silence);
    connect(m_timer, &QTimer::timeout, this, [this] {
        if (m_machine->configuration().contains(m_machine->responding()))
            confirmSilence();
    });
    m->addSwitchToReconnectingTransition(m->notResponding(), m->reconnecting());
    m->addSwitchToOfflineTransition(m->notResponding(), m->disconnecting());
    m->delayConnecting()->addTransition(m_timer, &QTimer::timeout, m->connecting());
    m->addSwitchToOfflineTransition(m->delayConnecting(), m->onlineFinal());
    m->reconnecting()->addTransition(m->delayConnecting());
    m->aborting()->addTransition(m->onlineFinal());
    m->connectionFailed()->addTransition(m->delayConnecting());
}

void StableLinkController::connectToLinkState()
{
    auto* m = m_machine;
    connect(m->online(), &QState::entered, this, [this] { m_policy->resetConnectingTries(); });
    connect(m->connecting(), &QState::entered, this, [this] {
        if (const auto timeout = m_policy->offerConnectingTimeout())
            startTimeout(*timeout);
        notifyLinkState(StableLinkState::Connecting);
        emit connecting();
        emit connectLink();
    });
    connect(m->connecting(), &QState::exited, m_timer, &QTimer::stop);
    connect(m->connected(), &QState::entered, this, [this] {
        m_policy->resetConnectingTries();
        notifyLinkState(StableLinkState::Connected);
        emit connected();
    });
    connect(m->connected(), &QState::exited, this, [this] {
        m_timer->stop();
        notifyLinkState(StableLinkState::Disconnected);
        emit disconnected();
    });
    connect(m->disconnecting(), &QState::entered, this, [this] {
        if (const auto timeout = m_policy->offerConnectingTimeout())
            startTimeout(*timeout);
        emit disconnectLink();
    });
    connect(m->disconnecting(), &QState::exited, m_timer, &QTimer::stop);
    connect(m->responding(), &QState::entered, this, [this] {
        ++m_respondingStays;
        if (const auto timeout = m_policy->offerRespondingTimeout())
            startTimeout(*timeout);
    });
    connect(m->notResponding(), &QState::entered, this, [this] {
        APPKIT_LOG(m_triesLoggedByOwner ? SeverityLevel::DEBUG : SeverityLevel::ERROR)
            << logName() << "Connection not responding";
        switch (m_policy->offerNotRespondingAction()) {
        case StableLinkNotRespondingAction::Reconnect:
            m_machine->switchToReconnecting();
            break;
        case StableLinkNotRespondingAction::GoOffline:
            m_machine->switchToOffline();
            break;
        }
    });
    connect(m->delayConnecting(), &QState::entered, this, [this] {
        if (const auto delay = m_policy->offerConnectingDelay()) {
            APPKIT_LOG(m_triesLoggedByOwner ? SeverityLevel::DEBUG : SeverityLevel::INFO)
                << logName() << "Trying to reconnect after " << delay->count() << "ms";
            startTimeout(*delay);
        } else {
            APPKIT_LOG(SeverityLevel::INFO) << logName() << "Tries to reconnect ended";
            m_machine->switchToOffline();
        }
    });
    connect(m->delayConnecting(), &QState::exited, m_timer, &QTimer::stop);
    connect(m->reconnecting(), &QState::entered, this, &StableLinkController::abortLink);
    connect(m->aborting(), &QState::entered, this, &StableLinkController::abortLink);
    connect(m->connectionFailed(), &QState::entered, this,
            [this] {
                APPKIT_LOG(m_triesLoggedByOwner ? SeverityLevel::DEBUG : SeverityLevel::ERROR)
                    << logName() << "Connection failed";
            });
    connect(m->offline(), &QState::entered, this, [this] { notifyLinkState(StableLinkState::Offline); });
}

void StableLinkController::notifyLinkState(StableLinkState state)
{
    m_linkState.store(state);
    emit m_signals->linkStateChanged(state);
}

std::string StableLinkController::logName() const
{
    return "[" + strings::toUtf8(objectName()) + "]: ";
}

void StableLinkController::confirmSilence()
{
    // A thread kept busy past the time-out (a long run of queued work, a slow statement) holds the link's signs
    // of life back in its queue, and its timers fire together once it is free: the time-out would then fire
    // ahead of signs of life that came in time. Decided only after everything queued so far has been delivered.
    const unsigned long long stay = m_respondingStays;
    QMetaObject::invokeMethod(
        this,
        [this, stay] {
            if (stay == m_respondingStays)
                m_machine->postEvent(new stable_link_controller::SilenceEvent(stay));
        },
        Qt::QueuedConnection);
}

void StableLinkController::startTimeout(std::chrono::milliseconds timeout)
{
    // Durations are kept within the timer's signed 32-bit range by the policy's callers.
    m_timer->start(static_cast<int>(timeout.count()));
}

} // namespace zef::net
