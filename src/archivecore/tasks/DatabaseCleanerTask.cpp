/*
 * Enforces the archive's store limit on the database side. A run turns the clock's current time
 * into one UTC cutoff and uses it twice, first for the table provider's own deletion and then for
 * the BROADCAST segments, so both end at the same moment.
 */
#include "archivecore/tasks/DatabaseCleanerTask.h"

#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "log/Logger.h"

#include <utility>

namespace qel::archive::tasks {

using appkit::logger::SeverityLevel;

DatabaseCleanerTask::DatabaseCleanerTask(const std::chrono::hours& storeLimit, const std::chrono::hours& period)
    : DatabaseCleanerTask(storeLimit, period, []() { return QDateTime::currentDateTimeUtc(); })
{
}

DatabaseCleanerTask::DatabaseCleanerTask(const std::chrono::hours& storeLimit, const std::chrono::hours& period,
                                         Clock clock)
    : limit(std::chrono::duration_cast<Days>(storeLimit))
    , taskPeriod(period)
    , taskId(QStringLiteral("DatabaseCleanerTask"))
    , clock(std::move(clock))
{
}

const QString& DatabaseCleanerTask::id() const
{
    return taskId;
}

std::chrono::hours DatabaseCleanerTask::period() const
{
    return taskPeriod;
}

Days DatabaseCleanerTask::storeLimit() const
{
    return limit;
}

void DatabaseCleanerTask::run(qel::archive::db::ArchiveDbSession& session)
{
    // The limit holds whole days, so 47 hours became 1 day and the cutoff is 24 hours back.
    // Converting to UTC first keeps a daylight saving change out of the subtraction.
    const QDateTime cutoff = clock().toUTC().addDays(-limit.count());
    APPKIT_LOG(SeverityLevel::INFO) << "Clean up database until: " << cutoff.toString(Qt::ISODate);
    const auto provider = session.tableProvider();
    provider->deleteUntil(cutoff);
    // No source id is given here, unlike the video clean-up, which passes one per device.
    provider->segmentsTable()->removeAllSegmentsUntil(cutoff, qel::archive::core::segments::Type::BROADCAST,
                                                      std::nullopt);
    APPKIT_LOG(SeverityLevel::INFO) << "Finish clean up database";
}

} // namespace qel::archive::tasks
