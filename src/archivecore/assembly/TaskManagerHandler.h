#pragma once

#include "archivecore/settings/Settings.h"
#include "archivecore/tasks/TaskManager.h"

#include <QMetaObject>

#include <gsl/gsl>

namespace qel::archive::assembly {

// Start-up wiring of retention: builds the video task, then the database task, from the cleanup policy and
// gives them to the manager. A zero store limit or period (what a missing settings file gives) adds no
// task of that kind, since a zero age would delete the whole archive. While it lives, a recorder that lacks space
// has the video task run at once.
class TaskManagerHandler
{
public:
    TaskManagerHandler(gsl::not_null<qel::archive::tasks::TaskManager*> manager,
                       const qel::archive::server::CleanupPolicy& policy);
    ~TaskManagerHandler();
    TaskManagerHandler(const TaskManagerHandler&) = delete;
    TaskManagerHandler& operator=(const TaskManagerHandler&) = delete;

private:
    void buildVideoCleanerTask();
    void buildDatabaseCleanerTask();

    gsl::not_null<qel::archive::tasks::TaskManager*> manager;
    qel::archive::server::CleanupPolicy policy;
    QMetaObject::Connection spaceLacking;
};

} // namespace qel::archive::assembly
