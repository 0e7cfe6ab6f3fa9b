/*
 * Records from local RTSP test servers into a database and checks what a camera's recording
 * reports, logs and stores. The typical test builds a collector for the device dev1, listens with
 * signal spies, calls collect, waits on the event loop for the reports, calls stop and then
 * compares spies, log records and rows. Two tests drive a CameraStreamCollector directly: one
 * calls its handlers with chosen seconds, the other records twice through it. The fixture opens
 * the database anew for each test, and the suite is run per dialect.
 */
#include "VideoTestTables.h"

#include "archivecore/dao/psql/PsqlArchiveSchema.h"
#include "archivecore/video/CameraCollector.h"
#include "archivecore/video/CameraStreamCollector.h"
#include "archivecore/video/Stream.h"
#include "core/archive/OutageReport.h"
#include "core/archive/TargetMetaSignals.h"
#include "core/db/qtbase/SqlStatement.h"
#include "core/gst/GstInit.h"
#include "testsupport/LogCapture.h"
#include "testsupport/RtspTestServer.h"
#include "testsupport/SpyHere.h"
#include "testsupport/WorkingFolder.h"
#include "zef.net/StableLinkController.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace camera_collector_test {
namespace {

using appkit::logger::SeverityLevel;
using qel::archive::core::CollectorSignals;
using qel::archive::core::SourceCameraStreamSettings;
using qel::archive::core::TargetMetaSignals;
using qel::archive::video::CameraCollector;
using qel::archive::video::CameraStreamCollector;
using qel::archive::video::tests::VideoTablesProvider;
using testsupport::Dialect;
using testsupport::RtspTestServer;
using namespace std::chrono_literals;

// In milliseconds. QTest::qWaitFor runs the event loop and returns as soon as its condition holds,
// so a generous limit costs time only in a failing test.
constexpr int waitLimit = 15000;

SourceCameraStreamSettings streamOn(const QString& id, const RtspTestServer& server, const QString& login = {},
                                    const QString& password = {})
{
    SourceCameraStreamSettings settings;
    settings.stream.id = id;
    settings.rtsp.host = "127.0.0.1";
    settings.rtsp.port = server.port();
    settings.rtsp.path = "stream";
    settings.rtsp.login = login;
    settings.rtsp.password = password;
    settings.rtsp.protocols = zef::gst::RtspProtocols::Tcp;
    return settings;
}

// Short times, so that a lost camera is noticed and tried again within waitLimit. Just the
// responding time-out varies: a test that must not have a slow but living stream restarted passes
// a longer one.
zef::net::StableLinkPolicySettings recordingPolicy(std::chrono::milliseconds respondingTimeout = 3000ms)
{
    zef::net::StableLinkPolicySettings policy;
    policy.connectingDelay = 200ms;
    policy.connectingTimeout = 4000ms;
    policy.respondingTimeout = respondingTimeout;
    return policy;
}

// Finished segments of one stream as the recorders announced them.
int segmentsOf(const QSignalSpy& ready, const std::string& streamId, int from = 0)
{
    // The first signal argument is read as the file's path. The slashes around the id keep s1 from
    // matching s10, and a from of 3 skips the first three announcements, which is how a test
    // counts just the files that came after some event.
    int count = 0;
    for (int i = from; i < ready.size(); ++i) {
        if (ready[i][0].toString().toStdString().find("/dev1/" + streamId + "/") != std::string::npos) {
            ++count;
        }
    }
    return count;
}

// Gives each test its own database connection, tables and provider, and takes them down in reverse
// because the provider is given a raw pointer to the connection. GoogleTest calls TearDown also
// when SetUp failed or skipped, which works here since resetting an empty pointer does nothing.
class CameraCollectorTest : public ::testing::TestWithParam<Dialect>
{
protected:
    static void SetUpTestSuite()
    {
        int argc = 1;
        char name[] = "camera_collector_tests";
        char* argv[] = {name, nullptr};
        zef::gst::gstInit(argc, argv);
    }

    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        database.emplace(GetParam());
        db = database->open("DB for camera recording", zef::net::StableLinkPolicySettings{});
        ASSERT_TRUE(db);
        if (GetParam() == Dialect::Postgres) {
            // The PostgreSQL schema outlives a test, so rows left by an earlier one would be
            // counted by rowsOf. IF EXISTS lets the first run pass, when there is no schema yet.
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

    std::unique_ptr<CameraCollector> build(const std::vector<SourceCameraStreamSettings>& streams,
                                           std::chrono::milliseconds respondingTimeout = 3000ms)
    {
        // The collector is given the fixture's provider as a raw pointer, so it must be gone
        // before TearDown; as a local of the test body it is.
        return std::make_unique<CameraCollector>(provider.get(), "dev1", streams, recordingPolicy(respondingTimeout),
                                                 qel::archive::server::VideoCollector{1});
    }

    // Stored rows per stream of dev1.
    int rowsOf(const QString& streamId)
    {
        const auto stored = provider->hlsSegmentsTable()->selectSegmentsToRemoveLast(1000);
        return static_cast<int>(std::count_if(stored.begin(), stored.end(), [&](const auto& row) {
            return row.deviceId == "dev1" && row.streamId == streamId;
        }));
    }

    // Declared first and so destroyed last, after the database, the connection and the provider.
    testsupport::WorkingFolder folder;
    std::optional<testsupport::DialectDatabase> database;
    std::unique_ptr<qel::db::QtBaseDatabase> db;
    std::unique_ptr<VideoTablesProvider> provider;
};

// The camera counts as collecting from its first recording stream until its last one ends, so a
// stall of s1 while s0 records must show in neither spy. One start and one stop are expected over
// the whole run.
TEST_P(CameraCollectorTest, TwoStreamsReportOneCollectingPeriodAlsoWhenOneStallsAndRecovers)
{
    testsupport::LogCapture log;
    RtspTestServer first;
    RtspTestServer second;
    // Cut to whole seconds because the recorders report whole seconds: begun at 10:00:00.700, a
    // start in that same second is reported as 10:00:00 and would otherwise seem to lie before
    // begin.
    const auto begin = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    // A gone camera fails its stream at once; the long time-out keeps a loaded machine from restarting the other.
    auto camera = build({streamOn("s0", first), streamOn("s1", second)}, 8000ms);
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Init stream dev1[s0]"));
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Init stream dev1[s1]"));
    QSignalSpy collecting(camera->collectorSignals().get(), &CollectorSignals::collecting);
    QSignalSpy stopped(camera->collectorSignals().get(), &CollectorSignals::stopped);
    testsupport::SpyHere<TargetMetaSignals> ready(
        camera->targetMetaSignalsPin().get(), &TargetMetaSignals::segmentReady);

    camera->collect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return collecting.size() >= 1; }, waitLimit)) << log.dump();
    ASSERT_TRUE(QTest::qWaitFor([&] { return segmentsOf(ready, "s0") >= 1 && segmentsOf(ready, "s1") >= 1; },
                                waitLimit));

    // The second camera goes away and comes back; the source records all along.
    second.interrupt();
    // Resuming before the collector has noticed the loss would let the test pass without any
    // reconnect.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.count(SeverityLevel::INFO, "[CameraStreamCollector_dev1_s1]: Trying to reconnect") >= 1; },
        waitLimit))
        << log.dump();
    ready.settle();
    // Marks where the announcements stood while the camera was away, so that the wait below needs
    // a new s1 file.
    const int beforeResume = ready.size();
    second.resume();
    ASSERT_TRUE(QTest::qWaitFor([&] { return segmentsOf(ready, "s1", beforeResume) >= 1; }, waitLimit));
    EXPECT_EQ(collecting.size(), 1);
    EXPECT_EQ(stopped.size(), 0);

    camera->stop();
    // stop() may report at once, before any wait begins.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.size() >= 1; }, waitLimit));
    // The recorders repeat their end when playing stops; the source ends once.
    EXPECT_FALSE(stopped.wait(2000));
    ASSERT_EQ(collecting.size(), 1);
    ASSERT_EQ(stopped.size(), 1);
    const auto start = collecting[0][0].toDateTime();
    const auto end = stopped[0][0].toDateTime();
    EXPECT_EQ(start.timeSpec(), Qt::UTC);
    EXPECT_EQ(end.timeSpec(), Qt::UTC);
    EXPECT_LE(begin, start);
    EXPECT_LE(start, end);
    EXPECT_LE(end, QDateTime::currentDateTimeUtc());

    // Rows are written on the storage's own thread, so they are counted after the collector is
    // gone and the queue has been worked off.
    camera.reset();
    EXPECT_GE(rowsOf("s0"), 1);
    // One file from before the interruption and one from after it.
    EXPECT_GE(rowsOf("s1"), 2);
}

