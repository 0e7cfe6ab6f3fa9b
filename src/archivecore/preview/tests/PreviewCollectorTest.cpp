#include "ArchiveTestDatabase.h"
#include "PreviewTestMedia.h"

#include "archivecore/dao/TrackArchiveImpl.h"
#include "archivecore/preview/PreviewCollector.h"
#include "core/db/qtbase/FailureWatch.h"
#include "core/archive/CollectorSignals.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitUntil.h"

#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace preview_collector_test {

using appkit::logger::SeverityLevel;
using archive_test_database::ArchiveTestDatabase;
using preview_test_media::pngSize;
using preview_test_media::smallSegment;
using qel::archive::preview::PreviewCollector;
using qel::video::detector::core::FrameRect;
using qel::video::detector::core::TrackRect;
using qel::video::detector::core::TrackRects;
using testsupport::Dialect;
using testsupport::LogCapture;

// The small segment's first picture, in New York time: the collector takes the moment as an instant.
const QDateTime segmentStart(QDate(2026, 5, 4), QTime(8, 0), Qt::UTC);

class PreviewCollectorTest : public ::testing::TestWithParam<Dialect>
{
protected:
    static void SetUpTestSuite() { preview_test_media::initGstreamer(); }

    void SetUp() override
    {
        QEL_REQUIRE_DIALECT(GetParam());
        database = std::make_unique<ArchiveTestDatabase>(GetParam());
        ASSERT_TRUE(database->open());
        // The service makes the cache folder at start.
        std::filesystem::create_directories("../cache");
        archive = std::make_unique<qel::archive::dao::TrackArchiveImpl>(database->provider());
        collector = std::make_unique<PreviewCollector>(database->provider(), "dev1", nullptr);
        sourceId = database->sourceId("dev1");
    }
    void TearDown() override
    {
        collector.reset();
        archive.reset();
        database.reset();
    }

    qelcore::TrackId stored(const QString& unique)
    {
        qelcore::Track track;
        track.id = {sourceId, unique, "unit-1", "dev1"};
        for (int i = 0; i < 2; ++i) {
            qelcore::TrackPoint point;
            point.timestamp = segmentStart.addSecs(i);
            point.coord = QGeoCoordinate(55.0, 37.0, 10.0);
            track.points << point;
        }
        track.objectClass = qelcore::ObjectClass::DRONE;
        EXPECT_EQ(archive->insert(QList<qelcore::Track>{track}), std::vector<bool>{true});
        return track.id;
    }

    void rects(const QString& unique, const std::vector<FrameRect>& frames, int atMs = 400)
    {
        TrackRects sample;
        for (const auto& frame : frames) {
            sample.rects.push_back(TrackRect{frame, unique, segmentStart.addMSecs(atMs)});
        }
        sample.kind = 1;
        collector->addTargetRects(sample);
    }

    void segment()
    {
        collector->addSegment(QString::fromStdString(smallSegment()),
                              segmentStart.toTimeZone(QTimeZone("America/New_York")), 1000);
    }

    // The stored preview's size; nothing when the track has none.
    std::optional<std::pair<int, int>> previewSize(const qelcore::TrackId& id)
    {
        const auto found = archive->trackPreviews({id});
        if (found.previews.empty()) {
            return std::nullopt;
        }
        EXPECT_EQ(found.previews.size(), 1u);
        return pngSize(found.previews.front().preview);
    }

    bool temporaryGone() const { return !std::filesystem::exists("../cache/frame_dev1.png"); }

    LogCapture log;
    std::unique_ptr<ArchiveTestDatabase> database;
    std::unique_ptr<qel::archive::tracks::TrackArchive> archive;
    std::unique_ptr<PreviewCollector> collector;
    int sourceId = 0;
};

