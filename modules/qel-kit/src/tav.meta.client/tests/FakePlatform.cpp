/*
 * Joins a real HttpWsConnection and HttpWsClient to a FakeDeviceService and shapes the answers,
 * requests and feed messages that tests exchange with it. A test connects a PlatformLink, sets
 * answers, triggers a call and uses waitForCount to run the event loop until the expected signals
 * have come.
 */
#include "FakePlatform.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QJsonDocument>

namespace fake_platform {

PlatformLink::PlatformLink(FakeDeviceService& fake)
    : PlatformLink(fake, fake.httpEndpoint())
{
}

// The client works on the raw pointer of the connection, so the member order matters: the
// connection is created first and destroyed last.
PlatformLink::PlatformLink(FakeDeviceService& fake, const http::ConnectionSettings& httpEndpoint)
    : m_fake(fake)
    , m_connection(std::make_unique<zef::rest::HttpWsConnection>(
          httpEndpoint, fake.feedEndpoint(), QStringLiteral("action"), nullptr))
    , m_client(std::make_unique<zef::rest::HttpWsClient>(m_connection.get()))
{
}

PlatformLink::~PlatformLink() = default;

bool PlatformLink::connect()
{
    m_connection->start(false);
    // Both ends are awaited, because a feed message sent before the fake has its client could
    // reach nobody.
    return fake_device_service::waitUntil([this]() { return m_client->isConnected(); }, waitMs)
        && m_fake.waitForFeedClients(1, waitMs);
}

zef::rest::HttpWsConnection& PlatformLink::connection() const
{
    return *m_connection;
}

zef::rest::HttpWsClient& PlatformLink::client() const
{
    return *m_client;
}

http::ConnectionSettings refusingEndpoint()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    // The port is read before close, since a server that no longer listens reports 0.
    const int port = server.serverPort();
    server.close();
    return {QStringLiteral("127.0.0.1"), port};
}

QJsonObject jsonOf(const std::string& text)
{
    // Text that is not a JSON object gives an empty object, not an error.
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

Answer jsonAnswer(const std::string& body)
{
    return {200, body, "application/json"};
}

std::vector<ReceivedRequest> requestsTo(const FakeDeviceService& fake, const std::string& method,
                                        const std::string& path)
{
    std::vector<ReceivedRequest> found;
    for (const ReceivedRequest& request : fake.requests()) {
        if (request.method == method && request.path == "/api/v1/" + path) {
            found.push_back(request);
        }
    }
    return found;
}

QJsonObject bodyOf(const ReceivedRequest& request)
{
    return jsonOf(request.body);
}

bool waitForCount(QSignalSpy& spy, int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (spy.count() < count) {
        // Each wait ends at the next signal, so the loop repeats until count is reached; the
        // single deadline bounds all rounds together.
        if (deadline.hasExpired() || !spy.wait(static_cast<int>(deadline.remainingTime()))) {
            return spy.count() >= count;
        }
    }
    return true;
}

void sendMessage(FakeDeviceService& fake, const QJsonObject& message)
{
    fake.sendText(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

} // namespace fake_platform
