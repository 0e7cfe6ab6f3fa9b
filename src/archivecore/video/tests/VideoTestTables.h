/*
 * Declares the support types for tests of video storage: a table provider with two real tables,
 * and a holder of a connection lock. A test gives the provider a dialect and a database and calls
 * initDataTables() to initialise both tables; asking for another table, or for another kind of
 * set-up or clearing, throws. The lock holder takes its lock while it is constructed and gives it
 * up in release() or, at the latest, in its destructor.
 */
#pragma once

#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/HlsSegmentsTable.h"
#include "archivecore/dao/TableProvider.h"
#include "core/db/qtbase/QtBaseDatabase.h"
#include "testsupport/DialectDatabase.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace qel::archive::video::tests {

using testsupport::Dialect;

// A provider with the two tables the segment storage uses, on a fresh database of one dialect.
class VideoTablesProvider : public qel::archive::dao::TableProvider
{
public:
    // Any dialect other than Sqlite gets the PostgreSQL tables. The constructor creates the table
    // objects only; their init() runs in initDataTables().
    VideoTablesProvider(Dialect dialect, gsl::not_null<qel::db::Database*> database);
    ~VideoTablesProvider() override;

    bool initDataTables() override;
    bool initMetaTables() override { return missing(); }
    bool initViews() override { return missing(); }
    void clear() override { missing(); }
    void deleteUntil(const QDateTime&) override { missing(); }

    // The provider keeps ownership: the pointer is valid only as long as the provider lives.
    gsl::not_null<qel::archive::dao::DeviceSourcesTable*> deviceSourcesTable() override { return sources.get(); }
    gsl::not_null<qel::archive::dao::HlsSegmentsTable*> hlsSegmentsTable() override { return hls.get(); }
    gsl::not_null<qel::archive::dao::BroadcastMessagesTable*> broadcastMessagesTable() override { missing(); }
    gsl::not_null<qel::archive::dao::TelemetryTable*> telemetryTable() override { missing(); }
    gsl::not_null<qel::archive::dao::SegmentsTable*> segmentsTable() override { missing(); }
    gsl::not_null<qel::archive::dao::PreviewTable*> previewTable() override { missing(); }
    gsl::not_null<qel::archive::dao::TrackIdsTable*> trackIdsTable() override { missing(); }
    gsl::not_null<qel::archive::dao::TracksTable*> tracksTable() override { missing(); }
    gsl::not_null<qel::archive::dao::AllTracksView*> allTracksView() override { missing(); }
    gsl::not_null<qel::archive::dao::PointsTable*> pointsTable() override { missing(); }
    gsl::not_null<qel::archive::dao::AlarmsTable*> alarmsTable() override { missing(); }
    gsl::not_null<qel::archive::dao::ClassificationsTable*> classificationsTable() override { missing(); }
    gsl::not_null<qel::archive::dao::TracksInserter*> tracksInserter() override { missing(); }
    gsl::not_null<qel::archive::dao::VersionTable*> versionTable() override { missing(); }
    bool initSchema() override { return missing(); }

private:
    // Throws std::logic_error. The bool result lets the bool overrides write "return missing()",
    // and [[noreturn]] lets the pointer getters end without a return value.
    [[noreturn]] static bool missing();

    std::unique_ptr<qel::archive::dao::DeviceSourcesTable> sources;
    std::unique_ptr<qel::archive::dao::HlsSegmentsTable> hls;
};

// Holds a connection's lock on a thread of its own until released, as another session would.
class LockHolder
{
public:
    explicit LockHolder(qel::db::Database& database);
    ~LockHolder();
    // May be called more than once; it blocks until the thread has ended and the connection lock
    // is gone.
    void release();

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool locked = false;
    bool released = false;
    // Must stay the last member: members are initialised in order of declaration, and the thread
    // uses the mutex, the condition variable and both flags as soon as it starts.
    std::thread thread;
};

} // namespace qel::archive::video::tests
