#include "archivecore/dao/TelemetryFilterVsJson.h"

#include "json/JsonConverter.h"

using qel::archive::dao::TelemetryFilter;

namespace {

QDateTime readBound(const QJsonObject& object, const QString& key)
{
    return QDateTime::fromSecsSinceEpoch(json::fromObject<long long>(object, key), Qt::LocalTime, 0);
}

} // namespace

TelemetryFilter FromJsonConverter<TelemetryFilter>::get(const QJsonObject& object)
{
    TelemetryFilter filter;
    const QString fromKey = QStringLiteral("from");
    const QString toKey = QStringLiteral("to");
    const QString tagsKey = QStringLiteral("tags");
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
