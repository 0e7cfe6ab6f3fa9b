/*
 * Takes over one set of tables, the view, the inserter and the version table, and passes schema
 * and clean-up calls on to them. The adopt call moves each object into its member and then fills
 * three lists of raw pointers, which the init steps and clear walk; the accessors lend out the
 * same objects. Two flags shared by every provider in the process let the meta table and view
 * steps be skipped once they have succeeded, while the data tables are initialised on each call. A
 * provider made by the default constructor owns nothing until adopt has run.
 */
#include "archivecore/dao/base/BaseTableProvider.h"

#include "archivecore/dao/AlarmsTable.h"
#include "archivecore/dao/AllTracksView.h"
#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/ClassificationsTable.h"
#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/HlsSegmentsTable.h"
#include "archivecore/dao/PointsTable.h"
#include "archivecore/dao/PreviewTable.h"
#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/dao/TelemetryTable.h"
#include "archivecore/dao/TrackIdsTable.h"
#include "archivecore/dao/TracksInserter.h"
#include "archivecore/dao/TracksTable.h"
#include "archivecore/dao/VersionTable.h"

#include <atomic>

namespace qel::archive::dao::base {

namespace {

// Set once a step has succeeded in this process; a failed step stays open for another try.
std::atomic<bool> metaTablesDone{false};
std::atomic<bool> viewsDone{false};

// Stops at the first object that fails, so later ones stay untouched and earlier ones stay
// initialised. A retry starts again from the front, which means init has to bear being called
// twice on the same object. An empty list counts as success.
template <typename Object>
bool initAll(const std::vector<Object*>& objects)
{
    for (Object* object : objects) {
        if (!object->init()) {
            return false;
        }
    }
    return true;
}

} // namespace

// Leaves the members null and the lists empty; a derived constructor has to call adopt before the
// provider is used.
BaseTableProvider::BaseTableProvider() = default;

BaseTableProvider::BaseTableProvider(
    std::unique_ptr<DeviceSourcesTable> sources, std::unique_ptr<BroadcastMessagesTable> broadcastMessages,
    std::unique_ptr<TelemetryTable> telemetry, std::unique_ptr<SegmentsTable> segments,
    std::unique_ptr<HlsSegmentsTable> hlsSegments, std::unique_ptr<PreviewTable> preview,
    std::unique_ptr<TrackIdsTable> trackIds, std::unique_ptr<TracksTable> tracks,
    std::unique_ptr<AllTracksView> allTracks, std::unique_ptr<PointsTable> points, std::unique_ptr<AlarmsTable> alarms,
    std::unique_ptr<ClassificationsTable> classifications, std::unique_ptr<TracksInserter> inserter,
    std::unique_ptr<VersionTable> versions)
{
    adopt(std::move(sources), std::move(broadcastMessages), std::move(telemetry), std::move(segments),
          std::move(hlsSegments), std::move(preview), std::move(trackIds), std::move(tracks), std::move(allTracks),
          std::move(points), std::move(alarms), std::move(classifications), std::move(inserter), std::move(versions));
}

// Defined here, where the table headers are included, because destroying a unique_ptr needs the
// complete type.
BaseTableProvider::~BaseTableProvider()
{
    // The lists first; the owned objects then go in the reverse of their declaration order.
    metaTables.clear();
    dataTables.clear();
    views.clear();
}

void BaseTableProvider::adopt(
    std::unique_ptr<DeviceSourcesTable> sources, std::unique_ptr<BroadcastMessagesTable> broadcastMessages,
    std::unique_ptr<TelemetryTable> telemetry, std::unique_ptr<SegmentsTable> segments,
    std::unique_ptr<HlsSegmentsTable> hlsSegments, std::unique_ptr<PreviewTable> preview,
    std::unique_ptr<TrackIdsTable> trackIds, std::unique_ptr<TracksTable> tracks,
    std::unique_ptr<AllTracksView> allTracks, std::unique_ptr<PointsTable> points, std::unique_ptr<AlarmsTable> alarms,
    std::unique_ptr<ClassificationsTable> classifications, std::unique_ptr<TracksInserter> inserter,
    std::unique_ptr<VersionTable> versions)
{
    // The parameters carry the names of the members, so this-> is what selects the member. After
    // each move the parameter is null.
    this->sources = std::move(sources);
    this->broadcastMessages = std::move(broadcastMessages);
    this->telemetry = std::move(telemetry);
    this->segments = std::move(segments);
    this->hlsSegments = std::move(hlsSegments);
    this->preview = std::move(preview);
    this->trackIds = std::move(trackIds);
    this->tracks = std::move(tracks);
    this->allTracks = std::move(allTracks);
    this->points = std::move(points);
    this->alarms = std::move(alarms);
    this->classifications = std::move(classifications);
    this->inserter = std::move(inserter);
    this->versions = std::move(versions);

    // The lists are filled from the members, not from the parameters, which are empty by now.
    // Assigning replaces former entries, so a second adopt leaves no pointer to a replaced object
    // behind.
    metaTables = {this->versions.get()};
    // The tables the others reference come first.
    dataTables = {this->trackIds.get(),  this->sources.get(),    this->broadcastMessages.get(),
                  this->telemetry.get(), this->segments.get(),   this->hlsSegments.get(),
                  this->preview.get(),   this->tracks.get(),     this->points.get(),
                  this->alarms.get(),    this->classifications.get()};
    // The inserter is in none of the lists: it has no init or clear step here.
    views = {this->allTracks.get()};
}

bool BaseTableProvider::initMetaTables()
{
    // The flag belongs to the process, not to this object: after one provider has succeeded,
    // another returns true here without touching its own version table.
    if (metaTablesDone) {
        return true;
    }
    // The schema comes first, and when it fails the short circuit keeps the version table from
    // being initialised. The flag is then still false, so the next call repeats both parts.
    if (!initSchema() || !initAll(metaTables)) {
        return false;
    }
    metaTablesDone = true;
    return true;
}

bool BaseTableProvider::initViews()
{
    if (viewsDone) {
        return true;
    }
    // Needs adopt to have run: with an empty list this succeeds and sets the flag although no view
    // was initialised.
    if (!initAll(views)) {
        return false;
    }
    viewsDone = true;
    return true;
}

bool BaseTableProvider::initDataTables()
{
    // No flag guards this step, so each call runs init on the data tables again.
    return initAll(dataTables);
}

void BaseTableProvider::clear()
{
    // Walks the data tables only; the version table is in the other list and is not cleared.
    for (DatabaseTable* table : dataTables) {
        table->clear();
    }
}

void BaseTableProvider::deleteUntil(const QDateTime& time)
{
    broadcastMessages->deleteUntil(time);
    telemetry->deleteUntil(time);
    allTracks->deleteUntil(time);
}

// Default for dialects with no schema step of their own; initMetaTables calls it virtually, so an
// override takes effect there.
bool BaseTableProvider::initSchema()
{
    return true;
}

void BaseTableProvider::resetProcessSteps()
{
    metaTablesDone = false;
    viewsDone = false;
}

// This and the accessors below lend a pointer that stays owned by the provider. Building
// gsl::not_null from a null pointer breaks its contract, so adopt must have supplied the object
// first.
gsl::not_null<DeviceSourcesTable*> BaseTableProvider::deviceSourcesTable()
{
    return sources.get();
}

gsl::not_null<BroadcastMessagesTable*> BaseTableProvider::broadcastMessagesTable()
{
    return broadcastMessages.get();
}

gsl::not_null<TelemetryTable*> BaseTableProvider::telemetryTable()
{
    return telemetry.get();
}

gsl::not_null<SegmentsTable*> BaseTableProvider::segmentsTable()
{
    return segments.get();
}

gsl::not_null<HlsSegmentsTable*> BaseTableProvider::hlsSegmentsTable()
{
    return hlsSegments.get();
}

gsl::not_null<PreviewTable*> BaseTableProvider::previewTable()
{
    return preview.get();
}

gsl::not_null<TrackIdsTable*> BaseTableProvider::trackIdsTable()
{
    return trackIds.get();
}

gsl::not_null<TracksTable*> BaseTableProvider::tracksTable()
{
    return tracks.get();
}

gsl::not_null<AllTracksView*> BaseTableProvider::allTracksView()
{
    return allTracks.get();
}

gsl::not_null<PointsTable*> BaseTableProvider::pointsTable()
{
    return points.get();
}

gsl::not_null<AlarmsTable*> BaseTableProvider::alarmsTable()
{
    return alarms.get();
}

gsl::not_null<ClassificationsTable*> BaseTableProvider::classificationsTable()
{
    return classifications.get();
}

gsl::not_null<TracksInserter*> BaseTableProvider::tracksInserter()
{
    return inserter.get();
}

gsl::not_null<VersionTable*> BaseTableProvider::versionTable()
{
    return versions.get();
}

} // namespace qel::archive::dao::base