// An operator who reads only warnings learns of a camera that gives no video for the bound (a minute, shortened
// here), once, and of its return; the recorder's own tries stay below WARNING.
TEST_P(CameraCollectorTest, AStreamWithoutVideoForTheBoundWarnsOnceAndTellsItsReturn)
{
    testsupport::LogCapture log;
    qel::archive::core::OutageReport::setReportAfter(1500ms);
    // The bound is a static setting shared by the whole process; the guard puts a minute back even
    // when a failed ASSERT leaves the test early.
    const auto restore = qScopeGuard([] { qel::archive::core::OutageReport::setReportAfter(60s); });
    RtspTestServer camera;
    camera.interrupt();
    auto recording = build({streamOn("s0", camera)});
    QSignalSpy collecting(recording->collectorSignals().get(), &CollectorSignals::collecting);
    const std::string subject = "Stream dev1[s0] (rtsp://127.0.0.1:" + std::to_string(camera.port()) + "/stream)";

    recording->collect();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.count(SeverityLevel::WARNING, subject + " unreachable for 1.5 s") == 1; }, waitLimit))
        << log.dump();
    EXPECT_EQ(collecting.size(), 0);
    camera.resume();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.count(SeverityLevel::INFO, subject + " reachable again after ") == 1; }, waitLimit))
        << log.dump();
    // The return is logged on the recorder's thread before its start report is handed on, queued, to this one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return collecting.size() >= 1; }, waitLimit)) << log.dump();
    EXPECT_EQ(collecting.size(), 1);
    EXPECT_EQ(log.count(SeverityLevel::WARNING, " unreachable for "), 1) << log.dump();

    // A stop on purpose is no outage: nothing more, however long it lasts.
    recording->stop();
    // Lets reports that are already queued arrive before the log is cleared, so that just what
    // comes after the stop is judged.
    QTest::qWait(0);
    log.clear();
    // 2500 ms is longer than the 1500 ms bound, so a stop mistaken for an outage would have time
    // to warn.
    EXPECT_FALSE(QTest::qWaitFor([&] { return log.count(SeverityLevel::WARNING, subject) > 0; }, 2500))
        << log.dump();
}

