#pragma once

#include <QString>

#include <chrono>

namespace qel::archive::db {
class ArchiveDbSession;
}

namespace qel::archive::tasks {

// A periodic job; every run gets a connected session of its own, named after the id.
class Task
{
public:
    virtual ~Task() = default;

    virtual const QString& id() const = 0;
    // From the start of one run to the start of the next.
    virtual std::chrono::hours period() const = 0;
    // Called on a pool thread.
    virtual void run(qel::archive::db::ArchiveDbSession& session) = 0;
};

} // namespace qel::archive::tasks
