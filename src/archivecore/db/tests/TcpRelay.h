#pragma once

#include <QThread>

#include <cstdint>
#include <memory>

class QTcpServer;

namespace qel::archive::db::tests {

// A database server that "starts later" on a port of its own: nothing listens on the port until start(),
// from then on every connection is relayed to the target. Runs on a thread of its own.
class TcpRelay
{
public:
    TcpRelay(std::uint16_t targetPort);
    ~TcpRelay();

    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    // A port of 127.0.0.1 that was free when the relay was made.
    std::uint16_t port() const;
    // Listens from now on; false when the port could not be taken.
    bool start();

private:
    std::uint16_t m_targetPort;
    std::uint16_t m_port = 0;
    QThread m_thread;
    QTcpServer* m_server = nullptr;
};

} // namespace qel::archive::db::tests
