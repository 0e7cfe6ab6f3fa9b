#include "archivecore/dao/base/BaseTracksInserter.h"

#include "archivecore/dao/AlarmsTable.h"
#include "archivecore/dao/ClassificationsTable.h"
#include "archivecore/dao/PointsTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/TrackIdsTable.h"
#include "archivecore/dao/TracksTable.h"

#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/Transaction.h"

#include "log/Logger.h"

namespace qel::archive::dao::base {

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
    // Every early return below rolls back all this call wrote, the identity row included.
    qel::db::Transaction transaction(database);
    const auto columnId = provider->trackIdsTable()->ensureColumnId(track.id);
    if (!columnId) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR) << "Ensure column id for DB";
        return false;
    }
    const auto storedPoints = provider->pointsTable()->pointsCountForTrack(*columnId);
    if (!storedPoints) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR) << "Retrieve points count from DB";
        return false;
    }
    const std::string unique = track.id.unique.toStdString();
    if (!provider->tracksTable()->insert(track, *columnId)) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR) << "Insert track into DB " << unique;
        return false;
    }
    // Numbered on from the stored points: a grown track is appended, nothing stored is replaced.
    if (!provider->pointsTable()->insert(track.points, *columnId, *storedPoints)) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR) << "Insert track points into DB " << unique;
        return false;
    }
    if (!provider->alarmsTable()->insert(track.alarmEvents, *columnId)) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR) << "Insert track events into DB " << unique;
        return false;
    }
    if (!provider->classificationsTable()->insert(track.classEvents, *columnId)) {
        APPKIT_LOG(appkit::logger::SeverityLevel::ERROR) << "Insert classifications events into DB " << unique;
        return false;
    }
    return transaction.commit();
}

} // namespace qel::archive::dao::base
