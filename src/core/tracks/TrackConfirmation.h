#pragma once

#include "core/tracks/ConfirmationMark.h"
#include "core/tracks/TrackId.h"
#include "json/ConverterBase.h"

#include <QJsonValue>

namespace qelcore {

// An operator's confirmation mark for one track.
struct TrackConfirmation
{
    TrackId trackId;
    ConfirmationMark::Value mark = ConfirmationMark::UNPROCESSED;
};

} // namespace qelcore

template <>
struct ToJsonConverter<qelcore::TrackConfirmation>
{
    static QJsonValue convert(const qelcore::TrackConfirmation& confirmation);
};

// "track_id" and "mark" required.
template <>
struct FromJsonConverter<qelcore::TrackConfirmation>
{
    static qelcore::TrackConfirmation get(const QJsonValue& value);
};