// The id .. is refused as a folder name by FileNames, so that stream gets no storage. The refusal
// must cost one error record and nothing else: the camera still reports its period through s0.
TEST_P(CameraCollectorTest, StreamThatCannotBeStoredIsLeftOutWhileItsSiblingRecords)
{
    testsupport::LogCapture log;
    RtspTestServer server;
    auto camera = build({streamOn("..", server), streamOn("s0", server)});
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Stream dev1[..] is not recorded: "), 1) << log.dump();
    QSignalSpy collecting(camera->collectorSignals().get(), &CollectorSignals::collecting);
    QSignalSpy stopped(camera->collectorSignals().get(), &CollectorSignals::stopped);
    testsupport::SpyHere<TargetMetaSignals> ready(
        camera->targetMetaSignalsPin().get(), &TargetMetaSignals::segmentReady);

    camera->collect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return collecting.size() >= 1; }, waitLimit)) << log.dump();
    ASSERT_TRUE(QTest::qWaitFor([&] { return segmentsOf(ready, "s0") >= 1; }, waitLimit));
    camera->stop();
    // stop() may report at once, before any wait begins.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.size() >= 1; }, waitLimit));
    camera.reset();
    ready.settle();
    EXPECT_GE(rowsOf("s0"), 1);
    EXPECT_EQ(rowsOf(".."), 0);
    EXPECT_EQ(ready.size(), segmentsOf(ready, "s0"));
    EXPECT_FALSE(std::filesystem::exists("../cache/dev1"));
}

// A stored record's ids are the device's texts: they reach the log escaped, on one line.
TEST_P(CameraCollectorTest, IdsOfSeveralLinesReachTheLogEscaped)
{
    testsupport::LogCapture log;
    RtspTestServer server;
    // The slash makes the id invalid, which brings it into the error text too; the line break, if
    // written as it is, would start a line that looks like a record of its own.
    auto camera = build({streamOn(QStringLiteral("../s\n[FATAL] forged"), server)});
    EXPECT_TRUE(log.contains(SeverityLevel::INFO, "Init stream dev1[../s\\x0a[FATAL] forged]")) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::ERROR, "Stream dev1[../s\\x0a[FATAL] forged] is not recorded: "), 1)
        << log.dump();
    for (const auto& record : log.records()) {
        EXPECT_EQ(record.message.find('\n'), std::string::npos) << record.message;
    }
}

