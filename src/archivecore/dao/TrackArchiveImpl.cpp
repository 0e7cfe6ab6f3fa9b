/*
 * Composes the track tables of one connection into the archive's operations. Track writes go to
 * the inserter, a list in chunks, while filtered searches, counts and deletion by time go to the
 * combined view. Previews, marks and an operator's class for one track first turn the track
 * identity into its integer column id and then work by that id. An operator's class is kept twice,
 * on the track's row and as an event of unit type OPERATOR, and the classification methods have to
 * keep the two in step. This code opens no transaction of its own.
 */
#include "archivecore/dao/TrackArchiveImpl.h"

#include "archivecore/dao/AlarmsTable.h"
#include "archivecore/dao/AllTracksView.h"
#include "archivecore/dao/ClassificationsTable.h"
#include "archivecore/dao/PointsTable.h"
#include "archivecore/dao/PreviewTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/TrackIdsTable.h"
#include "archivecore/dao/TracksInserter.h"
#include "archivecore/dao/TracksTable.h"

#include "core/tracks/ClassificationEventUtility.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <QElapsedTimer>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace qel::archive::dao {

using appkit::logger::SeverityLevel;

namespace {

// Tracks of one transaction (each under a savepoint of its own): few commits, and the connection lock, which in
// SQLite every connection of the process waits for, is never held for long.
constexpr int chunkSize = 50;

// Track identities per preview look-up statement.
constexpr std::size_t previewChunkSize = 100;

// A client's text, kept on one line of the log.
std::string logged(const QString& text)
{
    return strings::escapedForLog(text.toStdString());
}

} // namespace

TrackArchiveImpl::TrackArchiveImpl(gsl::not_null<TableProvider*> provider)
    : trackIds(provider->trackIdsTable())
    , tracks(provider->tracksTable())
    , allTracks(provider->allTracksView())
    , points(provider->pointsTable())
    , alarms(provider->alarmsTable())
    , classifications(provider->classificationsTable())
    , inserter(provider->tracksInserter())
    , previews(provider->previewTable())
{
}

void TrackArchiveImpl::insert(const qelcore::Track& track)
{
    inserter->insert(track);
}

void TrackArchiveImpl::insert(const qel::archive::core::TrackPreview& preview)
{
    // This creates the identity's row when there is none, so a preview can be stored before its
    // track. Without an id there is nothing to key the image by, and it is dropped.
    const auto columnId = trackIds->ensureColumnIdWithTransaction(preview.trackId);
    if (!columnId) {
        return;
    }
    previews->insert({*columnId, preview.preview});
}

std::vector<bool> TrackArchiveImpl::insert(const QList<qelcore::Track>& batch)
{
    std::vector<bool> written;
    written.reserve(static_cast<std::size_t>(batch.size()));
    QElapsedTimer clock;
    clock.start();
    long long pointCount = 0;
    long long alarmCount = 0;
    long long classificationCount = 0;
    QList<qelcore::Track> chunk;
    const auto storeChunk = [this, &written](const QList<qelcore::Track>& tracksOfChunk) {
        APPKIT_LOG(SeverityLevel::TRACE) << "Insert tracks messages chunk ...";
        const std::vector<bool> chunkWritten = inserter->insert(tracksOfChunk);
        // Appending in chunk order keeps written[i] the answer for batch[i], which relies on the
        // inserter giving one flag per track.
        written.insert(written.end(), chunkWritten.begin(), chunkWritten.end());
        APPKIT_LOG(SeverityLevel::TRACE) << "Finish insert tracks messages chunk";
    };
    for (const auto& track : batch) {
        // The tallies count every track handed in, written or not, so the statistics logged below
        // can exceed what was stored.
        pointCount += track.points.size();
        alarmCount += track.alarmEvents.size();
        classificationCount += track.classEvents.size();
        chunk.push_back(track);
        // A batch of 120 tracks is stored as 50, 50 and, after the loop, 20.
        if (chunk.size() == chunkSize) {
            storeChunk(chunk);
            chunk.clear();
        }
    }
    // An empty batch or an exact multiple of 50 leaves nothing over, and the inserter is then not
    // called with an empty list.
    if (!chunk.isEmpty()) {
        storeChunk(chunk);
    }
    APPKIT_LOG(SeverityLevel::DEBUG) << "Insert " << batch.size() << " tracks operation took "
                                     << static_cast<double>(clock.elapsed()) / 1000 << " seconds";
    APPKIT_LOG(SeverityLevel::DEBUG) << "Tracks stat: tracks " << batch.size() << ", points " << pointCount
                                     << ", alarms " << alarmCount << ", classifications " << classificationCount;
    return written;
}