TEST_P(PreviewCollectorTest, TheLastFragmentWithAnAreaIsChosenAndStoredWhenTheTrackIsAnnounced)
{
    EXPECT_EQ(collector->generator().temporaryPath(), "../cache/frame_dev1.png");
    segment();
    rects("T1", {{0, 0, 0, 0}, {5, 5, 40, 30}, {7, 6, 0, 20}, {9, 9, 50, 20}});
    const auto id = stored("T1");
    EXPECT_FALSE(previewSize(id));
    collector->addTrack(id);
    EXPECT_EQ(previewSize(id), std::make_pair(50, 20)) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewCollector: preview rect for track T1 is empty"), 2);
    EXPECT_TRUE(log.contains(SeverityLevel::TRACE, "PreviewCollector: process preview for track T1"));
    EXPECT_TRUE(log.contains(SeverityLevel::TRACE, "PreviewCollector: preview for track T1 inserted into archive"));
    EXPECT_TRUE(temporaryGone());
}

TEST_P(PreviewCollectorTest, AWaitingTrackGetsItsPreviewWithTheSegmentAndRectanglesAloneMakeNone)
{
    const auto id = stored("T1");
    collector->addTrack(id);
    rects("T1", {{5, 5, 40, 30}});
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewCollector: process preview"), 0);
    EXPECT_FALSE(previewSize(id));
    segment();
    EXPECT_EQ(previewSize(id), std::make_pair(40, 30)) << log.dump();
    EXPECT_TRUE(temporaryGone());
}

TEST_P(PreviewCollectorTest, AnEndedTrackHandedOverAfterMoreThanFourSegmentsStillGetsItsPreview)
{
    segment();
    rects("T1", {{5, 5, 40, 30}});
    // Short segments go on being recorded while the track store holds the ended track back.
    for (int i = 1; i <= 6; ++i) {
        collector->addSegment(QString::fromStdString(smallSegment()), segmentStart.addSecs(i), 1000);
    }
    const auto id = stored("T1");
    collector->addTrack(id);
    EXPECT_EQ(previewSize(id), std::make_pair(40, 30)) << log.dump();
    EXPECT_TRUE(temporaryGone());
}

TEST_P(PreviewCollectorTest, TwoReadyTracksInOneRunGiveTwoDecodesAndTwoInsertsInTheirOrder)
{
    const auto first = stored("T1");
    const auto second = stored("T2");
    collector->addTrack(first);
    collector->addTrack(second);
    rects("T2", {{1, 1, 20, 10}});
    rects("T1", {{1, 1, 30, 10}});
    segment();
    EXPECT_EQ(previewSize(first), std::make_pair(30, 10)) << log.dump();
    EXPECT_EQ(previewSize(second), std::make_pair(20, 10));
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewGeneratorPipeline: generate preview from '" + smallSegment()), 2);
    const auto lines = log.messages(SeverityLevel::TRACE);
    const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
    EXPECT_LT(at("PreviewCollector: preview for track T1 inserted into archive"),
              at("PreviewCollector: preview for track T2 inserted into archive"));
    EXPECT_TRUE(temporaryGone());
}

TEST_P(PreviewCollectorTest, OnlyEmptyRectanglesGiveNoPreviewAndOneTry)
{
    segment();
    rects("T1", {{0, 0, 0, 0}, {3, 3, 0, 9}});
    const auto id = stored("T1");
    collector->addTrack(id);
    EXPECT_FALSE(previewSize(id));
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewCollector: preview rect for track T1 is empty"), 2);
    EXPECT_TRUE(log.contains(SeverityLevel::TRACE, "PreviewGeneratorPipeline: file '' isn't exist")) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewCollector: preview for track T1 not created"), 1);
    // The entry was dropped: a further segment makes no second try.
    segment();
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewCollector: process preview for track T1"), 1);
    EXPECT_TRUE(temporaryGone());
}

TEST_P(PreviewCollectorTest, ATrackTheArchiveCannotFindIsNotCached)
{
    segment();
    rects("T9", {{5, 5, 40, 30}});
    const qelcore::TrackId missing{sourceId, "T9", "unit-1", "dev1"};
    collector->addTrack(missing);
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewInfoCache: add track"), 0);
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewCollector: process preview"), 0);
    // It waits nowhere either: a later segment finds nothing ready, though the rectangle is still cached.
    segment();
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewCollector: process preview"), 0);
    EXPECT_EQ(database->rowCount("preview"), 0);
    const auto id = stored("T9");
    collector->addTrack(id);
    EXPECT_EQ(previewSize(id), std::make_pair(40, 30)) << log.dump();
    EXPECT_TRUE(temporaryGone());
}

