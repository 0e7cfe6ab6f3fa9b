#pragma once

#include "archivecore/broadcastmessage/BroadcastStore.h"
#include "archivecore/server/WebsocketMessageCollector.h"

#include <memory>
#include <string>
#include <vector>

namespace qel::archive::broadcastmessage {

// Archives every message of the feed, whatever its type, as compact JSON stamped with its receive time.
class BroadcastCollector : public qel::archive::server::WebsocketMessageCollector
{
public:
    BroadcastCollector(gsl::not_null<qelcore::DeviceConnection*> connection, std::unique_ptr<BroadcastStore> store,
                       QObject* parent);
    ~BroadcastCollector() override;

    // The object as compact JSON, UTF-8.
    static std::string toString(const QJsonObject& object);

protected:
    std::vector<std::string> getTypeMessages() const override;
    void handleObject(const QJsonObject& message, const std::string& type) override;
    void startStore() override;
    void stopStore() override;

private:
    std::unique_ptr<BroadcastStore> m_store;
};

} // namespace qel::archive::broadcastmessage
