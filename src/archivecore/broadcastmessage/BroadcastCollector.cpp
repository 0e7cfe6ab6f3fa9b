#include "archivecore/broadcastmessage/BroadcastCollector.h"

#include <QJsonDocument>

namespace qel::archive::broadcastmessage {

BroadcastCollector::BroadcastCollector(gsl::not_null<qelcore::DeviceConnection*> connection,
                                       std::unique_ptr<BroadcastStore> store, QObject* parent)
    : WebsocketMessageCollector(connection, parent)
    , m_store(std::move(store))
{
}

BroadcastCollector::~BroadcastCollector()
{
    m_store.reset();
}

std::string BroadcastCollector::toString(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::vector<std::string> BroadcastCollector::getTypeMessages() const
{
    // No types: the base takes the link's catch-all handler, which hears every message first.
    return {};
}

void BroadcastCollector::handleObject(const QJsonObject& message, const std::string&)
{
    BroadcastMessage record;
    record.message = toString(message);
    record.time = QDateTime::currentDateTimeUtc();
    m_store->storeBroadcastMessage(record);
}

void BroadcastCollector::startStore()
{
    m_store->start();
}

void BroadcastCollector::stopStore()
{
    m_store->stop();
}

} // namespace qel::archive::broadcastmessage