TEST_P(PreviewCollectorTest, CollectAndStopOnlyReportTheTimeInUtc)
{
    QSignalSpy collecting(collector->collectorSignals().get(), &qel::archive::core::CollectorSignals::collecting);
    QSignalSpy stopped(collector->collectorSignals().get(), &qel::archive::core::CollectorSignals::stopped);
    const auto before = QDateTime::currentDateTimeUtc();
    collector->collect();
    collector->stop();
    ASSERT_EQ(collecting.size(), 1);
    ASSERT_EQ(stopped.size(), 1);
    const auto start = collecting[0][0].toDateTime();
    EXPECT_EQ(start.timeSpec(), Qt::UTC);
    EXPECT_LE(before, start);
    EXPECT_LE(start, stopped[0][0].toDateTime());
    // What was cached before a stop still serves afterwards.
    segment();
    rects("T1", {{5, 5, 40, 30}});
    collector->stop();
    collector->collect();
    const auto id = stored("T1");
    collector->addTrack(id);
    EXPECT_EQ(previewSize(id), std::make_pair(40, 30));
}

TEST_P(PreviewCollectorTest, ADeviceIdThatIsNoFileNameMakesNoPreviewsAndWritesNothingOutsideTheCache)
{
    PreviewCollector refused(database->provider(), "../x", nullptr);
    EXPECT_TRUE(log.contains(SeverityLevel::ERROR,
                             "PreviewGenerator: device id '../x' is not a valid file name; no previews are made"))
        << log.dump();
    refused.addSegment(QString::fromStdString(smallSegment()), segmentStart, 1000);
    refused.addTargetRects(TrackRects{{TrackRect{{5, 5, 40, 30}, "T1", segmentStart.addMSecs(400)}}, 1});
    const auto id = stored("T1");
    refused.addTrack(id);
    EXPECT_TRUE(log.contains(SeverityLevel::TRACE, "PreviewCollector: preview for track T1 not created"));
    EXPECT_FALSE(previewSize(id));
    EXPECT_FALSE(std::filesystem::exists("../cache/frame_../x.png"));
}

// An archive whose reads or writes fail by throwing, as a database that went away mid-statement may.
class FailingArchive : public qel::archive::dao::TrackArchiveImpl
{
public:
    FailingArchive(gsl::not_null<qel::archive::dao::TableProvider*> provider, bool failFind)
        : TrackArchiveImpl(provider)
        , failFind(failFind)
    {
    }
    qel::archive::core::TrackInfo find(const qelcore::TrackId& id) const override
    {
        if (failFind) {
            throw std::runtime_error("connection lost");
        }
        return TrackArchiveImpl::find(id);
    }
    // The collector asks whether the track is stored: answered by the read that fails.
    bool isStored(const qelcore::TrackId& id) const override { return find(id).track.has_value(); }
    void insert(const qel::archive::core::TrackPreview&) override { throw std::runtime_error("disk full"); }
    using TrackArchiveImpl::insert;

private:
    bool failFind;
};

TEST_P(PreviewCollectorTest, AnArchiveThatThrowsCostsThatTrackItsPreviewAndNothingElse)
{
    for (const bool failFind : {true, false}) {
        SCOPED_TRACE(failFind);
        log.clear();
        PreviewCollector failing(std::make_unique<FailingArchive>(database->provider(), failFind), "dev2", nullptr);
        failing.addSegment(QString::fromStdString(smallSegment()), segmentStart, 1000);
        failing.addTargetRects(TrackRects{{TrackRect{{5, 5, 40, 30}, "F1", segmentStart.addMSecs(400)}}, 1});
        failing.addTrack(stored(failFind ? "F1" : "F2"));
        const auto id = stored("F1");
        failing.addTrack(id);
        EXPECT_EQ(log.count(SeverityLevel::ERROR, failFind ? "PreviewCollector: track F1 cannot be read: "
                                                           : "PreviewCollector: preview for track F1 cannot be stored: "),
                  failFind ? 2 : 1)
            << log.dump();
        EXPECT_FALSE(previewSize(id));
        EXPECT_FALSE(std::filesystem::exists("../cache/frame_dev2.png"));
    }
}

