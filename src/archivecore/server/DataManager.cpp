/*
 * Turns each operator mark into a closure and queues it in post(), whose pool thread later applies
 * it to the track archive. The setters differ in the archive call they wrap, and their callers get
 * no result, since a failure ends in the log. Both the destructor and waitForMarks() drain the
 * same queue.
 */
#include "archivecore/server/DataManager.h"

#include "archivecore/dao/TrackArchiveImpl.h"
#include "log/Logger.h"
#include "qttypes/ExceptionText.h"

#include <QRunnable>

#include <exception>

namespace qel::archive::server {

using appkit::logger::SeverityLevel;

DataManager::DataManager(gsl::not_null<qel::archive::dao::TableProvider*> tables)
    : DataManager(std::make_unique<qel::archive::dao::TrackArchiveImpl>(tables))
{
}

DataManager::DataManager(std::unique_ptr<qel::archive::tracks::TrackArchive> archive)
    : trackArchive(std::move(archive))
{
    worker.setMaxThreadCount(1);
    // The worker stays for the manager's life: a thread that expired would be made anew for each mark.
    worker.setExpiryTimeout(-1);
    worker.setObjectName(QStringLiteral("TrackMarks"));
}

DataManager::~DataManager()
{
    // Queued marks reach the archive through a raw pointer, so they have to end while trackArchive
    // still exists.
    worker.waitForDone();
}

void DataManager::setTrackConfirmation(const qelcore::TrackConfirmation& confirmation)
{
    post([confirmation](qel::archive::tracks::TrackArchive& archive) { archive.updateConfirmation(confirmation); });
}

void DataManager::setTrackOperatorsClassification(const qelcore::TrackOperatorsClassification& classification)
{
    post([classification](qel::archive::tracks::TrackArchive& archive) {
        archive.setOperatorsClassification(classification);
    });
}

void DataManager::setTrackConfirmationClassificationFiltered(
    const qel::archive::core::TracksConfirmationClassificationFiltered& marks)
{
    post([marks](qel::archive::tracks::TrackArchive& archive) {
        archive.setTrackOperatorsClassificationFiltered(marks);
    });
}

void DataManager::waitForMarks()
{
    // Called from inside a mark, this would wait for itself and never return.
    worker.waitForDone();
}

void DataManager::post(std::function<void(qel::archive::tracks::TrackArchive&)> mark)
{
    auto* archive = trackArchive.get();
    worker.start([archive, mark = std::move(mark)]() {
        // An exception leaving a pool thread would end the process; caught here, it costs one mark
        // and the next still runs.
        try {
            mark(*archive);
        } catch (const std::exception& error) {
            APPKIT_LOG(SeverityLevel::ERROR) << "Track mark failed: " << exception::logText(error);
        } catch (...) {
            APPKIT_LOG(SeverityLevel::ERROR) << "Track mark failed: unknown exception";
        }
    });
}

} // namespace qel::archive::server
