#pragma once

#include "archivecore/broadcastmessage/BroadcastStore.h"
#include "archivecore/server/WebsocketMessageCollector.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace qel::archive::broadcastmessage {

// Archives every message of the feed, whatever its type, as compact JSON stamped with its receive time.
// The messages of one pass of the collectors thread's event loop (one read of the socket) go to the store
// as one batch, in arrival order, at most handOverLimit at a time; a stop hands over what is left before the
// store's own stop, so that its last batch holds every message received.
class BroadcastCollector : public qel::archive::server::WebsocketMessageCollector
{
public:
    static constexpr std::size_t handOverLimit = 1000;

    BroadcastCollector(gsl::not_null<qelcore::DeviceConnection*> connection, std::unique_ptr<BroadcastStore> store,
                       QObject* parent);
    // Messages not yet handed over are lost, with one ERROR.
    ~BroadcastCollector() override;

    // The object as compact JSON, UTF-8.
    static std::string toString(const QJsonObject& object);

protected:
    std::vector<std::string> getTypeMessages() const override;
    void handleObject(const QJsonObject& message, const std::string& type) override;
    void startStore() override;
    void stopStore() override;

private:
    void handOver();

    std::unique_ptr<BroadcastStore> m_store;
    // Every message's text is made here first, so that the buffer is allocated once, not per message.
    std::string m_text;
    std::vector<BroadcastMessage> m_received;
    bool m_handOverPosted = false;
};

} // namespace qel::archive::broadcastmessage
