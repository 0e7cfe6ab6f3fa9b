#pragma once

#include "archivecore/dao/TrackArchive.h"

#include <memory>
#include <vector>

namespace qel::archive::assembly {

// A source's track archive over several connections: a batch of tracks is written on all of them at once, each
// track on the connection its id picks, so that the tracks of one id stay in order on one connection and two
// writers never wait for each other's rows. The track store writes about a minute of tracks in one batch, at its
// minute and at the stop, where round trips to the server, not the server's work, take most of the time. Every
// other operation goes to the first archive.
class ParallelTrackArchive : public qel::archive::tracks::TrackArchive
{
public:
    // Batches shorter than this go whole to the first archive: a thread per part would cost more than it saves.
    static constexpr int minimumSplitBatch = 100;

    // At least one archive; each on a connection of its own.
    explicit ParallelTrackArchive(std::vector<std::unique_ptr<qel::archive::tracks::TrackArchive>> archives);

    void insert(const qelcore::Track& track) override;
    void insert(const qel::archive::core::TrackPreview& preview) override;
    std::vector<bool> insert(const QList<qelcore::Track>& tracks) override;
    qel::archive::core::TracksInfo find(const qel::archive::core::TrackFilter& filter) const override;
    qel::archive::tracks::TrackPageSize pageSize(const qel::archive::core::TrackFilter& filter) const override;
    qel::archive::core::TrackInfo find(const qelcore::TrackId& id) const override;
    std::int64_t pointCount(const qelcore::TrackId& id) const override;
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
    std::vector<std::unique_ptr<qel::archive::tracks::TrackArchive>> m_archives;
};

} // namespace qel::archive::assembly
