/*
 * Forwards TCP connections from one loopback port to another, so that a test can let a server
 * appear late. The constructor picks the port and starts the thread, start() listens there, and
 * relay() pairs each accepted client with a socket of its own towards the target. The server and
 * its sockets live on m_thread, so start() and the destructor reach them through blocking queued
 * calls.
 */
#include "TcpRelay.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>

namespace qel::archive::db::tests {

namespace tcp_relay {
namespace {

// Pipes the bytes both ways and closes both sides when either side goes.
void relay(QTcpSocket* client, std::uint16_t targetPort)
{
    // A child of the client, so the client's deleteLater() below frees both sockets.
    auto* target = new QTcpSocket(client);
    QObject::connect(client, &QTcpSocket::readyRead, target, [client, target] { target->write(client->readAll()); });
    // Sends on whatever the client still holds unread once the target is connected.
    QObject::connect(target, &QTcpSocket::connected, client, [client, target] { target->write(client->readAll()); });
    QObject::connect(target, &QTcpSocket::readyRead, client, [client, target] { client->write(target->readAll()); });
    QObject::connect(client, &QTcpSocket::disconnected, target, [target] { target->disconnectFromHost(); });
    QObject::connect(target, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
    QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    target->connectToHost(QHostAddress::LocalHost, targetPort);
}

} // namespace
} // namespace tcp_relay

TcpRelay::TcpRelay(std::uint16_t targetPort)
    : m_targetPort(targetPort)
{
    // Port 0 lets the system choose a free port; the probe closes when the constructor returns,
    // which releases the port for start().
    QTcpServer probe;
    if (probe.listen(QHostAddress::LocalHost, 0)) {
        m_port = probe.serverPort();
    }
    m_thread.setObjectName("TcpRelay");
    m_thread.start();
}

TcpRelay::~TcpRelay()
{
    if (m_server) {
        // Must come before quit(): the blocking call needs the thread's event loop to run the
        // delete.
        QMetaObject::invokeMethod(
            m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    }
    m_thread.quit();
    m_thread.wait();
}

std::uint16_t TcpRelay::port() const
{
    return m_port;
}

bool TcpRelay::start()
{
    bool listening = false;
    m_server = new QTcpServer();
    // Moved before it listens, so that its sockets are created on the relay's thread.
    m_server->moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        m_server,
        [this, &listening] {
            const std::uint16_t targetPort = m_targetPort;
            QObject::connect(m_server, &QTcpServer::newConnection, m_server, [this, targetPort] {
                while (QTcpSocket* client = m_server->nextPendingConnection()) {
                    tcp_relay::relay(client, targetPort);
                }
            });
            listening = m_server->listen(QHostAddress::LocalHost, m_port);
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

} // namespace qel::archive::db::tests
