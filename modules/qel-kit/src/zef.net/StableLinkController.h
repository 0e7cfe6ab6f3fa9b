#pragma once

#include "zef.net/StableLinkPolicy.h"
#include "zef.net/StableLinkState.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <string>

class QTimer;

namespace zef::net {

class StableLinkSignals;
class StableLinkStateMachine;

// Keeps one link online under a policy. The owner wires its opening, closing and reports to the
// signals below (reports with queued connections) and sets the object name to the link's name.
class StableLinkController : public QObject
{
    Q_OBJECT
public:
    // Returns with the machine started, in offline, and Offline already published.
    StableLinkController(std::unique_ptr<StableLinkPolicy> policy, QObject* parent);
    ~StableLinkController() override;

    // Both may be called from any thread: the request reaches the machine as a queued event.
    void switchToOnline();
    void switchToOffline();
    // Safe from any thread.
    StableLinkState linkState() const;
    StableLinkSignals* linkSignals() const;
    // The new policy answers from the next question on; a running timer keeps its time.
    void setPolicy(std::unique_ptr<StableLinkPolicy> policy);
    // For a link whose owner reports its losses and returns itself: failed tries, reconnect delays and silences
    // are then logged at DEBUG only, so that a long outage does not log a record per try.
    void setTriesLoggedByOwner(bool byOwner);

signals:
    // From the link.
    void linkConnected();
    void linkDisconnected();
    void linkResponded();
    void linkInterrupted();
    // To the link.
    void connectLink();
    void disconnectLink();
    void abortLink();
    // To observers.
    void connecting();
    void connected();
    void disconnected();

private:
    void setupLinkStateTransitions();
    void connectToLinkState();
    void notifyLinkState(StableLinkState state);
    std::string logName() const;
    void startTimeout(std::chrono::milliseconds timeout);
    // The responding time-out has passed: not responding, unless a sign of life queued before it is heard first.
    void confirmSilence();

    // Read from other threads through StableLink::linkState().
    std::atomic<StableLinkState> m_linkState{StableLinkState::Offline};
    StableLinkSignals* m_signals;
    StableLinkStateMachine* m_machine;
    // Shared by the timed states; only one of them is active at a time.
    QTimer* m_timer;
    std::unique_ptr<StableLinkPolicy> m_policy;
    bool m_triesLoggedByOwner = false;
    // Counts the stays in responding, each sign of life starting one.
    unsigned long long m_respondingStays = 0;
};

} // namespace zef::net
