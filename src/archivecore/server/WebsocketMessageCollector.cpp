/*
 * Turns the state changes of a device connection into periods of collection and hands the messages
 * received in between to the subclass. stateChanged leads to collect() or stop(); the handlers put
 * on the web socket client call handle(), which keeps the time of the last message for the end of
 * the period. m_collecting guards against a second start or stop, while m_handlersRegistered
 * separately tells the destructor whether handlers are still to be taken off.
 */
#include "archivecore/server/WebsocketMessageCollector.h"

#include "httpconnector/WebSocketClient.h"

namespace qel::archive::server {

WebsocketMessageCollector::WebsocketMessageCollector(gsl::not_null<qelcore::DeviceConnection*> connection,
                                                     QObject* parent)
    : qel::archive::core::QObjectCollector(parent)
    , m_connection(connection)
    , m_signals(new qel::archive::core::CollectorSignals(this))
{
    // Only later changes are reported: a link that is CONNECTED already starts no period until
    // collect() is called.
    connectToConnectionSignals();
}

WebsocketMessageCollector::~WebsocketMessageCollector()
{
    // Calling stop() here would reach the pure virtual stopStore(), as the subclass is destroyed
    // by now.
    unregisterHandler();
}

void WebsocketMessageCollector::collect()
{
    if (m_collecting || !isConnected()) {
        return;
    }
    registerHandler();
    startStore();
    m_collectingSince = currentTime();
    // Without this, a period without messages would end at the last message of the period before.
    m_lastData = QDateTime();
    emit m_signals->collecting(m_collectingSince);
    m_collecting = true;
}

void WebsocketMessageCollector::stop()
{
    if (!m_collecting) {
        return;
    }
    unregisterHandler();
    // The period ends with its last message, not when the link's loss was noticed; without a message it
    // held no data at all.
    emit m_signals->stopped(m_lastData.isValid() ? m_lastData : m_collectingSince);
    m_collecting = false;
    stopStore();
}

gsl::not_null<qel::archive::core::CollectorSignals*> WebsocketMessageCollector::collectorSignals() const
{
    return m_signals;
}

bool WebsocketMessageCollector::isConnected() const
{
    return m_connection->state() == qelcore::DeviceConnectionState::CONNECTED;
}

http::WebSocketClient* WebsocketMessageCollector::webSocketClient() const
{
    return m_connection->webSocketClient();
}

QDateTime WebsocketMessageCollector::currentTime()
{
    return QDateTime::currentDateTimeUtc();
}

void WebsocketMessageCollector::registerHandler()
{
    // Kept for unregisterHandler(): the same names must come off that went on, and the destructor
    // can no longer ask the subclass.
    m_registeredTypes = getTypeMessages();
    m_handlersRegistered = true;
    if (m_registeredTypes.empty()) {
        webSocketClient()->registerHandler([this](const QJsonObject& message) { handle(message, {}); });
        return;
    }
    for (const auto& type : m_registeredTypes) {
        // type is captured by value, as the handler outlives the loop.
        webSocketClient()->registerHandler(QString::fromStdString(type),
                                           [this, type](const QJsonObject& message) { handle(message, type); });
    }
}

void WebsocketMessageCollector::handle(const QJsonObject& message, const std::string& type)
{
    handleObject(message, type);
    // Taken after the record's own stamp, so that the period never ends before a record it holds.
    m_lastData = currentTime();
}

void WebsocketMessageCollector::unregisterHandler()
{
    // Only what this collector put on the link: an idle one must not take another collector's handlers off.
    if (!m_handlersRegistered) {
        return;
    }
    m_handlersRegistered = false;
    if (m_registeredTypes.empty()) {
        webSocketClient()->unregisterHandler();
        return;
    }
    for (const auto& type : m_registeredTypes) {
        webSocketClient()->unregisterHandler(QString::fromStdString(type));
    }
}

void WebsocketMessageCollector::connectToConnectionSignals()
{
    connect(m_connection.get(), &qelcore::DeviceConnection::stateChanged, this,
            [this](qelcore::DeviceConnectionState::Value state) { handleConnectionState(state); });
}

void WebsocketMessageCollector::handleConnectionState(qelcore::DeviceConnectionState::Value state)
{
    switch (state) {
    case qelcore::DeviceConnectionState::DISCONNECTED:
        stop();
        break;
    case qelcore::DeviceConnectionState::CONNECTED:
        collect();
        break;
    // Other states neither begin nor end a period.
    default:
        break;
    }
}

} // namespace qel::archive::server
