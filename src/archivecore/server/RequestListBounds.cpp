/*
 * Holds a table of methods, key paths and longest lengths, and walks a request along the paths
 * listed for its method. checkListBounds() picks the rows and splits their paths; checkPath()
 * descends one part per call and throws at a list that is too long. The first such list ends the
 * check, so the order of the rows decides which one is reported.
 */
#include "archivecore/server/RequestListBounds.h"

#include "qttypes/Exceptions.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QStringList>

namespace qel::archive::server {

namespace {

// A bound is itself allowed: 1000 ids pass, 1001 are refused.
constexpr int maxDeviceIds = 1000;
// Lists of keys: each holds one of a few values, repeats are pointless.
constexpr int maxKeys = 64;
constexpr int maxZones = 32;
constexpr int maxZoneCorners = 256;
constexpr int maxTrackIds = 1000;
constexpr int maxTags = 256;

// Index is the next part to follow, and path the route so far with real positions in place of "*".
// If the third zone of provider/find_tracks has 300 corners, the walk goes through "geo_zones" and
// "geo_zones > 2" to "geo_zones > 2 > area", and the error reads "At most 256 entries, got 300".
void checkPath(const QJsonValue& value, const QStringList& parts, int index, const QString& path, int maxLength)
{
    if (index == parts.size()) {
        if (value.isArray() && value.toArray().size() > maxLength) {
            BOOST_THROW_EXCEPTION(exception::json::UnexpectedValue()
                                  << exception::json::JsonKey(path)
                                  << exception::json::JsonError(QStringLiteral("At most %1 entries, got %2")
                                                                    .arg(maxLength)
                                                                    .arg(value.toArray().size())));
        }
        return;
    }
    const QString& part = parts[index];
    const QString prefix = path.isEmpty() ? QString() : path + QStringLiteral(" > ");
    if (part == QLatin1String("*")) {
        if (!value.isArray()) {
            return;
        }
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i) {
            checkPath(array.at(i), parts, index + 1, prefix + QString::number(i), maxLength);
        }
        return;
    }
    // A missing key ends the walk without an error, so a request may leave a list out.
    if (value.isObject() && value.toObject().contains(part)) {
        checkPath(value.toObject().value(part), parts, index + 1, prefix + part, maxLength);
    }
}

} // namespace

// The table is built once, on the first call, and callers share it by reference for the rest of
// the program.
const std::vector<ListBound>& requestListBounds()
{
    // An outer list comes before the lists inside its elements, so that those are looked at only within its bound.
    static const std::vector<ListBound> bounds{
        {"tracks/set_confirmation_classification_filtered", "filters > device_ids", maxDeviceIds},
        {"tracks/set_confirmation_classification_filtered", "filters > object_classes", maxKeys},
        {"tracks/set_confirmation_classification_filtered", "filters > alarm_levels", maxKeys},
        {"tracks/set_confirmation_classification_filtered", "filters > geo_zones", maxZones},
        {"tracks/set_confirmation_classification_filtered", "filters > geo_zones > * > area", maxZoneCorners},
        {"tracks/set_confirmation_classification_filtered", "filters > classification_sources", maxKeys},
        {"tracks/set_confirmation_classification_filtered", "filters > confirmation_marks", maxKeys},
        {"provider/find_tracks", "device_ids", maxDeviceIds},
        {"provider/find_tracks", "object_classes", maxKeys},
        {"provider/find_tracks", "alarm_levels", maxKeys},
        {"provider/find_tracks", "geo_zones", maxZones},
        {"provider/find_tracks", "geo_zones > * > area", maxZoneCorners},
        {"provider/find_tracks", "classification_sources", maxKeys},
        {"provider/find_tracks", "confirmation_marks", maxKeys},
        {"provider/find_track_preview", "ids", maxTrackIds},
        {"provider/find_telemetries", "tags", maxTags},
    };
    return bounds;
}

void checkListBounds(const QString& method, const QJsonObject& request)
{
    // No early exit after a match, as a method can have several rows: provider/find_tracks has
    // seven. A method without a row passes unchecked.
    for (const ListBound& bound : requestListBounds()) {
        if (method == QLatin1String(bound.method)) {
            // The separator includes its spaces; a table path written without them would be looked
            // up as one single key.
            checkPath(QJsonValue(request), QString::fromLatin1(bound.keyPath).split(QStringLiteral(" > ")), 0,
                      QString(), bound.maxLength);
        }
    }
}

} // namespace qel::archive::server
