/*
 * Declares the abstract interface for reading tracks, track dates, previews, telemetry, recording
 * intervals and recorded days. The queries hand back a QFuture of a ResultInfo around their
 * payload, so a caller waits for or watches the future before it looks at the result. The filter
 * types hold the query values, and an implementer overrides every query. The day query takes a
 * time zone as well, since one instant can fall on different days: 23:30 UTC is already the next
 * day at UTC+2.
 */
#pragma once

#include "core/archive/DatesInfo.h"
#include "core/archive/SegmentsFilter.h"
#include "core/archive/SegmentsInfo.h"
#include "core/archive/TrackDatesFilter.h"
#include "core/archive/TrackDatesInfo.h"
#include "core/archive/TrackFilter.h"
#include "core/archive/TrackInfo.h"
#include "core/archive/TrackPreview.h"
#include "core/archive/TracksInfo.h"
#include "core/tracks/TrackId.h"
#include "rest/ResultInfo.h"

#include <QByteArray>
#include <QFuture>
#include <QJsonObject>
#include <QString>

#include <vector>

namespace qel::archive::core {

// The read side of the archive API; every answer arrives as a future.
class Provider
{
public:
    // Virtual, so an implementation can be deleted through a Provider pointer.
    virtual ~Provider() = default;

    virtual QFuture<zef::rest::ResultInfo<TracksInfo>> findTracks(const TrackFilter& filter) = 0;
    virtual QFuture<zef::rest::ResultInfo<TrackInfo>> findTrackById(const qelcore::TrackId& id) = 0;
    virtual QFuture<zef::rest::ResultInfo<TrackDatesInfo>> findTrackDates(const TrackDatesFilter& filter) = 0;
    // Takes the whole list of ids in one call and answers with one future for all of them, not one
    // per id.
    virtual QFuture<zef::rest::ResultInfo<TracksPreview>> findPreviews(const std::vector<qelcore::TrackId>& ids) = 0;
    // Query and answer are both plain JSON objects, so this signature checks no member names or
    // types, unlike the filter structs of the other queries.
    virtual QFuture<zef::rest::ResultInfo<QJsonObject>> findTelemetries(const QJsonObject& query) = 0;
    virtual QFuture<zef::rest::ResultInfo<SegmentsInfo>> findSegments(const SegmentsFilter& filter) = 0;
    // timeZone: IANA time zone id.
    virtual QFuture<zef::rest::ResultInfo<DatesInfo>> findDates(const QString& deviceId, const QByteArray& timeZone) = 0;
};

} // namespace qel::archive::core
