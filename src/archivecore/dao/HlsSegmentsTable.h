#pragma once

#include "archivecore/dao/DatabaseTable.h"
#include "archivehls/CameraVideoSegment.h"
#include "archivehls/Segment.h"

#include <QDateTime>
#include <QString>

#include <vector>

namespace qel::archive::dao {

// Table "hls_segments": the index of the HLS files on disk, one row per finished segment file of a
// source's stream.
class HlsSegmentsTable : public DatabaseTable
{
public:
    // Stores the row of a finished file; true when it was committed, so that the caller can retry or
    // remove a file that has no row.
    virtual bool addSegment(int sourceId, const QString& streamId, const qel::archive::hls::Segment& segment) = 0;
    // The stream's segments that start in [from, to) or contain from, by start.
    virtual std::vector<qel::archive::hls::Segment> selectSegments(const QDateTime& from, const QDateTime& to,
                                                                   int sourceId, const QString& streamId) = 0;
    // At most count segments with the earliest start, each with its source's text id, stream and row id.
    virtual std::vector<qel::archive::hls::CameraVideoSegment> selectSegmentsToRemoveLast(int count) = 0;
    // At most count segments with the latest start, latest first, as above: what each stream recorded last.
    virtual std::vector<qel::archive::hls::CameraVideoSegment> selectLatestSegments(int count) = 0;
    // Every segment that ended before the cut-off, earliest start first, as above.
    virtual std::vector<qel::archive::hls::CameraVideoSegment> selectSegmentsToRemoveUntil(const QDateTime& cutOff) = 0;
    // Deletes the count rows with the earliest start.
    virtual void removeSegmentsLast(int count) = 0;
    // Deletes every row that ended before the cut-off.
    virtual void removeSegmentsUntil(const QDateTime& cutOff) = 0;
    // Deletes exactly the rows of these ids, one statement per chunk of ids, all in one transaction; true when
    // it was committed (at once for no ids). The retention pass deletes the rows of the files it removed this
    // way, whatever was inserted meanwhile.
    virtual bool removeSegments(const std::vector<long long>& rowIds) = 0;
};

} // namespace qel::archive::dao