// An archive that counts the reads of whole tracks.
class CountingArchive : public qel::archive::dao::TrackArchiveImpl
{
public:
    CountingArchive(gsl::not_null<qel::archive::dao::TableProvider*> provider, int& reads)
        : TrackArchiveImpl(provider)
        , reads(reads)
    {
    }
    qel::archive::core::TrackInfo find(const qelcore::TrackId& id) const override
    {
        ++reads;
        return TrackArchiveImpl::find(id);
    }
    using TrackArchiveImpl::find;

private:
    int& reads;
};

// An announced track is looked up, not read back with its points (a long track's parts would each read every point
// stored before them); one the archive does not hold still gets no preview.
TEST_P(PreviewCollectorTest, AnAnnouncedTrackIsLookedUpWithoutReadingItsPointsBack)
{
    int reads = 0;
    PreviewCollector counting(std::make_unique<CountingArchive>(database->provider(), reads), "dev3", nullptr);
    counting.addSegment(QString::fromStdString(smallSegment()), segmentStart, 1000);
    counting.addTargetRects(TrackRects{{TrackRect{{5, 5, 40, 30}, "C1", segmentStart.addMSecs(400)},
                                        TrackRect{{5, 5, 40, 30}, "C2", segmentStart.addMSecs(400)}},
                                       1});
    const auto id = stored("C1");
    counting.addTrack(id);
    EXPECT_EQ(previewSize(id), std::make_pair(40, 30)) << log.dump();
    qelcore::TrackId absent = id;
    absent.unique = "C2";
    counting.addTrack(absent);
    EXPECT_FALSE(previewSize(absent));
    EXPECT_EQ(reads, 0);
}

// While the database is not connected nothing is read or stored: the previews that become due are kept and made
// once it is back, in the order they became due, with one record of the outage's start and one of its end.
TEST_P(PreviewCollectorTest, PreviewsDueWhileTheDatabaseIsNotConnectedAreMadeOnceItIsBack)
{
    bool connected = true;
    collector->setConnectionCheck([&connected] { return connected; });
    const auto first = stored("T1");
    const auto second = stored("T2");
    const auto third = stored("T3");
    connected = false;
    segment();
    rects("T1", {{1, 1, 30, 10}});
    rects("T2", {{1, 1, 20, 10}});
    collector->addTrack(first);
    collector->addTrack(second);
    // Its rectangles come after the track, as a waiting track's do.
    collector->addTrack(third);
    rects("T3", {{1, 1, 10, 10}});
    segment();
    EXPECT_EQ(collector->pendingCount(), 3u) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewCollector: process preview"), 0);
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Start load track"), 0);
    EXPECT_EQ(database->rowCount("preview"), 0);

    connected = true;
    // Without a further event the retry makes them, within its interval.
    ASSERT_TRUE(testsupport::waitUntil([&] { return collector->pendingCount() == 0; },
                                       2 * PreviewCollector::pendingRetryInterval))
        << log.dump();
    EXPECT_EQ(previewSize(first), std::make_pair(30, 10)) << log.dump();
    EXPECT_EQ(previewSize(second), std::make_pair(20, 10));
    EXPECT_EQ(previewSize(third), std::make_pair(10, 10));
    const auto lines = log.messages(SeverityLevel::TRACE);
    const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
    EXPECT_LT(at("PreviewCollector: preview for track T1 inserted into archive"),
              at("PreviewCollector: preview for track T2 inserted into archive"));
    std::vector<std::string> told;
    for (const auto& message : log.messages(SeverityLevel::INFO)) {
        if (message.rfind("PreviewCollector: ", 0) == 0) {
            told.push_back(message);
        }
    }
    EXPECT_EQ(told,
              (std::vector<std::string>{"PreviewCollector: the database is not connected; previews due meanwhile are "
                                        "made once it is back",
                                        "PreviewCollector: 3 previews due while the database was not connected are "
                                        "made"}))
        << log.dump();
    EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
    EXPECT_TRUE(temporaryGone());
}

