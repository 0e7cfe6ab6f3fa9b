#pragma once

#include "archivecore/dao/TrackArchive.h"

#include <gsl/gsl>

#include <optional>

namespace qel::archive::dao {

class AlarmsTable;
class AllTracksView;
class ClassificationsTable;
class PointsTable;
class PreviewTable;
class TableProvider;
class TrackIdsTable;
class TracksInserter;
class TracksTable;

// A short composition of calls on the track tables of one connection; the provider must outlive it.
class TrackArchiveImpl : public qel::archive::tracks::TrackArchive
{
public:
    explicit TrackArchiveImpl(gsl::not_null<TableProvider*> provider);

    void insert(const qelcore::Track& track) override;
    void insert(const qel::archive::core::TrackPreview& preview) override;
    std::vector<bool> insert(const QList<qelcore::Track>& tracks) override;
    qel::archive::core::TracksInfo find(const qel::archive::core::TrackFilter& filter) const override;
    qel::archive::tracks::TrackPageSize pageSize(const qel::archive::core::TrackFilter& filter) const override;
    qel::archive::core::TrackInfo find(const qelcore::TrackId& id) const override;
    std::int64_t pointCount(const qelcore::TrackId& id) const override;
    // A track is read back only with its points: it is stored when it has one.
    bool isStored(const qelcore::TrackId& id) const override;
    qel::archive::core::TrackDatesInfo trackDates(const qel::archive::core::TrackDatesFilter& filter) const override;
    qel::archive::core::TracksPreview trackPreviews(const std::vector<qelcore::TrackId>& ids) const override;
    void updateConfirmation(const qelcore::TrackConfirmation& confirmation) override;
    void setOperatorsClassification(const qelcore::TrackOperatorsClassification& classification) override;
    void setTrackOperatorsClassificationFiltered(
        const qel::archive::core::TracksConfirmationClassificationFiltered& request) override;
    void clear() override;
    void deleteUntil(const QDateTime& time) override;

private:
    // Withdraws the operator's class: the class the track's own units reported comes back.
    void revertClassification(int columnId);
    // Sets the operator's event of the track to the class at the time, or adds it.
    void writeOperatorEvent(int columnId, qelcore::ObjectClass::Value objectClass, const QDateTime& time);
    // The column id of a stored track; a WARNING and none for a track that is not stored.
    std::optional<int> storedColumnId(const qelcore::TrackId& id) const;

    gsl::not_null<TrackIdsTable*> trackIds;
    gsl::not_null<TracksTable*> tracks;
    gsl::not_null<AllTracksView*> allTracks;
    gsl::not_null<PointsTable*> points;
    gsl::not_null<AlarmsTable*> alarms;
    gsl::not_null<ClassificationsTable*> classifications;
    gsl::not_null<TracksInserter*> inserter;
    gsl::not_null<PreviewTable*> previews;
};

} // namespace qel::archive::dao
