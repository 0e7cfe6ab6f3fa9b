#pragma once

#include "archivecore/tasks/Task.h"

#include <QDateTime>

#include <chrono>
#include <functional>

namespace qel::archive::tasks {

using Days = std::chrono::duration<std::int64_t, std::ratio<86400>>;
// The current time in UTC; tests give a fixed one.
using Clock = std::function<QDateTime()>;

// Ages feed messages, telemetry and tracks out of the archive and clips the feed collection intervals.
class DatabaseCleanerTask : public Task
{
public:
    // The store limit counts in whole days (hours / 24, toward zero).
    DatabaseCleanerTask(const std::chrono::hours& storeLimit, const std::chrono::hours& period);
    DatabaseCleanerTask(const std::chrono::hours& storeLimit, const std::chrono::hours& period, Clock clock);

    const QString& id() const override;
    std::chrono::hours period() const override;
    void run(qel::archive::db::ArchiveDbSession& session) override;

    Days storeLimit() const;

private:
    Days limit;
    std::chrono::hours taskPeriod;
    QString taskId;
    Clock clock;
};

} // namespace qel::archive::tasks