qel::archive::core::TracksInfo TrackArchiveImpl::find(const qel::archive::core::TrackFilter& filter) const
{
    qel::archive::core::TracksInfo info;
    APPKIT_LOG(SeverityLevel::TRACE) << "Start load tracks count...";
    info.allTracksCount = allTracks->count(filter);
    APPKIT_LOG(SeverityLevel::TRACE) << "Finish load tracks count";
    APPKIT_LOG(SeverityLevel::TRACE) << "Start load tracks...";
    info.tracks = allTracks->find(filter);
    APPKIT_LOG(SeverityLevel::TRACE) << "Finish load tracks";
    return info;
}

qel::archive::tracks::TrackPageSize TrackArchiveImpl::pageSize(const qel::archive::core::TrackFilter& filter) const
{
    const AllTracksView::PageSize size = allTracks->pageSize(filter);
    return {size.tracks, size.points};
}

std::int64_t TrackArchiveImpl::pointCount(const qelcore::TrackId& id) const
{
    return allTracks->pointCount(id);
}

bool TrackArchiveImpl::isStored(const qelcore::TrackId& id) const
{
    return allTracks->pointCount(id) > 0;
}

qel::archive::core::TrackInfo TrackArchiveImpl::find(const qelcore::TrackId& id) const
{
    APPKIT_LOG(SeverityLevel::TRACE) << "Start load track unique: " << logged(id.unique) << " source: " << id.source
                                     << " device: " << logged(id.device) << " unit: " << logged(id.unit);
    qel::archive::core::TrackInfo info;
    info.track = allTracks->find(id);
    APPKIT_LOG(SeverityLevel::TRACE) << "Finish load track";
    return info;
}

qel::archive::core::TrackDatesInfo TrackArchiveImpl::trackDates(
    const qel::archive::core::TrackDatesFilter& filter) const
{
    return tracks->loadDates(filter);
}

qel::archive::core::TracksPreview TrackArchiveImpl::trackPreviews(const std::vector<qelcore::TrackId>& ids) const
{
    qel::archive::core::TracksPreview answer;
    // A track asked for twice, also in two chunks, is answered once.
    std::unordered_set<int> asked;
    // Statements of a bounded size: each identity costs the same, however many were asked for.
    for (std::size_t first = 0; first < ids.size(); first += previewChunkSize) {
        // For 250 identities the chunks are [0, 100), [100, 200) and [200, 250); the min keeps the
        // last end iterator inside the vector.
        const std::vector<qelcore::TrackId> chunk(
            ids.begin() + static_cast<std::ptrdiff_t>(first),
            ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), first + previewChunkSize)));
        std::unordered_map<int, qelcore::TrackId> identities;
        std::vector<int> columnIds;
        for (const auto& row : trackIds->findTrackIdRows(chunk)) {
            // insert().second is false for a column id met before, in this chunk or an earlier
            // one, so that track is not looked up again.
            if (asked.insert(row.columnId).second) {
                identities.emplace(row.columnId, row.trackId);
                columnIds.push_back(row.columnId);
            }
        }
        // Preview rows carry only the column id, so the map leads back to the identity. A track
        // with three previews gives three entries, one without any gives none.
        for (const auto& preview : previews->select(columnIds)) {
            const auto identity = identities.find(preview.columnId);
            if (identity != identities.end()) {
                answer.previews.push_back({identity->second, preview.previewData});
            }
        }
    }
    return answer;
}

std::optional<int> TrackArchiveImpl::storedColumnId(const qelcore::TrackId& id) const
{
    const auto rows = trackIds->findTrackIdRows({id});
    if (rows.empty()) {
        APPKIT_LOG(SeverityLevel::WARNING) << "track not found: unique: " << logged(id.unique)
                                           << " source: " << id.source << " device: " << logged(id.device)
                                           << " unit: " << logged(id.unit);
        return std::nullopt;
    }
    return rows.front().columnId;
}

