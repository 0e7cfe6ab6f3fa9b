#include "archivecore/broadcastmessage/BroadcastCollector.h"

#include "archivecore/broadcastmessage/CompactJson.h"
#include "httpconnector/WebSocketClient.h"
#include "log/Logger.h"

#include <QMetaObject>

namespace qel::archive::broadcastmessage {

BroadcastCollector::BroadcastCollector(gsl::not_null<qelcore::DeviceConnection*> connection,
                                       std::unique_ptr<BroadcastStore> store, QObject* parent)
    : WebsocketMessageCollector(connection, parent)
    , m_store(std::move(store))
{
}

BroadcastCollector::~BroadcastCollector()
{
    if (!m_received.empty()) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR)
            << "BroadcastCollector: " << m_received.size() << " messages not handed to the store are lost";
    }
    m_store.reset();
}

std::string BroadcastCollector::toString(const QJsonObject& object)
{
    std::string text;
    appendCompactJson(object, text);
    return text;
}

std::vector<std::string> BroadcastCollector::getTypeMessages() const
{
    // No types: the base takes the link's catch-all handler, which hears every message first.
    return {};
}

void BroadcastCollector::handleObject(const QJsonObject& message, const std::string&)
{
    // A device that writes its messages as Qt does sends the very text the archive keeps: it is taken as it
    // came. Any other text is written again from the object.
    const QByteArray& received = webSocketClient()->currentMessage();
    BroadcastMessage record;
    if (isCompactJson(received.constData(), static_cast<std::size_t>(received.size()))) {
        record.message.assign(received.constData(), static_cast<std::size_t>(received.size()));
    } else {
        m_text.clear();
        appendCompactJson(message, m_text);
        record.message = m_text;
    }
    record.time = QDateTime::currentDateTimeUtc();
    m_received.push_back(std::move(record));
    if (m_received.size() >= handOverLimit) {
        handOver();
        return;
    }
    // Behind the rest of this read of the socket: the messages that came with it go along.
    if (!m_handOverPosted) {
        m_handOverPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this]() {
                m_handOverPosted = false;
                handOver();
            },
            Qt::QueuedConnection);
    }
}

void BroadcastCollector::startStore()
{
    m_store->start();
}

void BroadcastCollector::stopStore()
{
    handOver();
    m_store->stop();
}

void BroadcastCollector::handOver()
{
    if (m_received.empty()) {
        return;
    }
    const std::size_t count = m_received.size();
    m_store->storeBroadcastMessages(std::move(m_received));
    m_received.clear();
    m_received.reserve(count);
}

} // namespace qel::archive::broadcastmessage
