/*
 * Turns a JSON object into a telemetry filter. The value overload checks for an object and hands
 * it to the object overload, which converts only the members that are present. Both time bounds go
 * through one helper, which checks the range before it builds the time.
 */
#include "archivecore/dao/TelemetryFilterVsJson.h"

#include "json/JsonConverter.h"

#include <limits>

using qel::archive::dao::TelemetryFilter;

namespace {

QDateTime readBound(const QJsonObject& object, const QString& key)
{
    const long long seconds = json::fromObject<long long>(object, key);
    // Qt multiplies by 1000 without a check: a larger count would wrap round to an unrelated time.
    constexpr long long limit = std::numeric_limits<qint64>::max() / 1000;
    // The limit is 9223372036854775807 / 1000 = 9223372036854775, so 9223372036854776 is refused,
    // and likewise its negative.
    if (seconds > limit || seconds < -limit) {
        BOOST_THROW_EXCEPTION(exception::json::UnexpectedValue()
                              << exception::json::JsonValue(QString::number(seconds)) << exception::json::JsonKey(key));
    }
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::LocalTime, 0);
}

} // namespace

TelemetryFilter FromJsonConverter<TelemetryFilter>::get(const QJsonObject& object)
{
    TelemetryFilter filter;
    const QString fromKey = QStringLiteral("from");
    const QString toKey = QStringLiteral("to");
    const QString tagsKey = QStringLiteral("tags");
    // contains() is also true for an explicit null, which therefore goes to the conversion instead
    // of counting as absent.
    if (object.contains(fromKey)) {
        filter.from = readBound(object, fromKey);
    }
    if (object.contains(toKey)) {
        filter.to = readBound(object, toKey);
    }
    if (object.contains(tagsKey)) {
        filter.tags = json::fromObject<std::vector<std::string>>(object, tagsKey);
    }
    return filter;
}

TelemetryFilter FromJsonConverter<TelemetryFilter>::get(const QJsonValue& value)
{
    if (!value.isObject()) {
        BOOST_THROW_EXCEPTION(exception::json::UnexpectedType(QJsonValue::Object, value.type()));
    }
    return get(value.toObject());
}
