#pragma once

#include "archivecore/dao/DatabaseTable.h"
#include "core/archive/Segment.h"
#include "core/archive/SegmentDate.h"

#include <QByteArray>
#include <QDateTime>

#include <optional>
#include <utility>
#include <vector>

namespace qel::archive::dao {

// Table "segments": when collection of a source's feed, video or tracks ran. An interval without an end
// is still running.
class SegmentsTable : public DatabaseTable
{
public:
    // Starts an interval at the time; every call adds an open row. True when the row was stored.
    virtual bool openSegment(qel::archive::core::segments::Type type, int sourceId, const QDateTime& time) = 0;
    // Ends every open interval of the source and kind at the time. True when that was stored (also when no
    // interval was open).
    virtual bool closeSegment(qel::archive::core::segments::Type type, int sourceId, const QDateTime& time) = 0;
    // Ends every interval still open (of the source and kind, when given), as an earlier run that did not stop in
    // order left them: each at the last stored data of its source and kind (broadcast messages for BROADCAST, the
    // end of HLS segments for VIDEO) from its begin up to the next interval of that source and kind, or until the
    // time, and at its begin when there is none. The number of intervals ended; empty when that was not stored.
    virtual std::optional<int> closeLeftOpenSegments(const QDateTime& until,
                                                     std::optional<std::pair<qel::archive::core::segments::Type, int>> only)
        = 0;
    // Removes what lies before the time of every interval of the kind (of the source, when given): intervals
    // that ended at or before it go, the others begin at it at the latest. Both steps or neither.
    virtual void removeAllSegmentsUntil(const QDateTime& time, qel::archive::core::segments::Type type,
                                        std::optional<int> sourceId) = 0;
    // The source's intervals that begin in [begin, end) or are running at begin, by begin; an open interval
    // ends at the database's current time.
    virtual std::vector<qel::archive::core::segments::Segment> selectSegments(const QDateTime& begin,
                                                                              const QDateTime& end,
                                                                              int sourceId) = 0;
    // The dates in the named zone on which the source has intervals, per kind, kinds and dates ascending;
    // empty for a zone that is not known.
    virtual std::vector<qel::archive::core::segments::Date> selectDates(int sourceId, const QByteArray& timeZone) = 0;
};

} // namespace qel::archive::dao
