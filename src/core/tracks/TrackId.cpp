/*
 * Gives track identities equality, an order, a JSON form and a registered meta-type. The four
 * fields together form the identity, so the comparisons and both converters name the same four.
 * The registration happens as a side effect of initialising a file-level constant, so no caller
 * has to ask for it.
 */
#include "core/tracks/TrackId.h"

#include "json/JsonConverter.h"

#include <QJsonObject>

#include <tuple>

namespace qelcore {

namespace {

// Lets the identity travel in queued signals by its name.
const int trackIdMetaType = qRegisterMetaType<TrackId>();

} // namespace

bool operator==(const TrackId& a, const TrackId& b)
{
    return std::tie(a.source, a.unique, a.unit, a.device) == std::tie(b.source, b.unique, b.unit, b.device);
}

bool operator!=(const TrackId& a, const TrackId& b)
{
    return !(a == b);
}

bool operator<(const TrackId& a, const TrackId& b)
{
    // Fields decide in turn: source 1 sorts before source 2 whatever the texts, and unique matters
    // once the sources match. It must cover the same fields as operator==, or an ordered map would
    // merge identities that compare unequal.
    return std::tie(a.source, a.unique, a.unit, a.device) < std::tie(b.source, b.unique, b.unit, b.device);
}

} // namespace qelcore

QJsonValue ToJsonConverter<qelcore::TrackId>::convert(const qelcore::TrackId& id)
{
    QJsonObject object;
    // Members are written even when 0 or empty, since the reader requires the four of them.
    object.insert(QStringLiteral("source"), id.source);
    object.insert(QStringLiteral("unique"), id.unique);
    object.insert(QStringLiteral("unit"), id.unit);
    object.insert(QStringLiteral("device"), id.device);
    return object;
}

qelcore::TrackId FromJsonConverter<qelcore::TrackId>::get(const QJsonValue& value)
{
    const QJsonObject object = FromJsonConverter<QJsonObject>::get(value);
    qelcore::TrackId id;
    id.source = json::fromObject<int>(object, QStringLiteral("source"));
    id.unique = json::fromObject<QString>(object, QStringLiteral("unique"));
    id.unit = json::fromObject<QString>(object, QStringLiteral("unit"));
    id.device = json::fromObject<QString>(object, QStringLiteral("device"));
    return id;
}