// A collector that ends while the database is still away counts what it kept as missed, in one WARNING.
TEST_P(PreviewCollectorTest, PreviewsKeptWhenTheCollectorEndsAreCountedAsMissedOnce)
{
    collector->setConnectionCheck([] { return false; });
    segment();
    rects("T1", {{1, 1, 30, 10}});
    rects("T2", {{1, 1, 20, 10}});
    collector->addTrack(stored("T1"));
    collector->addTrack(stored("T2"));
    ASSERT_EQ(collector->pendingCount(), 2u) << log.dump();
    collector.reset();
    EXPECT_EQ(log.messages(SeverityLevel::WARNING),
              std::vector<std::string>{"PreviewCollector: 2 previews due while the database was not connected are missed"})
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::INFO, "PreviewCollector: 0 previews due while the database was not connected"), 1);
    EXPECT_EQ(database->rowCount("preview"), 0);
}

// An archive whose read fails as its connection is lost, as the database layer reports it: an empty answer, a
// failure on the thread, and the connection no longer open.
class LosingArchive : public qel::archive::dao::TrackArchiveImpl
{
public:
    LosingArchive(gsl::not_null<qel::archive::dao::TableProvider*> provider, bool& connected)
        : TrackArchiveImpl(provider)
        , connected(connected)
    {
    }
    qel::archive::core::TrackInfo find(const qelcore::TrackId& id) const override
    {
        if (!lost) {
            return TrackArchiveImpl::find(id);
        }
        connected = false;
        qel::db::FailureWatch::report();
        return {};
    }
    bool isStored(const qelcore::TrackId& id) const override { return find(id).track.has_value(); }
    bool lost = true;

private:
    bool& connected;
};

// A read-back that fails because the database went away meanwhile keeps the track by its identity: its preview is
// made once the database is back, not lost.
TEST_P(PreviewCollectorTest, ATrackWhoseReadBackFailsWithTheConnectionGetsItsPreviewLater)
{
    bool connected = true;
    auto losing = std::make_unique<LosingArchive>(database->provider(), connected);
    PreviewCollector failing(std::move(losing), "dev2", nullptr);
    failing.setConnectionCheck([&connected] { return connected; });
    failing.addSegment(QString::fromStdString(smallSegment()), segmentStart, 1000);
    failing.addTargetRects(TrackRects{{TrackRect{{5, 5, 40, 30}, "L1", segmentStart.addMSecs(400)}}, 1});
    const auto id = stored("L1");
    failing.addTrack(id);
    EXPECT_EQ(failing.pendingCount(), 1u) << log.dump();
    EXPECT_FALSE(previewSize(id));

    connected = true;
    failing.addSegment(QString::fromStdString(smallSegment()), segmentStart.addSecs(5), 1000);
    EXPECT_EQ(failing.pendingCount(), 0u);
    EXPECT_EQ(previewSize(id), std::make_pair(40, 30)) << log.dump();
    EXPECT_TRUE(log.messages(SeverityLevel::ERROR).empty()) << log.dump();
}

// Without a failure a track the archive cannot find is still not cached: only a lost connection keeps one.
TEST_P(PreviewCollectorTest, ATrackNotFoundWhileConnectedIsNotKept)
{
    bool connected = true;
    auto losing = std::make_unique<LosingArchive>(database->provider(), connected);
    losing->lost = false;
    PreviewCollector collecting(std::move(losing), "dev2", nullptr);
    collecting.setConnectionCheck([&connected] { return connected; });
    collecting.addSegment(QString::fromStdString(smallSegment()), segmentStart, 1000);
    collecting.addTargetRects(TrackRects{{TrackRect{{5, 5, 40, 30}, "L9", segmentStart.addMSecs(400)}}, 1});
    collecting.addTrack(qelcore::TrackId{sourceId, "L9", "unit-1", "dev1"});
    EXPECT_EQ(collecting.pendingCount(), 0u);
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewCollector: process preview"), 0) << log.dump();
}