// As the collectors manager runs it: moved to a collectors thread, every stream collector, recorder and link
// controller runs there, and a stop followed at once by the thread's end is reported before the end.
TEST_P(CameraCollectorTest, OnAThreadOfItsOwnTheWholeRecordingRunsThereAndAStopRightBeforeTheEndIsReported)
{
    testsupport::LogCapture log;
    RtspTestServer first;
    RtspTestServer second;
    auto camera = build({streamOn("s0", first), streamOn("s1", second)});
    QThread worker;
    worker.setObjectName(QStringLiteral("DB_Collectors_dev1"));
    // Moving a QObject takes its children along, so the parts of the recording must be its
    // children, which the checks below confirm.
    camera->moveToThread(&worker);
    worker.start();
    // A QThread destroyed while running aborts the process. This guard is declared after the
    // thread and so goes first, ending it also when an ASSERT returns early; the camera, declared
    // before both, is destroyed last.
    const std::unique_ptr<QThread, void (*)(QThread*)> ending(&worker, [](QThread* thread) {
        thread->quit();
        thread->wait();
    });
    EXPECT_EQ(camera->findChildren<CameraStreamCollector*>().size(), 2);
    EXPECT_EQ(camera->findChildren<zef::net::StableLinkController*>().size(), 2);
    for (const QObject* object : camera->findChildren<QObject*>()) {
        EXPECT_EQ(object->thread(), &worker) << object->metaObject()->className();
    }
    QSignalSpy collecting(camera->collectorSignals().get(), &CollectorSignals::collecting);
    QSignalSpy stopped(camera->collectorSignals().get(), &CollectorSignals::stopped);
    CameraCollector* raw = camera.get();
    QMetaObject::invokeMethod(raw, [raw] { raw->collect(); }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return collecting.size() >= 1; }, waitLimit)) << log.dump();

    QMetaObject::invokeMethod(raw, [raw] { raw->stop(); }, Qt::QueuedConnection);
    // Events posted to one object run in order, so quit comes right behind stop, with no pause
    // between them for a late report.
    QMetaObject::invokeMethod(raw, [&worker] { worker.quit(); }, Qt::QueuedConnection);
    // QSignalSpy records on the emitting thread, so after this wait both spies are complete
    // without running this thread's event loop.
    ASSERT_TRUE(worker.wait(waitLimit));
    // Every period is ended before the thread is (a second stream that only began while the first was
    // stopping makes a second period, which has its end too).
    ASSERT_GE(collecting.size(), 1);
    ASSERT_EQ(stopped.size(), collecting.size()) << log.dump();
    for (int i = 0; i < collecting.size(); ++i) {
        EXPECT_LE(collecting[i][0].toDateTime(), stopped[i][0].toDateTime());
        EXPECT_LE(stopped[i][0].toDateTime(), QDateTime::currentDateTimeUtc());
    }
}

// With no stream there is no first start and no last end to report. Both orders are tried, a stop
// directly after collect and one after the event loop has run, so a queued report would show as
// well.
TEST_P(CameraCollectorTest, SourceWithoutStreamsReportsNothing)
{
    auto camera = build({});
    QSignalSpy collecting(camera->collectorSignals().get(), &CollectorSignals::collecting);
    QSignalSpy stopped(camera->collectorSignals().get(), &CollectorSignals::stopped);
    QSignalSpy rects(camera->targetMetaSignalsPin().get(), &TargetMetaSignals::rectsReceived);
    testsupport::SpyHere<TargetMetaSignals> ready(
        camera->targetMetaSignalsPin().get(), &TargetMetaSignals::segmentReady);
    camera->collect();
    camera->stop();
    camera->collect();
    QCoreApplication::processEvents();
    camera->stop();
    QCoreApplication::processEvents();
    EXPECT_EQ(collecting.size() + stopped.size() + rects.size() + ready.size(), 0);
}

// Login and password hold characters that are reserved in URLs, so pasting them into an address
// would alter it or show up percent-encoded. The wait for collecting shows that recording starts
// with them.
TEST_P(CameraCollectorTest, CameraLoginGoesToTheRecorderAndNeverIntoTheLog)
{
    testsupport::LogCapture log;
    RtspTestServer::Options options;
    options.login = "op@rator";
    options.password = "s3cr:t@/x";
    RtspTestServer server(options);
    auto camera = build({streamOn("s0", server, "op@rator", "s3cr:t@/x")});
    QSignalSpy collecting(camera->collectorSignals().get(), &CollectorSignals::collecting);
    QSignalSpy stopped(camera->collectorSignals().get(), &CollectorSignals::stopped);
    camera->collect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return collecting.size() >= 1; }, waitLimit)) << log.dump();
    camera->stop();
    // stop() may report at once, before any wait begins.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.size() >= 1; }, waitLimit));
    camera.reset();
    const auto dump = log.dump();
    EXPECT_EQ(dump.find("s3cr"), std::string::npos) << dump;
    EXPECT_EQ(dump.find(QUrl::toPercentEncoding("s3cr:t@/x").toStdString()), std::string::npos) << dump;
}

