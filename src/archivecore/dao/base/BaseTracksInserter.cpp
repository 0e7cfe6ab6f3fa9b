#include "archivecore/dao/base/BaseTracksInserter.h"

#include "archivecore/dao/AlarmsTable.h"
#include "archivecore/dao/ClassificationsTable.h"
#include "archivecore/dao/PointsTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/TrackIdsTable.h"
#include "archivecore/dao/TracksTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/FailureWatch.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/Savepoint.h"
#include "core/db/qtbase/Transaction.h"

#include "log/Logger.h"
#include "qttypes/ExceptionText.h"
#include "qttypes/Strings.h"

#include <exception>

namespace qel::archive::dao::base {

using appkit::logger::SeverityLevel;

namespace {

// A store that keeps the tracks it could not write counts them itself: a record per track would repeat it.
SeverityLevel trackFailureLevel()
{
    return qel::db::QuietFailures::active() ? SeverityLevel::DEBUG : SeverityLevel::ERROR;
}

} // namespace

BaseTracksInserter::BaseTracksInserter(gsl::not_null<qel::db::Database*> database,
                                       gsl::not_null<TableProvider*> provider)
    : database(database)
    , provider(provider)
{
}

bool BaseTracksInserter::insert(const qelcore::Track& track)
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return false;
    }
    // Every early return rolls back all this call wrote, the identity row included.
    qel::db::Transaction transaction(database);
    if (!writeTrackDroppingRefused(track)) {
        return false;
    }
    return transaction.commit();
}

std::vector<bool> BaseTracksInserter::insert(const QList<qelcore::Track>& tracks)
{
    std::vector<bool> written(static_cast<std::size_t>(tracks.size()), false);
    if (tracks.isEmpty()) {
        return written;
    }
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return written;
    }
    // One commit for all: a commit per track is what a stop with thousands of tracks waited for.
    qel::db::Transaction transaction(database);
    for (int i = 0; i < tracks.size(); ++i) {
        // A connection found gone takes the rest with it, kept by the caller, instead of a failure each.
        if (!database->isConnected()) {
            break;
        }
        const qelcore::Track& track = tracks[i];
        try {
            written[static_cast<std::size_t>(i)] = writeTrackDroppingRefused(track);
        } catch (const std::exception& error) {
            APPKIT_LOG(SeverityLevel::ERROR) << "Insert track into DB "
                                             << strings::escapedForLog(track.id.unique.toStdString())
                                             << " failed: " << exception::logText(error);
        }
    }
    if (!transaction.commit()) {
        return std::vector<bool>(written.size(), false);
    }
    return written;
}

bool BaseTracksInserter::writeTrackDroppingRefused(const qelcore::Track& track)
{
    {
        // Rolled back to when it ends unreleased: a failed track takes nothing of the others with it.
        qel::db::Savepoint savepoint(database, "track_insert");
        if (!savepoint.isSet()) {
            return false;
        }
        const qel::db::FailureWatch watch;
        if (writeTrack(track, RefusedRows::FailBatch)) {
            return savepoint.release();
        }
        if (!watch.refusedData()) {
            return false;
        }
    }
    // The second try costs savepoints around its parts: only a track with refused values pays for them.
    qel::db::Savepoint savepoint(database, "track_insert");
    return savepoint.isSet() && writeTrack(track, RefusedRows::Drop) && savepoint.release();
}

bool BaseTracksInserter::writeTrack(const qelcore::Track& track, RefusedRows refused)
{
    // A first try that the database refused is tried again, dropping what it refuses: its failure is not news.
    const qel::db::FailureWatch watch;
    const auto failed = [&]() { return refused == RefusedRows::Drop || !watch.refusedData(); };
    const auto ensured = provider->trackIdsTable()->ensureRow(track.id);
    if (!ensured) {
        APPKIT_LOG(trackFailureLevel()) << "Ensure column id for DB";
        return false;
    }
    const int columnId = ensured->columnId;
    // A row this call wrote has no points yet: counting them would read what cannot be there.
    std::optional<int> storedPoints = 0;
    if (!ensured->created) {
        storedPoints = provider->pointsTable()->pointsCountForTrack(columnId);
    }
    if (!storedPoints) {
        APPKIT_LOG(trackFailureLevel()) << "Retrieve points count from DB";
        return false;
    }
    // The device's text, kept on one line of the log.
    const std::string unique = strings::escapedForLog(track.id.unique.toStdString());
    if (!provider->tracksTable()->insert(track, columnId)) {
        if (failed()) {
            APPKIT_LOG(trackFailureLevel()) << "Insert track into DB " << unique;
        }
        return false;
    }
    // Numbered on from the stored points: a grown track is appended, nothing stored is replaced.
    if (!provider->pointsTable()->insert(track.points, columnId, *storedPoints, refused)) {
        if (failed()) {
            APPKIT_LOG(trackFailureLevel()) << "Insert track points into DB " << unique;
        }
        return false;
    }
    if (!provider->alarmsTable()->insert(track.alarmEvents, columnId, refused)) {
        if (failed()) {
            APPKIT_LOG(trackFailureLevel()) << "Insert track events into DB " << unique;
        }
        return false;
    }
    if (!provider->classificationsTable()->insert(track.classEvents, columnId, refused)) {
        if (failed()) {
            APPKIT_LOG(trackFailureLevel()) << "Insert classifications events into DB " << unique;
        }
        return false;
    }
    return true;
}

} // namespace qel::archive::dao::base
