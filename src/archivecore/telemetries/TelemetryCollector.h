#pragma once

#include "archivecore/server/WebsocketMessageCollector.h"
#include "archivecore/telemetries/TelemetryStore.h"

#include <memory>
#include <string>
#include <vector>

namespace qel::archive::telemetries {

// Turns each "radar/telemetry_parameter_data" message into a record stamped with its receive time.
class TelemetryCollector : public qel::archive::server::WebsocketMessageCollector
{
public:
    TelemetryCollector(gsl::not_null<qelcore::DeviceConnection*> connection, std::unique_ptr<TelemetryStore> store,
                       QObject* parent);
    ~TelemetryCollector() override;

    // The member's value as text: a string as it is, a number or boolean as its text, anything else empty.
    static std::string getPropertyValue(const QJsonObject& object, const std::string& key);

protected:
    std::vector<std::string> getTypeMessages() const override;
    void handleObject(const QJsonObject& message, const std::string& type) override;
    void startStore() override;
    void stopStore() override;

private:
    std::unique_ptr<TelemetryStore> m_store;
};

} // namespace qel::archive::telemetries
