#include "VideoTestTables.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/video/DatabaseSegmentsStorage.h"
#include "archivehls/SplitCollector.h"
#include "core/archive/TargetMetaSignals.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/gst/GstInit.h"
#include "testsupport/LocalTimeZone.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RtspTestServer.h"
#include "testsupport/WorkingFolder.h"
#include "zef.net/StableLinkController.h"

#include <QSignalSpy>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace split_collector_rows_test {
namespace {

using appkit::logger::SeverityLevel;
using qel::archive::core::TargetMetaSignals;
using qel::archive::hls::SplitCollector;
using qel::archive::video::DatabaseSegmentsStorage;
using qel::archive::video::tests::VideoTablesProvider;
using testsupport::Dialect;
using namespace std::chrono_literals;

constexpr int waitLimit = 15000;

class SplitCollectorRowsTest : public ::testing::TestWithParam<Dialect>
{
protected:
    static void SetUpTestSuite()
    {
        int argc = 1;
        char name[] = "split_collector_rows_tests";
        char* argv[] = {name, nullptr};
        zef::gst::gstInit(argc, argv);
    }

    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        database.emplace(GetParam());
        db = database->open("DB for recorder rows", zef::net::StableLinkPolicySettings{});
        ASSERT_TRUE(db);
        if (GetParam() == Dialect::Postgres) {
            ASSERT_TRUE(db->createStatement()->execute("DROP SCHEMA IF EXISTS qel_archive CASCADE"));
            ASSERT_TRUE(qel::archive::dao::psql::PsqlArchiveSchema::init(*db));
        }
        provider = std::make_unique<VideoTablesProvider>(GetParam(), db.get());
        ASSERT_TRUE(provider->initDataTables());
    }

    void TearDown() override
    {
        provider.reset();
        db.reset();
        database.reset();
    }

    std::vector<qel::archive::hls::CameraVideoSegment> rows()
    {
        auto stored = provider->hlsSegmentsTable()->selectSegmentsToRemoveLast(1000);
        std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.rowId < b.rowId; });
        return stored;
    }

    testsupport::LocalTimeZone zone{"America/New_York"};
    testsupport::WorkingFolder folder;
    std::optional<testsupport::DialectDatabase> database;
    std::unique_ptr<qel::db::QtBaseDatabase> db;
    std::unique_ptr<VideoTablesProvider> provider;
};

TEST_P(SplitCollectorRowsTest, EveryFragmentFileGetsExactlyOneRowWithItsStartAndDuration)
{
    testsupport::LogCapture log;
    testsupport::RtspTestServer server;
    TargetMetaSignals metaSignals;
    QSignalSpy ready(&metaSignals, &TargetMetaSignals::segmentReady);
    zef::net::StableLinkPolicySettings policy;
    policy.connectingDelay = 200ms;
    policy.connectingTimeout = 4000ms;
    policy.respondingTimeout = 3000ms;
    auto storage = std::make_unique<DatabaseSegmentsStorage>("dev1", "s0", provider.get(), 1);
    const auto streamFolder = storage->basePath();
    auto collector = std::make_unique<SplitCollector>("Camera dev1/s0", zef::gst::RtspProtocols::Tcp, policy,
                                                      std::move(storage), [](long long) {}, [](long long) {},
                                                      &metaSignals);
    collector->setUrl(server.url().c_str());
    collector->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.size() >= 2; }, waitLimit));
    collector->stop();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return collector->linkController()->linkState() == zef::net::StableLinkState::Offline; }, waitLimit));
    // The storage goes with the recorder and writes what is still queued.
    collector.reset();

    const auto stored = rows();
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(streamFolder)) {
        if (entry.is_regular_file()) {
            files.insert(std::filesystem::relative(entry.path(), streamFolder).generic_string());
        }
    }
    std::set<std::string> names;
    for (const auto& row : stored) {
        names.insert(row.segment.name);
        EXPECT_EQ(row.deviceId, "dev1");
        EXPECT_EQ(row.streamId, "s0");
    }
    EXPECT_EQ(names, files);
    EXPECT_EQ(names.size(), stored.size());
    ASSERT_EQ(ready.size(), static_cast<int>(stored.size()));
    for (int i = 0; i < ready.size(); ++i) {
        const auto& row = stored[static_cast<std::size_t>(i)];
        EXPECT_EQ(ready[i][0].toString().toStdString(), (streamFolder / row.segment.name).string());
        EXPECT_EQ(ready[i][1].toDateTime(), row.segment.start);
        EXPECT_EQ(ready[i][2].toLongLong(), row.segment.duration);
        EXPECT_TRUE(log.contains(SeverityLevel::TRACE,
                                 "Start segment " + row.segment.start.toString(Qt::ISODate).toStdString()
                                     + " duration(ms) " + std::to_string(row.segment.duration) + " path "
                                     + row.segment.name))
            << row.segment.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, SplitCollectorRowsTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace
} // namespace split_collector_rows_test
