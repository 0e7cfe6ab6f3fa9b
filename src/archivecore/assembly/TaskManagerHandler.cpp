/*
 * Checks the cleanup policy and hands the manager a cleaner task for each kind whose limits pass.
 * The video task also gets a signal connection that asks for an extra run when space is lacking;
 * it is made only if that task was added and is cut in the destructor.
 */
#include "archivecore/assembly/TaskManagerHandler.h"

#include "archivecore/tasks/DatabaseCleanerTask.h"
#include "archivecore/tasks/VideoCleanerTask.h"
#include "core/archive/VideoSpaceSignals.h"
#include "log/Logger.h"

#include <chrono>
#include <memory>

namespace qel::archive::assembly {

using appkit::logger::SeverityLevel;

namespace {

constexpr std::int64_t hoursPerDay = 24;

// Whether the task may be built; logs why not.
bool usable(const char* task, std::int64_t storeLimitHours, std::int64_t periodHours)
{
    // Both values are checked before returning, so a policy wrong in both gets two errors. A limit
    // of 23 hours is refused and 24 passes; a period must be at least 1.
    bool ok = true;
    if (storeLimitHours < hoursPerDay) {
        APPKIT_LOG(SeverityLevel::ERROR) << task << " not created: store limit " << storeLimitHours
                                         << " h is less than one day";
        ok = false;
    }
    if (periodHours <= 0) {
        APPKIT_LOG(SeverityLevel::ERROR) << task << " not created: cleanup period " << periodHours
                                         << " h is not positive";
        ok = false;
    }
    return ok;
}

} // namespace

TaskManagerHandler::TaskManagerHandler(gsl::not_null<qel::archive::tasks::TaskManager*> manager,
                                       const qel::archive::server::CleanupPolicy& policy)
    : manager(manager)
    , policy(policy)
{
    buildVideoCleanerTask();
    buildDatabaseCleanerTask();
}

TaskManagerHandler::~TaskManagerHandler()
{
    // The connected lambda holds a plain pointer to the manager, so this handler has to go before
    // the manager does. Without a video task the connection is empty and this does nothing.
    QObject::disconnect(spaceLacking);
}

void TaskManagerHandler::buildVideoCleanerTask()
{
    if (!usable("VideoCleanerTask", policy.videoStoreLimitHours, policy.videoCleanupPeriodHours)) {
        return;
    }
    manager->add(std::make_unique<qel::archive::tasks::VideoCleanerTask>(
        std::chrono::hours(policy.videoStoreLimitHours), std::chrono::hours(policy.videoStoreReserveHours),
        std::chrono::hours(policy.videoCleanupPeriodHours)));
    // Direct: the manager queues the run to its own thread, whichever thread the recorder tells on.
    qel::archive::tasks::TaskManager* const tasks = manager.get();
    auto& hub = qel::archive::core::VideoSpaceSignals::instance();
    // The hub is the context object too, since this class is no QObject; the connection would
    // otherwise last as long as the hub. The task is asked for by name because add() took its
    // ownership.
    spaceLacking = QObject::connect(
        &hub, &qel::archive::core::VideoSpaceSignals::spaceLacking, &hub,
        [tasks]() { tasks->runNow(QStringLiteral("VideoCleanerTask")); }, Qt::DirectConnection);
}

void TaskManagerHandler::buildDatabaseCleanerTask()
{
    if (!usable("DatabaseCleanerTask", policy.dbStoreLimitHours, policy.dbCleanupPeriodHours)) {
        return;
    }
    manager->add(std::make_unique<qel::archive::tasks::DatabaseCleanerTask>(
        std::chrono::hours(policy.dbStoreLimitHours), std::chrono::hours(policy.dbCleanupPeriodHours)));
}

} // namespace qel::archive::assembly
