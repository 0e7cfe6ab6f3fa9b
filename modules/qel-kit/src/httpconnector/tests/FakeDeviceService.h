#pragma once

#include "httpconnector/ConnectionSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace fake_device_service {

// Runs the caller's event loop until the condition holds or the time is up; true when it holds.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);

// One request the fake's HTTP API received.
struct ReceivedRequest
{
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> params;
    std::string body;
    std::string contentType;
    // Empty when the request had none.
    std::string authorization;
    // Every header as received.
    std::multimap<std::string, std::string> headers;
    // The request target as sent, its query included ("/api/v1/x?a=1", "/api/v1/x?").
    std::string target;
};

// What the HTTP API answers on one path (below "/api/v1/").
struct Answer
{
    int status = 200;
    std::string body;
    // No Content-Type header at all when empty.
    std::string contentType;
    // The answer waits until releaseHeld() (or the fake's end) before it is written.
    bool held = false;
    // The answer waits this long before it is written (after a hold, if both).
    int delayMs = 0;
    // The status line and headers go out, then the connection closes without the body.
    bool closeConnection = false;
    // The body goes in chunks of 64 KiB without a Content-Length, so its size shows only as it comes.
    bool chunked = false;
};

// A device service on 127.0.0.1 (or another loopback address): an HTTP API served by cpp-httplib on a thread of its own, and a
// WebSocket feed served by a QWebSocketServer on the thread that builds the fake. The feed is reached
// through a small relay, so that the fake can fall silent (no pongs) without closing, close its
// clients, and go away and come back on the same port.
class FakeDeviceService : public QObject
{
    Q_OBJECT
public:
    FakeDeviceService();
    // On the address (127.0.0.x) with the ports, any free one where 0; throws std::runtime_error when a port is
    // taken there.
    FakeDeviceService(const QString& address, int httpPort, int feedPort);
    ~FakeDeviceService() override;

    http::ConnectionSettings httpEndpoint() const;
    http::ConnectionSettings feedEndpoint() const;

    // HTTP API. Paths without an answer get 404 "no such method".
    void setAnswer(const std::string& path, const Answer& answer);
    // From now on an answer is found by the whole request target below "/api/v1/", as a service that matches
    // paths exactly does: "device/get_device_id?" is not "device/get_device_id".
    void matchTargetsExactly();
    std::vector<ReceivedRequest> requests() const;
    bool waitForRequests(std::size_t count, int timeoutMs) const;
    void releaseHeld();

    // Feed.
    int feedClients() const;
    bool waitForFeedClients(int count, int timeoutMs);
    int feedConnectionsSeen() const;
    // The close codes of the feed sockets that have gone, in order.
    std::vector<int> feedCloseCodes() const;
    void sendText(const QString& text);
    // The feed's bytes the fake holds and its clients have not taken yet (the kernel's buffers aside): a sender
    // that waits while they are many sends as fast as its clients read.
    qint64 feedBytesPending() const;
    void sendBinary(const QByteArray& bytes);
    // The clients of the moment stop hearing anything, pings included; new clients are served.
    void silenceFeedClients();
    // From now on the feed's bytes reach each client at most bytesPerTick a tick, in order, as over a slow
    // link: a large message takes many ticks, and what follows it (a pong) comes after it. 0 lifts it, and
    // what waits goes out at once.
    void paceFeed(int bytesPerTick, std::chrono::milliseconds tick);
    // The fake closes every feed socket.
    void closeFeedClients();
    // The feed's port refuses connections, until bringFeedBack().
    void takeFeedDown();
    bool bringFeedBack();

signals:
    void feedClientConnected();

private:
    struct Relay;

    void serve(const std::string& method, const httplib::Request& request, httplib::Response& response);
    void acceptRelay();
    void dropRelay(Relay* relay);
    void forwardPaced();

    std::unique_ptr<httplib::Server> m_http;
    std::thread m_httpThread;
    QString m_address;
    int m_httpPort = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::map<std::string, Answer> m_answers;
    std::vector<ReceivedRequest> m_requests;
    bool m_released = false;
    bool m_stopping = false;
    bool m_exactTargets = false;

    QWebSocketServer* m_feed;
    std::vector<QWebSocket*> m_feedSockets;
    QTcpServer* m_relayServer;
    int m_feedPort = 0;
    std::vector<std::unique_ptr<Relay>> m_relays;
    int m_connectionsSeen = 0;
    std::vector<int> m_closeCodes;
    QTimer* m_paceTimer;
    int m_bytesPerTick = 0;
};

// Fakes on 127.0.0.2, 127.0.0.3, ... all on the same two ports, as the devices of one installation answer on
// theirs; empty when no pair of ports is free on every address after a few tries.
std::vector<std::unique_ptr<FakeDeviceService>> fakesOnAddresses(int count);

} // namespace fake_device_service
