/*
 * Answers archive queries asynchronously: a find method copies its arguments into a closure,
 * runConcurrent() hands it to the pool, and answer() turns the outcome into a value or an error
 * code. The sub-providers do the reading, and concurrent queries share them and one failure log.
 * The closures hold raw pointers to this object and its log, so the provider has to live until the
 * futures it handed out have finished.
 */
#include "archivecore/server/DataProvider.h"

#include "archivecore/store/WriteFailureLog.h"
#include "core/db/qtbase/FailureWatch.h"
#include "core/db/qtbase/LockDatabase.h"
#include "log/Logger.h"
#include "qttypes/ExceptionText.h"

#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace qel::archive::server {

using appkit::logger::SeverityLevel;

namespace {

// Pairs a default-made T with the error. The value alone looks like an empty answer, so a reader
// has to look at the error first.
template <class T>
zef::rest::ResultInfo<T> failure(const char* text, std::int32_t code)
{
    return {T{}, zef::rest::ErrorInfo{QString::fromLatin1(text), code}};
}

// Runs one query on the calling (pool) thread and turns its failures into the answer's error. While the database
// cannot be had, the queries' failures are one outage in the log, not records of each statement of each call.
template <class T>
zef::rest::ResultInfo<T> answer(const std::function<T()>& work, qel::archive::store::WriteFailureLog& failures)
{
    try {
        // These guards are made before work() so that the whole query runs within their scope.
        const qel::db::FailureWatch watch;
        const qel::db::QuietFailures quiet;
        const qel::db::WaitBound bound(DataProvider::databaseWait);
        T value = work();
        // A failed statement need not throw, so a normal return from work() is not yet a success.
        if (watch.failed()) {
            failures.failed(quiet.reason());
            // What was read before the failure is only part of the answer: none of it goes out.
            return failure<T>("Database unavailable", 503);
        }
        // Has to follow the failed() test, or a broken query would end the outage in the log. A
        // query that throws reaches neither call and leaves the outage state as it was.
        failures.succeeded();
        return {std::move(value), std::nullopt};
    } catch (const qel::archive::tracks::TrackProvider::AnswerTooLarge& refused) {
        // The client's to mend: it is told how, and the refusal is its own record.
        return {T{}, zef::rest::ErrorInfo{QString::fromStdString(refused.what()), 400}};
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "DataProvider: query failed: " << exception::logText(error);
    } catch (...) {
        APPKIT_LOG(SeverityLevel::ERROR) << "DataProvider: query failed: unknown exception";
    }
    // Reached from the two logging handlers above; the client gets this fixed text while the
    // details stay in the log.
    return failure<T>("Internal server error", 500);
}

} // namespace

DataProvider::DataProvider(gsl::not_null<qel::archive::dao::TableProvider*> tables,
                           gsl::not_null<qel::archive::dao::TableProvider*> trackTables,
                           std::int64_t trackAnswerMaxBytes)
    : telemetryProvider(tables)
    , trackProvider(trackTables, trackAnswerMaxBytes)
    , segmentsProvider(tables)
    , queryFailures(std::make_unique<qel::archive::store::WriteFailureLog>(
          "DataProvider", qel::archive::store::WriteFailureLog::Subject{"queries", "queries", ""}))
{
}

// Defined here because the unique_ptr needs the complete WriteFailureLog to delete it, and the
// header only declares that type.
DataProvider::~DataProvider() = default;

// T cannot be deduced from a lambda passed as std::function, so callers name it explicitly.
template <class T>
QFuture<zef::rest::ResultInfo<T>> DataProvider::runConcurrent(std::function<T()> work)
{
    return QtConcurrent::run(
        [work = std::move(work), failures = queryFailures.get()]() { return answer<T>(work, *failures); });
}

QFuture<zef::rest::ResultInfo<qel::archive::core::TracksInfo>> DataProvider::findTracks(
    const qel::archive::core::TrackFilter& filter)
{
    // The filter is captured by value: the caller's reference may be gone by the time a pool
    // thread runs the query.
    return runConcurrent<qel::archive::core::TracksInfo>([this, filter]() { return trackProvider.getTracks(filter); });
}

QFuture<zef::rest::ResultInfo<qel::archive::core::TrackInfo>> DataProvider::findTrackById(const qelcore::TrackId& id)
{
    return runConcurrent<qel::archive::core::TrackInfo>([this, id]() { return trackProvider.getTrack(id); });
}

QFuture<zef::rest::ResultInfo<qel::archive::core::TrackDatesInfo>> DataProvider::findTrackDates(
    const qel::archive::core::TrackDatesFilter& filter)
{
    return runConcurrent<qel::archive::core::TrackDatesInfo>(
        [this, filter]() { return trackProvider.getTrackDates(filter); });
}

QFuture<zef::rest::ResultInfo<qel::archive::core::TracksPreview>> DataProvider::findPreviews(
    const std::vector<qelcore::TrackId>& ids)
{
    return runConcurrent<qel::archive::core::TracksPreview>(
        [this, ids]() { return trackProvider.getTracksPreview(ids); });
}

QFuture<zef::rest::ResultInfo<QJsonObject>> DataProvider::findTelemetries(const QJsonObject& query)
{
    // QJsonObject is implicitly shared, so this capture does not duplicate the whole document.
    return runConcurrent<QJsonObject>([this, query]() { return telemetryProvider.getTelemetries(query); });
}

QFuture<zef::rest::ResultInfo<qel::archive::core::SegmentsInfo>> DataProvider::findSegments(
    const qel::archive::core::SegmentsFilter& filter)
{
    return runConcurrent<qel::archive::core::SegmentsInfo>(
        [this, filter]() { return segmentsProvider.findSegments(filter); });
}

QFuture<zef::rest::ResultInfo<qel::archive::core::DatesInfo>> DataProvider::findDates(const QString& deviceId,
                                                                                      const QByteArray& timeZone)
{
    return runConcurrent<qel::archive::core::DatesInfo>(
        [this, deviceId, timeZone]() { return segmentsProvider.findDates(deviceId, timeZone); });
}

} // namespace qel::archive::server
