#pragma once

#include "archivecore/tasks/TaskManager.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <gsl/gsl>

#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>

namespace qel::archive::db {
class ArchiveDbManager;
}

namespace qel::archive::tasks {

// Runs every task on Qt's global pool at once when added and then once per period, counted from the start
// of a run, and once more when asked (runNow, from any thread). Lives on the thread that creates it; add,
// remove and the destructor run there and may block until a run ends.
class TaskManagerImpl : public QObject, public TaskManager
{
public:
    // Timer figures; tests shorten the hour and the longest single timer interval.
    struct Timing
    {
        std::chrono::milliseconds hour = std::chrono::hours(1);
        // A QTimer takes at most this many milliseconds at once.
        std::chrono::milliseconds longestInterval = std::chrono::milliseconds(2147483647);
        // A run asked for by runNow starts at once unless a run started less than this ago; it then starts this
        // long after that one, the requests meanwhile making one run.
        std::chrono::milliseconds soonestAgain = std::chrono::seconds(10);
    };

    TaskManagerImpl(gsl::not_null<qel::archive::db::ArchiveDbManager*> manager, QObject* parent = nullptr);
    TaskManagerImpl(gsl::not_null<qel::archive::db::ArchiveDbManager*> manager, const Timing& timing,
                    QObject* parent = nullptr);
    ~TaskManagerImpl() override;

    void add(std::unique_ptr<Task> task) override;
    void remove(const QString& id) override;
    void runNow(const QString& id) override;

private:
    struct TaskItem
    {
        std::unique_ptr<Task> task;
        QTimer* timer = nullptr;
        QFuture<void> future;
        QFutureWatcher<void>* observer = nullptr;
        // What is left of the period after the interval the timer runs now.
        std::chrono::milliseconds remaining{0};
        // A run asked for outside the period waits for the last one to be far enough behind.
        bool askedPending = false;
        std::optional<std::chrono::steady_clock::time_point> lastStart;
    };

    void executeTask(TaskItem& item);
    // Hands a run to the pool; false when the last one is still running.
    bool startRun(TaskItem& item);
    void runAsked(const QString& id);
    void armTimer(TaskItem& item);
    void onTimeout(TaskItem& item);
    static void runJob(qel::archive::db::ArchiveDbManager& manager, Task& task);

    gsl::not_null<qel::archive::db::ArchiveDbManager*> manager;
    Timing timing;
    std::unordered_map<QString, std::unique_ptr<TaskItem>> tasks;
};

} // namespace qel::archive::tasks
