/*
 * Answers each query in two steps: the device id becomes a source id, and the segments table is
 * asked with that id. Without an id both queries return an empty result and do not reach the
 * segments table. getSourceId has then already reported the failure, which is how a caller tells
 * it from a device without data.
 */
#include "archivecore/segments/SegmentsProvider.h"

#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/dao/SourceIdCache.h"
#include "archivecore/dao/TableProvider.h"
#include "core/db/qtbase/FailureWatch.h"

namespace qel::archive::segments {

SegmentsProvider::SegmentsProvider(gsl::not_null<qel::archive::dao::TableProvider*> tables)
    : m_tables(tables)
    , m_segments(tables->segmentsTable())
{
}

std::optional<int> SegmentsProvider::getSourceId(const QString& deviceId)
{
    // Made anew for each call, so no lookup state is shared between threads.
    qel::archive::dao::SourceIdCache cache(m_tables, deviceId);
    cache.init();
    const auto id = cache.id();
    if (!id) {
        // No id is a failure even where no statement failed: an empty answer here would claim "no data".
        qel::db::FailureWatch::report();
    }
    return id;
}

qel::archive::core::SegmentsInfo SegmentsProvider::findSegments(const qel::archive::core::SegmentsFilter& filter)
{
    const auto id = getSourceId(filter.deviceId);
    if (!id) {
        return {};
    }
    return {m_segments->selectSegments(filter.begin, filter.end, *id)};
}

qel::archive::core::DatesInfo SegmentsProvider::findDates(const QString& deviceId, const QByteArray& timeZone)
{
    const auto id = getSourceId(deviceId);
    if (!id) {
        return {};
    }
    return {m_segments->selectDates(*id, timeZone)};
}

} // namespace qel::archive::segments