// Calls the two handlers directly, so the times are exact and no camera is contacted; port 1 is
// just a filler, as collect is not called.
TEST_P(CameraCollectorTest, StreamCollectorReportsEachPeriodOnceWithTheRecordersSecondsInUtc)
{
    TargetMetaSignals meta;
    qelcore::RtspEntrySettings rtsp;
    rtsp.host = "127.0.0.1";
    rtsp.port = 1;
    rtsp.path = "stream";
    CameraStreamCollector collector(provider.get(), "dev1",
                                    std::make_unique<qel::archive::video::Stream>("s0", rtsp), rtsp,
                                    recordingPolicy(), qel::archive::server::VideoCollector{1}, &meta);
    QSignalSpy collecting(collector.collectorSignals().get(), &CollectorSignals::collecting);
    QSignalSpy stopped(collector.collectorSignals().get(), &CollectorSignals::stopped);
    const QDateTime t0(QDate(2024, 5, 1), QTime(10, 0, 0), Qt::UTC);
    const long long second = t0.toSecsSinceEpoch();

    collector.hlsCollectorStopedHandler(second);
    EXPECT_EQ(stopped.size(), 0) << "nothing was reported collecting";
    collector.hlsCollectorStartedHandler(second);
    collector.hlsCollectorStartedHandler(second + 1);
    ASSERT_EQ(collecting.size(), 1);
    EXPECT_EQ(collecting[0][0].toDateTime(), t0);
    EXPECT_EQ(collecting[0][0].toDateTime().timeSpec(), Qt::UTC);
    EXPECT_EQ(collecting[0][0].toDateTime().toString(Qt::ISODate), "2024-05-01T10:00:00Z");

    // A negative second is no end: the period stays open and is closed by the next call, at
    // 10:00:05.
    collector.hlsCollectorStopedHandler(-1);
    EXPECT_EQ(stopped.size(), 0);
    // From stop() and again when playing stops.
    collector.hlsCollectorStopedHandler(second + 5);
    collector.hlsCollectorStopedHandler(second + 5);
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_EQ(stopped[0][0].toDateTime(), t0.addSecs(5));
    EXPECT_EQ(stopped[0][0].toDateTime().timeSpec(), Qt::UTC);

    collector.hlsCollectorStartedHandler(second + 7);
    collector.hlsCollectorStopedHandler(second + 9);
    ASSERT_EQ(collecting.size(), 2);
    ASSERT_EQ(stopped.size(), 2);
    EXPECT_EQ(collecting[1][0].toDateTime(), t0.addSecs(7));
    EXPECT_EQ(stopped[1][0].toDateTime(), t0.addSecs(9));
}

TEST_P(CameraCollectorTest, StreamCollectorKeepsItsAddressAndRecordsAgainAfterStop)
{
    RtspTestServer recorded;
    RtspTestServer other;
    TargetMetaSignals meta;
    const auto entry = streamOn("s0", recorded);
    auto stream = std::make_unique<qel::archive::video::Stream>("s0", entry.rtsp);
    auto* params = stream.get();
    CameraStreamCollector collector(provider.get(), "dev1", std::move(stream), entry.rtsp, recordingPolicy(),
                                    qel::archive::server::VideoCollector{1}, &meta);
    // Reported, but what is recorded was fixed when the collector was built.
    params->setFullSizeUrl(QString::fromStdString(other.url()));
    EXPECT_EQ(params->fullSizeUrl().toStdString(), other.url());
    QSignalSpy collecting(collector.collectorSignals().get(), &CollectorSignals::collecting);
    QSignalSpy stopped(collector.collectorSignals().get(), &CollectorSignals::stopped);

    collector.collect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return collecting.size() >= 1; }, waitLimit));
    collector.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.size() >= 1; }, waitLimit));
    // Remembered because the count goes on rising: the second period must add a connection to the
    // same server.
    const int firstConnections = recorded.connections();
    EXPECT_GE(firstConnections, 1);

    collector.collect();
    ASSERT_TRUE(QTest::qWaitFor([&] { return collecting.size() >= 2; }, waitLimit));
    collector.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stopped.size() >= 2; }, waitLimit));
    EXPECT_GT(recorded.connections(), firstConnections);
    // A collector that took up the changed address would have connected here.
    EXPECT_EQ(other.connections(), 0);
    EXPECT_LE(collecting[1][0].toDateTime(), stopped[1][0].toDateTime());
}

// Runs each test above once per dialect; the last argument names the runs.
INSTANTIATE_TEST_SUITE_P(Dialects, CameraCollectorTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace
} // namespace camera_collector_test