void TrackArchiveImpl::updateConfirmation(const qelcore::TrackConfirmation& confirmation)
{
    // A mark for a track that is not stored creates nothing.
    const auto columnId = storedColumnId(confirmation.trackId);
    if (!columnId) {
        return;
    }
    tracks->updateConfirmation(*columnId, confirmation.mark);
}

void TrackArchiveImpl::setOperatorsClassification(const qelcore::TrackOperatorsClassification& classification)
{
    const auto columnId = storedColumnId(classification.trackId);
    if (!columnId) {
        return;
    }
    if (!classification.objectClass) {
        revertClassification(*columnId);
        return;
    }
    // The class on the track's row needs the event beside it: revertClassification does nothing
    // when it finds no operator event, so a class written alone could not be withdrawn.
    tracks->updateObjectClass(*columnId, *classification.objectClass);
    writeOperatorEvent(*columnId, *classification.objectClass, classification.timestamp);
}

void TrackArchiveImpl::writeOperatorEvent(int columnId, qelcore::ObjectClass::Value objectClass,
                                          const QDateTime& time)
{
    const auto events = classifications->select(columnId);
    const qelcore::ClassificationEvent event{objectClass, qelcore::DeviceUnitType::OPERATOR, time};
    // An operator event already there is updated instead of joined by a second one, so a repeated
    // classification does not pile up events. revertClassification counts on this, as it takes a
    // single operator event out of the list.
    if (qelcore::findEventWithUnitType(events, qelcore::DeviceUnitType::OPERATOR)) {
        classifications->updateWithUnitType(event, columnId);
    } else {
        classifications->insertWithTransaction({event}, columnId);
    }
}

void TrackArchiveImpl::revertClassification(int columnId)
{
    auto events = classifications->select(columnId);
    const auto index = qelcore::findEventWithUnitType(events, qelcore::DeviceUnitType::OPERATOR);
    // Without an operator event there is nothing to withdraw, and the track keeps its present
    // class.
    if (!index) {
        return;
    }
    // The time is read before the removal, because afterwards the index means the next event or
    // lies past the end.
    const QDateTime operatorTime = events[*index].timestamp;
    events.removeAt(*index);
    // The class is chosen from the remaining events only, with the operator's time passed along.
    // It is written before the operator's event is deleted: if the work stops in between, the
    // event is still there and a repeated withdrawal can find it.
    tracks->updateObjectClass(columnId, qelcore::getObjectClassWithMaxDuration(events, operatorTime));
    classifications->remove(qelcore::DeviceUnitType::OPERATOR, columnId);
}

void TrackArchiveImpl::setTrackOperatorsClassificationFiltered(
    const qel::archive::core::TracksConfirmationClassificationFiltered& request)
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Start batch update tracks";
    // The ids are collected before anything is written. The updates change marks and classes, so a
    // filter that looks at either could match other tracks afterwards.
    const std::vector<int> columnIds = allTracks->findIds(request.filter);
    if (request.objectClass) {
        allTracks->updateTracks(request.filter, request.mark, *request.objectClass);
        for (const int columnId : columnIds) {
            // The event takes the time of the track's last point, which is why the points are read
            // in track order. A track without points offers no such time and gets no event.
            const auto trackPoints = points->select(columnId);
            if (trackPoints.isEmpty()) {
                continue;
            }
            writeOperatorEvent(columnId, *request.objectClass, trackPoints.last().timestamp);
        }
    } else {
        // Without a class there is no single value to set for all matches: each track returns to a
        // class worked out from its own events, so the tracks are handled one by one. The mark is
        // set even where no operator event is found.
        for (const int columnId : columnIds) {
            tracks->updateConfirmation(columnId, request.mark);
            revertClassification(columnId);
        }
    }
    APPKIT_LOG(SeverityLevel::DEBUG) << "Finish batch update tracks. Updated " << columnIds.size() << " tracks.";
}

void TrackArchiveImpl::clear()
{
    // These four tables refer to the column ids in trackIds, so they are emptied first and
    // removing the identities need not cascade through their rows.
    classifications->clear();
    alarms->clear();
    points->clear();
    tracks->clear();
    trackIds->clear();
    previews->clear();
}

void TrackArchiveImpl::deleteUntil(const QDateTime& time)
{
    allTracks->deleteUntil(time);
}

} // namespace qel::archive::dao
