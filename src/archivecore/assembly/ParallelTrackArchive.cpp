/*
 * Splits a long batch of tracks by a hash of their ids, has the archives write their shares at the
 * same time, and puts the answers back in the order of the list. The calling thread writes the
 * first share itself and then waits for the others, so a batch insert returns only when the last
 * share is done. Single inserts, lookups, updates and deletions go straight to the first archive.
 */
#include "archivecore/assembly/ParallelTrackArchive.h"

#include <QHash>

#include <future>
#include <stdexcept>
#include <utility>

namespace qel::archive::assembly {

ParallelTrackArchive::ParallelTrackArchive(std::vector<std::unique_ptr<qel::archive::tracks::TrackArchive>> archives)
    : m_archives(std::move(archives))
{
    // The methods below use the first archive without asking, and the split takes a remainder by
    // the number of archives, so an empty list has to fail here.
    if (m_archives.empty() || m_archives.front() == nullptr) {
        throw std::invalid_argument("ParallelTrackArchive: no archive");
    }
}

void ParallelTrackArchive::insert(const qelcore::Track& track)
{
    m_archives.front()->insert(track);
}

void ParallelTrackArchive::insert(const qel::archive::core::TrackPreview& preview)
{
    m_archives.front()->insert(preview);
}

std::vector<bool> ParallelTrackArchive::insert(const QList<qelcore::Track>& tracks)
{
    const std::size_t parts = m_archives.size();
    // With the bound at 100, a batch of 99 goes whole and one of 100 is split.
    if (parts == 1 || tracks.size() < minimumSplitBatch) {
        return m_archives.front()->insert(tracks);
    }
    // Each part keeps the batch's order; where each track came from, to give the answers back in list order.
    std::vector<QList<qelcore::Track>> batches(parts);
    std::vector<std::vector<int>> positions(parts);
    for (int i = 0; i < tracks.size(); ++i) {
        const qelcore::TrackId& id = tracks[i].id;
        // Equal ids give equal hashes and so the same part; with 3 parts, a combined hash of 10
        // picks part 1. Different ids may share a part, and a part may get nothing.
        const std::size_t part
            = (qHash(id.unique) ^ qHash(id.unit) ^ qHash(id.device) ^ qHash(id.source)) % static_cast<uint>(parts);
        batches[part].push_back(tracks[i]);
        positions[part].push_back(i);
    }
    // Must stay declared after batches, which the tasks read by reference: if an insert below
    // throws, the destructors of these futures wait for their tasks before batches is destroyed.
    std::vector<std::future<std::vector<bool>>> others;
    for (std::size_t part = 1; part < parts; ++part) {
        // The async policy starts the write now; a deferred one would run only inside get(), one
        // part after another.
        others.push_back(std::async(std::launch::async, [this, part, &batches]() {
            return batches[part].isEmpty() ? std::vector<bool>{} : m_archives[part]->insert(batches[part]);
        }));
    }
    std::vector<std::vector<bool>> written(parts);
    written[0] = batches[0].isEmpty() ? std::vector<bool>{} : m_archives[0]->insert(batches[0]);
    for (std::size_t part = 1; part < parts; ++part) {
        // Rethrows here what the part's insert threw.
        written[part] = others[part - 1].get();
    }
    std::vector<bool> answer(static_cast<std::size_t>(tracks.size()), false);
    for (std::size_t part = 0; part < parts; ++part) {
        // If part 1 got the tracks at 2 and 5 and answered true, false, then answer[2] becomes
        // true and answer[5] false. A track its part gave no answer for stays false.
        for (std::size_t k = 0; k < positions[part].size() && k < written[part].size(); ++k) {
            answer[static_cast<std::size_t>(positions[part][k])] = written[part][k];
        }
    }
    return answer;
}

qel::archive::core::TracksInfo ParallelTrackArchive::find(const qel::archive::core::TrackFilter& filter) const
{
    return m_archives.front()->find(filter);
}

qel::archive::tracks::TrackPageSize ParallelTrackArchive::pageSize(const qel::archive::core::TrackFilter& filter) const
{
    return m_archives.front()->pageSize(filter);
}

qel::archive::core::TrackInfo ParallelTrackArchive::find(const qelcore::TrackId& id) const
{
    return m_archives.front()->find(id);
}

std::int64_t ParallelTrackArchive::pointCount(const qelcore::TrackId& id) const
{
    return m_archives.front()->pointCount(id);
}

bool ParallelTrackArchive::isStored(const qelcore::TrackId& id) const
{
    return m_archives.front()->isStored(id);
}

qel::archive::core::TrackDatesInfo ParallelTrackArchive::trackDates(
    const qel::archive::core::TrackDatesFilter& filter) const
{
    return m_archives.front()->trackDates(filter);
}

qel::archive::core::TracksPreview ParallelTrackArchive::trackPreviews(const std::vector<qelcore::TrackId>& ids) const
{
    return m_archives.front()->trackPreviews(ids);
}

void ParallelTrackArchive::updateConfirmation(const qelcore::TrackConfirmation& confirmation)
{
    m_archives.front()->updateConfirmation(confirmation);
}

void ParallelTrackArchive::setOperatorsClassification(const qelcore::TrackOperatorsClassification& classification)
{
    m_archives.front()->setOperatorsClassification(classification);
}

void ParallelTrackArchive::setTrackOperatorsClassificationFiltered(
    const qel::archive::core::TracksConfirmationClassificationFiltered& request)
{
    m_archives.front()->setTrackOperatorsClassificationFiltered(request);
}

void ParallelTrackArchive::clear()
{
    m_archives.front()->clear();
}

void ParallelTrackArchive::deleteUntil(const QDateTime& time)
{
    m_archives.front()->deleteUntil(time);
}

} // namespace qel::archive::assembly
