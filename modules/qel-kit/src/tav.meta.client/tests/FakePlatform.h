#pragma once

#include "FakeDeviceService.h"

#include "rest/HttpWsClient.h"
#include "rest/HttpWsConnection.h"

#include <QJsonObject>
#include <QSignalSpy>

#include <memory>
#include <string>
#include <vector>

namespace fake_platform {

using fake_device_service::Answer;
using fake_device_service::FakeDeviceService;
using fake_device_service::ReceivedRequest;

constexpr int waitMs = 5000;

// The real connection "action" and its REST client over a fake device service that plays the
// automation platform, both on the calling thread.
class PlatformLink
{
public:
    explicit PlatformLink(FakeDeviceService& fake);
    // The fake's feed with another HTTP endpoint, for a link whose requests cannot reach the platform.
    PlatformLink(FakeDeviceService& fake, const http::ConnectionSettings& httpEndpoint);
    ~PlatformLink();

    // Starts the connection; true once it is up and the fake has its feed client.
    bool connect();
    zef::rest::HttpWsConnection& connection() const;
    zef::rest::HttpWsClient& client() const;

private:
    FakeDeviceService& m_fake;
    std::unique_ptr<zef::rest::HttpWsConnection> m_connection;
    std::unique_ptr<zef::rest::HttpWsClient> m_client;
};

// A port on 127.0.0.1 that was free a moment ago and refuses connections.
http::ConnectionSettings refusingEndpoint();
QJsonObject jsonOf(const std::string& text);
// A JSON answer with status 200.
Answer jsonAnswer(const std::string& body);
// The requests with this method to a path below "/api/v1/", in the order they arrived.
std::vector<ReceivedRequest> requestsTo(const FakeDeviceService& fake, const std::string& method,
                                        const std::string& path);
QJsonObject bodyOf(const ReceivedRequest& request);
// Waits until the spy holds at least count signals.
bool waitForCount(QSignalSpy& spy, int count, int timeoutMs = waitMs);
// One feed message to every client of the fake, as compact JSON text.
void sendMessage(FakeDeviceService& fake, const QJsonObject& message);

} // namespace fake_platform
