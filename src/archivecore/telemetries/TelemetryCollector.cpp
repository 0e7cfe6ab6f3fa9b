/*
 * Turns incoming message objects into records for the store this object owns. handleObject stamps
 * the current UTC time, reads two texts and hands the record over at once, keeping nothing itself.
 * Starting and stopping go to that same store, which must not be null.
 */
#include "archivecore/telemetries/TelemetryCollector.h"

#include <QJsonValue>
#include <QVariant>

namespace qel::archive::telemetries {

TelemetryCollector::TelemetryCollector(gsl::not_null<qelcore::DeviceConnection*> connection,
                                       std::unique_ptr<TelemetryStore> store, QObject* parent)
    : WebsocketMessageCollector(connection, parent)
    , m_store(std::move(store))
{
}

TelemetryCollector::~TelemetryCollector()
{
    m_store.reset();
}

std::string TelemetryCollector::getPropertyValue(const QJsonObject& object, const std::string& key)
{
    // A missing key yields an undefined value and so an empty string, not an error; the number
    // 12.5 becomes "12.5".
    return object.value(QString::fromStdString(key)).toVariant().toString().toStdString();
}

std::vector<std::string> TelemetryCollector::getTypeMessages() const
{
    return {"radar/telemetry_parameter_data"};
}

void TelemetryCollector::handleObject(const QJsonObject& message, const std::string&)
{
    Telemetry telemetry;
    telemetry.time = QDateTime::currentDateTimeUtc();
    telemetry.data = getPropertyValue(message, "data");
    telemetry.tag = getPropertyValue(message, "tag");
    m_store->storeTelemetryMessage(telemetry);
}

void TelemetryCollector::startStore()
{
    m_store->start();
}

void TelemetryCollector::stopStore()
{
    m_store->stop();
}

} // namespace qel::archive::telemetries
