#pragma once

#include "core/archive/Collector.h"
#include "core/devices/DeviceConnection.h"

#include <gsl/pointers>

#include <QDateTime>
#include <QJsonObject>

#include <string>
#include <vector>

namespace http {
class WebSocketClient;
}

namespace qel::archive::server {

// Archives the messages of one device link's feed while the link is CONNECTED: it follows the link's
// state by itself, so a period of collection begins with `collecting` (at its start) and ends with `stopped`
// (at the receipt of its last message, or at its start when none came).
// Lives on the link's thread; the link must outlive it.
class WebsocketMessageCollector : public qel::archive::core::QObjectCollector
{
public:
    WebsocketMessageCollector(gsl::not_null<qelcore::DeviceConnection*> connection, QObject* parent);
    // Takes the handlers off the link; neither `stopped` nor stopStore() follow.
    ~WebsocketMessageCollector() override;

    void collect() override;
    void stop() override;
    gsl::not_null<qel::archive::core::CollectorSignals*> collectorSignals() const override;

protected:
    // The message types to archive; empty for every message.
    virtual std::vector<std::string> getTypeMessages() const = 0;
    // `type` is the registered type, empty for a message of the catch-all handler.
    virtual void handleObject(const QJsonObject& message, const std::string& type) = 0;
    virtual void startStore() = 0;
    virtual void stopStore() = 0;

    bool isConnected() const;
    http::WebSocketClient* webSocketClient() const;
    static QDateTime currentTime();

private:
    void registerHandler();
    void handle(const QJsonObject& message, const std::string& type);
    void unregisterHandler();
    void connectToConnectionSignals();
    void handleConnectionState(qelcore::DeviceConnectionState::Value state);

    gsl::not_null<qelcore::DeviceConnection*> m_connection;
    std::vector<std::string> m_registeredTypes;
    bool m_handlersRegistered = false;
    qel::archive::core::CollectorSignals* m_signals;
    bool m_collecting = false;
    QDateTime m_collectingSince;
    // When the last message of the period was handled; invalid before the first.
    QDateTime m_lastData;
};

} // namespace qel::archive::server
