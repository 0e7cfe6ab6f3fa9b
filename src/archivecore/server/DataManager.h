#pragma once

#include "core/archive/Manager.h"

#include <gsl/pointers>

#include <QThreadPool>

#include <functional>
#include <memory>

namespace qel::archive::dao {
class TableProvider;
}
namespace qel::archive::tracks {
class TrackArchive;
}

namespace qel::archive::server {

// The write side of the archive API: operators' marks on tracks. Each call copies its mark and returns at once;
// the marks are written one after the other, in the order they arrived, on a worker of their own, so that an
// operator's later mark is never overwritten by an earlier one. Nothing is reported back; a mark that throws is
// logged at ERROR. The destructor waits for the marks already given.
class DataManager : public qel::archive::core::Manager
{
public:
    // The track archive over the table provider, which must outlive the manager.
    explicit DataManager(gsl::not_null<qel::archive::dao::TableProvider*> tables);
    // Over a given track archive.
    explicit DataManager(std::unique_ptr<qel::archive::tracks::TrackArchive> archive);
    ~DataManager() override;

    DataManager(const DataManager&) = delete;
    DataManager& operator=(const DataManager&) = delete;

    void setTrackConfirmation(const qelcore::TrackConfirmation& confirmation) override;
    void setTrackOperatorsClassification(const qelcore::TrackOperatorsClassification& classification) override;
    void setTrackConfirmationClassificationFiltered(
        const qel::archive::core::TracksConfirmationClassificationFiltered& marks) override;

    // Blocks until every mark given so far is written; for an orderly shutdown and for tests.
    void waitForMarks();

private:
    void post(std::function<void(qel::archive::tracks::TrackArchive&)> mark);

    std::unique_ptr<qel::archive::tracks::TrackArchive> trackArchive;
    // One thread: its queue keeps the marks in arrival order. Declared last, so that it ends first.
    QThreadPool worker;
};

} // namespace qel::archive::server
