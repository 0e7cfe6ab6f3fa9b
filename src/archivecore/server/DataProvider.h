#pragma once

#include "archivecore/segments/SegmentsProvider.h"
#include "archivecore/telemetries/TelemetryProvider.h"
#include "archivecore/tracks/TrackProvider.h"
#include "core/archive/Provider.h"

#include <gsl/pointers>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace qel::archive::dao {
class TableProvider;
}

namespace qel::archive::store {
class WriteFailureLog;
}

namespace qel::archive::server {

// The read side of the archive API: each query runs on the global thread pool and its future carries the
// answer or an error. A database failure (a lock not taken, a failed statement) is {"Database unavailable",
// 503}, never an empty answer; an exception of the query is logged and becomes {"Internal server error", 500}.
// A query waits for the database at most databaseWait when it cannot be had (the server away, another client
// holding the SQLite file), so that the operator hears of it at once; behind other work that goes on it waits as
// long as that work takes. An outage of the queries is logged as the stores log theirs: one ERROR when they start
// to fail, at most one a minute while they do, one INFO when one succeeds again.
// The table providers must outlive every query started here.
class DataProvider : public qel::archive::core::Provider
{
public:
    // The first table provider serves telemetry and recording intervals, the second the tracks. A track search
    // whose answer would pass trackAnswerMaxBytes is {"<what to ask instead>", 400}, before its page is read.
    DataProvider(gsl::not_null<qel::archive::dao::TableProvider*> tables,
                 gsl::not_null<qel::archive::dao::TableProvider*> trackTables,
                 std::int64_t trackAnswerMaxBytes = qel::archive::tracks::TrackProvider::defaultAnswerMaxBytes);
    ~DataProvider() override;

    static constexpr std::chrono::milliseconds databaseWait{4000};

    QFuture<zef::rest::ResultInfo<qel::archive::core::TracksInfo>> findTracks(
        const qel::archive::core::TrackFilter& filter) override;
    QFuture<zef::rest::ResultInfo<qel::archive::core::TrackInfo>> findTrackById(const qelcore::TrackId& id) override;
    QFuture<zef::rest::ResultInfo<qel::archive::core::TrackDatesInfo>> findTrackDates(
        const qel::archive::core::TrackDatesFilter& filter) override;
    QFuture<zef::rest::ResultInfo<qel::archive::core::TracksPreview>> findPreviews(
        const std::vector<qelcore::TrackId>& ids) override;
    // The filter is read on the pool: a filter without "tags" ends as the internal error.
    QFuture<zef::rest::ResultInfo<QJsonObject>> findTelemetries(const QJsonObject& query) override;
    QFuture<zef::rest::ResultInfo<qel::archive::core::SegmentsInfo>> findSegments(
        const qel::archive::core::SegmentsFilter& filter) override;
    QFuture<zef::rest::ResultInfo<qel::archive::core::DatesInfo>> findDates(const QString& deviceId,
                                                                           const QByteArray& timeZone) override;

private:
    // Starts the work on the global thread pool and hands back its future at once.
    template <class T>
    QFuture<zef::rest::ResultInfo<T>> runConcurrent(std::function<T()> work);

    qel::archive::telemetries::TelemetryProvider telemetryProvider;
    qel::archive::tracks::TrackProvider trackProvider;
    qel::archive::segments::SegmentsProvider segmentsProvider;
    std::unique_ptr<qel::archive::store::WriteFailureLog> queryFailures;
};

} // namespace qel::archive::server
