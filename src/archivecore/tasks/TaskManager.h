#pragma once

#include "archivecore/tasks/Task.h"

#include <QString>

#include <memory>

namespace qel::archive::tasks {

class TaskManager
{
public:
    virtual ~TaskManager() = default;

    virtual void add(std::unique_ptr<Task> task) = 0;
    virtual void remove(const QString& id) = 0;
    // A run of the task outside its period, as soon as may be; the period's runs stay where they are. Safe from
    // any thread.
    virtual void runNow(const QString& id) = 0;
};

} // namespace qel::archive::tasks
