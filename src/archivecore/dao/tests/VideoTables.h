/*
 * Gives tests the recording-interval and HLS tables on top of an existing fixture. makeVideoTables
 * picks the classes for the dialect, and WithVideoTables wraps WithSource, creating the tables
 * after the base's SetUp and dropping them before its TearDown.
 */
#pragma once

#include "DaoTestSupport.h"

#include "archivecore/dao/HlsSegmentsTable.h"
#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/dao/psql/PsqlHlsSegmentsTable.h"
#include "archivecore/dao/psql/PsqlSegmentsTable.h"
#include "archivecore/dao/sqlite/SqliteHlsSegmentsTable.h"
#include "archivecore/dao/sqlite/SqliteSegmentsTable.h"

#include <memory>

namespace qel::archive::dao::tests {

// The recording-interval and HLS tables of one connection in one dialect.
struct VideoTables
{
    std::unique_ptr<SegmentsTable> segments;
    std::unique_ptr<HlsSegmentsTable> hls;
};

inline VideoTables makeVideoTables(Dialect dialect, gsl::not_null<qel::db::Database*> database)
{
    if (dialect == Dialect::Sqlite) {
        return {std::make_unique<sqlite::SqliteSegmentsTable>(database),
                std::make_unique<sqlite::SqliteHlsSegmentsTable>(database)};
    }
    return {std::make_unique<psql::PsqlSegmentsTable>(database), std::make_unique<psql::PsqlHlsSegmentsTable>(database)};
}

// ... and creates both tables after the store's others, with the source "radar-1" stored.
template <class Fixture>
class WithVideoTables : public WithSource<Fixture>
{
protected:
    void SetUp() override
    {
        WithSource<Fixture>::SetUp();
        // A failed ASSERT in the base's SetUp returns only from there, so it has to be asked for
        // before db is used.
        if (!this->db || ::testing::Test::HasFatalFailure()) {
            return;
        }
        video = makeVideoTables(this->dialect(), this->db.get());
        ASSERT_TRUE(video.segments->init());
        ASSERT_TRUE(video.hls->init());
    }
    void TearDown() override
    {
        // Both tables were built on the raw db pointer, so they go before the base tears down what
        // they use.
        video = VideoTables{};
        WithSource<Fixture>::TearDown();
    }

    VideoTables video;
};

} // namespace qel::archive::dao::tests
