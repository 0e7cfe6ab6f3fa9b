#pragma once

#include <QFinalState>
#include <QState>
#include <QStateMachine>
#include <QString>

class QAbstractState;

namespace zef::net {

// The states of a supervised link and the requests that switch supervision on, off and to a reconnection.
// Knows nothing of links, policies or timers: its owner adds the remaining transitions and the handlers.
class StableLinkStateMachine : public QStateMachine
{
    Q_OBJECT
public:
    explicit StableLinkStateMachine(QObject* parent);

    void switchToOnline();
    void switchToOffline();
    void switchToReconnecting();

    void addSwitchToOfflineTransition(QState* source, QAbstractState* target) const;
    void addSwitchToReconnectingTransition(QState* source, QAbstractState* target) const;

    QState* offline() const;
    QState* online() const;
    QFinalState* onlineFinal() const;
    QState* connecting() const;
    QState* connected() const;
    QState* disconnecting() const;
    QState* responding() const;
    QState* notResponding() const;
    QState* delayConnecting() const;
    QState* reconnecting() const;
    QState* aborting() const;
    QState* connectionFailed() const;

signals:
    void switchingToOffline();
    void switchingToOnline();
    void switchingToReconnecting();

private:
    // Emits the request in the machine's thread, queued when called from another one.
    void request(void (StableLinkStateMachine::*signal)());
    void connectTrace();
    void connectTrace(QAbstractState* state, const QString& name);

    QState* m_offline;
    QState* m_online;
    QFinalState* m_onlineFinal;
    QState* m_connecting;
    QState* m_connected;
    QState* m_disconnecting;
    QState* m_delayConnecting;
    QState* m_reconnecting;
    QState* m_aborting;
    QState* m_connectionFailed;
    QState* m_responding;
    QState* m_notResponding;
};

} // namespace zef::net
