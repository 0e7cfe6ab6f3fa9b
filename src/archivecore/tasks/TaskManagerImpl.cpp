/*
 * Schedules tasks and hands their runs to Qt's global thread pool. Adding a task starts its first
 * run and arms a single-shot timer; each expiry either arms the next piece of a long period or
 * starts another run and a new period. The map, the timers and the run bookkeeping are touched
 * only on the manager's thread. A pool thread receives just the database manager and a raw task
 * pointer, so a task may be freed only after its future has finished.
 */
#include "archivecore/tasks/TaskManagerImpl.h"

#include "archivecore/db/ArchiveDbManager.h"
#include "archivecore/db/ArchiveDbSession.h"
#include "log/Logger.h"
#include "qttypes/ExceptionText.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>
#include <string>

namespace qel::archive::tasks {

using appkit::logger::SeverityLevel;

namespace {

// An exception from tableProvider() is the sign that there is no provider; the returned value
// itself is dropped.
bool hasTableProvider(const qel::archive::db::ArchiveDbSession& session)
{
    try {
        session.tableProvider();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

TaskManagerImpl::TaskManagerImpl(gsl::not_null<qel::archive::db::ArchiveDbManager*> manager, QObject* parent)
    : TaskManagerImpl(manager, Timing{}, parent)
{
}

TaskManagerImpl::TaskManagerImpl(gsl::not_null<qel::archive::db::ArchiveDbManager*> manager, const Timing& timing,
                                 QObject* parent)
    : QObject(parent)
    , manager(manager)
    , timing(timing)
{
}

TaskManagerImpl::~TaskManagerImpl()
{
    // Every timer stops and every run still queued is cancelled before the first wait, so that no run starts
    // while we wait.
    for (auto& [id, item] : tasks) {
        item->timer->stop();
        item->future.cancel();
    }
    APPKIT_LOG(SeverityLevel::DEBUG) << "Stopping TaskManager and tasks";
    // A cancelled future does not interrupt a run already under way, so this blocks until that run
    // returns. The run still uses its task through a raw pointer.
    for (auto& [id, item] : tasks) {
        item->future.waitForFinished();
    }
    for (auto& [id, item] : tasks) {
        // No completion notice may reach a destroyed task.
        item->observer->disconnect(this);
        item->timer->disconnect(this);
    }
    tasks.clear();
}

void TaskManagerImpl::add(std::unique_ptr<Task> task)
{
    if (!task) {
        return;
    }
    const QString id = task->id();
    // A period of zero would leave nothing to wait out, and the timer would fire again at once
    // without end.
    if (task->period().count() <= 0) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Task " << id << " not added: its period " << task->period().count()
                                         << " h is not positive";
        return;
    }
    if (tasks.count(id) != 0) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Task " << id << " not added: a task with this id is already present";
        return;
    }
    auto item = std::make_unique<TaskItem>();
    item->task = std::move(task);
    // The pointer stays valid when the unique_ptr moves into the map, because the item itself does
    // not move. The timer is disconnected before the item is freed.
    TaskItem* const raw = item.get();

    item->timer = new QTimer(this);
    item->timer->setSingleShot(true);
    connect(item->timer, &QTimer::timeout, this, [this, raw]() { onTimeout(*raw); });

    item->observer = new QFutureWatcher<void>(this);
    item->observer->setFuture(item->future);
    connect(item->observer, &QFutureWatcher<void>::finished, this,
            [id]() { APPKIT_LOG(SeverityLevel::DEBUG) << id << " task completed"; });

    executeTask(*item);
    tasks.emplace(id, std::move(item));
}

void TaskManagerImpl::remove(const QString& id)
{
    const auto found = tasks.find(id);
    if (found == tasks.end()) {
        return;
    }
    TaskItem& item = *found->second;
    item.timer->stop();
    item.future.cancel();
    item.future.waitForFinished();
    item.observer->disconnect(this);
    item.timer->disconnect(this);
    // Both objects are children of the manager and would otherwise stay until it is destroyed.
    delete item.observer;
    delete item.timer;
    tasks.erase(found);
}

void TaskManagerImpl::runNow(const QString& id)
{
    // Queued to this object's thread, where the tasks are held; dropped with the manager.
    QMetaObject::invokeMethod(this, [this, id]() { runAsked(id); }, Qt::QueuedConnection);
}

void TaskManagerImpl::runAsked(const QString& id)
{
    const auto found = tasks.find(id);
    if (found == tasks.end()) {
        return;
    }
    TaskItem& item = *found->second;
    // One waiting request stands for all that follow it, so five calls during the wait give one
    // run.
    if (item.askedPending) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    const auto since = item.lastStart ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *item.lastStart)
                                      : timing.soonestAgain;
    if (since < timing.soonestAgain || item.future.isRunning()) {
        // With a 10 s gap, a run started 4 s ago gives a wait of 6 s. If a run has already lasted
        // 30 s the difference is negative, and a tenth of the gap, 1 s, is used to look again.
        const auto wait = std::max(timing.soonestAgain - since, timing.soonestAgain / 10);
        item.askedPending = true;
        // By id: the task may be removed meanwhile.
        QTimer::singleShot(static_cast<int>(wait.count()), this, [this, id]() {
            const auto again = tasks.find(id);
            if (again != tasks.end()) {
                // Cleared before the call, which would otherwise return at its pending check and
                // lose the request.
                again->second->askedPending = false;
                runAsked(id);
            }
        });
        return;
    }
    startRun(item);
}

bool TaskManagerImpl::startRun(TaskItem& item)
{
    if (item.future.isRunning()) {
        return false;
    }
    item.future.cancel();
    qel::archive::db::ArchiveDbManager* const dbManager = manager.get();
    Task* const task = item.task.get();
    item.future = QtConcurrent::run(QThreadPool::globalInstance(), [dbManager, task]() { runJob(*dbManager, *task); });
    if (item.observer->future() != item.future) {
        item.observer->setFuture(item.future);
    }
    // Counted from the hand-over to the pool, not from the moment a pool thread takes the run up.
    item.lastStart = std::chrono::steady_clock::now();
    return true;
}

void TaskManagerImpl::executeTask(TaskItem& item)
{
    // The timer is armed in every case, so that a skipped tick does not end the schedule.
    if (!startRun(item)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Previous task execution is not completed";
    }
    item.remaining = std::chrono::duration_cast<std::chrono::milliseconds>(item.task->period().count() * timing.hour);
    armTimer(item);
}

void TaskManagerImpl::armTimer(TaskItem& item)
{
    // A 600 h period is 2160000000 ms, more than one interval can hold. The timer first takes
    // 2147483647 ms and leaves 12516353 ms, which onTimeout arms next before any new run.
    const auto interval = std::min(item.remaining, timing.longestInterval);
    item.remaining -= interval;
    item.timer->start(static_cast<int>(interval.count()));
}

void TaskManagerImpl::onTimeout(TaskItem& item)
{
    // A period longer than one timer interval is waited out piece by piece.
    if (item.remaining.count() > 0) {
        armTimer(item);
        return;
    }
    executeTask(item);
}

void TaskManagerImpl::runJob(qel::archive::db::ArchiveDbManager& manager, Task& task)
{
    const std::string name = task.id().toStdString();
    // An exception that left this function would be kept in the future and thrown again by
    // waitForFinished, in remove or in the destructor.
    try {
        auto session = manager.newSession(name);
        if (!session || !session->isConnected() || !hasTableProvider(*session)) {
            APPKIT_LOG(SeverityLevel::ERROR) << "Can't connect to DB for task " << name;
            return;
        }
        task.run(*session);
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Task " << name << " failed: " << exception::logText(error);
    } catch (...) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Task " << name << " failed: unknown error";
    }
}

} // namespace qel::archive::tasks