// A full disk while the database is connected: each preview whose write fails is kept as it was made and written
// again every retry interval, in the order they became due; the failing writes cost one ERROR with the reason (then
// one a minute), none per preview or per try, and one INFO once they are written.
TEST_P(PreviewCollectorTest, PreviewsWhoseWritesFailOnAFullDiskAreKeptAndWrittenOnceThereIsRoom)
{
    const auto first = stored("T1");
    const auto second = stored("T2");
    segment();
    rects("T1", {{1, 1, 30, 10}});
    rects("T2", {{1, 1, 20, 10}});
    // Room for the small pictures' temporary file, none for a page of the database's journal: a write fails
    // before the database file is touched, and reads go on.
    ASSERT_TRUE(database->fillDisk(2048));
    collector->addTrack(first);
    collector->addTrack(second);
    const std::size_t kept = collector->pendingCount();
    const int made = log.count(SeverityLevel::TRACE, "PreviewCollector: process preview for track ");
    // Two more tries of the first kept one, each a second apart.
    const bool retried = testsupport::waitUntil(
        [&] { return log.count(SeverityLevel::TRACE, "PreviewCollector: process preview for track T1") >= 3; },
        4 * PreviewCollector::pendingRetryInterval);
    // Taken before there is room again: while no file may grow, a failure printed to a redirected console is lost.
    const auto errorsWhileFull = log.messages(SeverityLevel::ERROR);
    const auto warningsWhileFull = log.messages(SeverityLevel::WARNING);
    const auto infosWhileFull = log.messages(SeverityLevel::INFO);
    const long long rowsWhileFull = database->rowCount("preview");
    const std::string dumpWhileFull = log.dump();
    ASSERT_TRUE(database->freeDisk());

    EXPECT_EQ(kept, 2u) << dumpWhileFull;
    EXPECT_EQ(made, 2) << dumpWhileFull;
    ASSERT_TRUE(retried) << dumpWhileFull;
    EXPECT_EQ(rowsWhileFull, 0);
    ASSERT_EQ(errorsWhileFull.size(), 1u) << dumpWhileFull;
    EXPECT_EQ(errorsWhileFull.front().rfind("PreviewCollector: writes of source dev1 fail, 1 previews kept and tried "
                                            "again at each write: ",
                                            0),
              0u)
        << errorsWhileFull.front();
    EXPECT_NE(errorsWhileFull.front().find(GetParam() == Dialect::Sqlite ? "disk I/O error" : "No space left on device"),
              std::string::npos)
        << errorsWhileFull.front();
    EXPECT_TRUE(warningsWhileFull.empty()) << dumpWhileFull;
    // Not an outage of the connection.
    for (const auto& message : infosWhileFull) {
        EXPECT_EQ(message.find("PreviewCollector: "), std::string::npos) << message;
    }

    ASSERT_TRUE(testsupport::waitUntil([&] { return collector->pendingCount() == 0; },
                                       2 * PreviewCollector::pendingRetryInterval))
        << log.dump();
    EXPECT_EQ(previewSize(first), std::make_pair(30, 10)) << log.dump();
    EXPECT_EQ(previewSize(second), std::make_pair(20, 10));
    const auto lines = log.messages(SeverityLevel::TRACE);
    const auto at = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
    EXPECT_LT(at("PreviewCollector: preview for track T1 inserted into archive"),
              at("PreviewCollector: preview for track T2 inserted into archive"));
    EXPECT_EQ(log.count(SeverityLevel::INFO, "PreviewCollector: writes of source dev1 succeed again after "), 1)
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::INFO, " failed writes, 2 previews written"), 1) << log.dump();
    EXPECT_EQ(log.messages(SeverityLevel::ERROR).size(), 1u) << log.dump();
    EXPECT_TRUE(log.messages(SeverityLevel::WARNING).empty()) << log.dump();
    EXPECT_TRUE(temporaryGone());
}

INSTANTIATE_TEST_SUITE_P(Dialects, PreviewCollectorTest, testsupport::bothDialects(), testsupport::dialectName);

} // namespace preview_collector_test
