/*
 * Checks the archive core interfaces through small uses: a stream gives back its id and name,
 * signal holders deliver their arguments to another thread, and a storage manager subclass
 * receives whole segment records. In the threaded test the spies record each emission at once,
 * while the receiver's slots run later in its own event loop and report back through a helper
 * object. The storage test calls through the base class, so it also fixes the signatures that an
 * implementation has to override.
 */
#include "core/archive/BufferStorageManagerSignals.h"
#include "core/archive/HlsSegmentsStorageManager.h"
#include "core/archive/SegmentsCollector.h"
#include "core/archive/SourceManager.h"
#include "core/archive/TargetMetaSignals.h"
#include "core/archive/VideoSignals.h"

#include "archivehls/CameraVideoSegment.h"

#include <QSignalSpy>
#include <QThread>

#include <memory>

#include <gtest/gtest.h>

using namespace qel::archive::core;

namespace {

TEST(SourceStreamImpl, KeepsItsIdAndName)
{
    const SourceStreamImpl stream(QStringLiteral("stream-1"), "Вход");
    EXPECT_EQ(stream.id(), QStringLiteral("stream-1"));
    EXPECT_EQ(stream.name(), "Вход");
    // Taking the address compiles only because id() returns a reference, and equal addresses show
    // that both calls name the same object.
    EXPECT_EQ(&stream.id(), &stream.id());
}

// The holders' signals travel queued to another thread with their arguments.
TEST(SignalHolders, ArgumentsTravelQueued)
{
    QThread receiverThread;
    QObject receiver;
    receiver.moveToThread(&receiverThread);
    receiverThread.start();

    SourceManagerSignals managerSignals;
    TargetMetaSignals metaSignals;
    QSignalSpy removedSpy(&managerSignals, &SourceManagerSignals::sourceRemoved);
    QSignalSpy addedSpy(&managerSignals, &SourceManagerSignals::sourceAdded);
    QSignalSpy rectsSpy(&metaSignals, &TargetMetaSignals::rectsReceived);
    ASSERT_TRUE(removedSpy.isValid() && addedSpy.isValid() && rectsSpy.isValid());

    QString removedOnReceiver;
    int rectsOnReceiver = 0;
    QObject echo;
    // The helper object stays in the test thread. Its name starts empty, so setting it to "done"
    // is a real change and emits the signal.
    QSignalSpy done(&echo, &QObject::objectNameChanged);
    QObject::connect(&managerSignals, &SourceManagerSignals::sourceRemoved, &receiver,
                     [&](const Source::ID& id) { removedOnReceiver = id; }, Qt::QueuedConnection);
    QObject::connect(&metaSignals, &TargetMetaSignals::rectsReceived, &receiver,
                     [&](const qel::video::detector::core::TrackRects& rects) {
                         rectsOnReceiver = static_cast<int>(rects.rects.size());
                         // Hops back to the thread of echo, so the name changes in the thread
                         // where the wait below runs its event loop.
                         QMetaObject::invokeMethod(&echo, [&echo] { echo.setObjectName("done"); }, Qt::QueuedConnection);
                     },
                     Qt::QueuedConnection);

    // Ends the receiver's thread before what its slots touch goes, also when an assertion leaves early.
    const std::unique_ptr<QThread, void (*)(QThread*)> ending(&receiverThread, [](QThread* t) {
        // quit() only asks the event loop to return, so wait() has to follow. This guard is
        // declared after the captured variables and is therefore destroyed before them.
        t->quit();
        t->wait();
    });

    // Both queued slots have the same receiver, so they run in the order of the emits: the id is
    // already stored when the rects slot reports back.
    emit managerSignals.sourceRemoved(QStringLiteral("src-7"));
    emit managerSignals.sourceAdded(nullptr);
    qel::video::detector::core::TrackRects rects;
    rects.rects.resize(2);
    rects.kind = 1;
    emit metaSignals.rectsReceived(rects);

    ASSERT_TRUE(done.wait(5000));
    EXPECT_EQ(removedOnReceiver, QStringLiteral("src-7"));
    EXPECT_EQ(rectsOnReceiver, 2);
    ASSERT_EQ(removedSpy.count(), 1);
    EXPECT_EQ(removedSpy.at(0).at(0).toString(), QStringLiteral("src-7"));
    EXPECT_EQ(addedSpy.count(), 1);
    ASSERT_EQ(rectsSpy.count(), 1);
    EXPECT_EQ(rectsSpy.at(0).at(0).value<qel::video::detector::core::TrackRects>().kind, 1);
}

// A retention implementation sees the complete segment record.
class FakeStorageManager : public HlsSegmentsStorageManager
{
public:
    Removal removeAllSegments(const std::vector<qel::archive::hls::CameraVideoSegment>& segments) override
    {
        Removal removal;
        for (const auto& s : segments) {
            // Ends are kept per device, so a later segment of the same device overwrites the
            // earlier one and the last in the input counts.
            removal.endTimes[s.deviceId] = s.segment.start.addMSecs(s.segment.duration);
            removal.goneRowIds.push_back(s.rowId);
        }
        return removal;
    }
    std::optional<std::uint64_t> freeSpace() const override { return std::nullopt; }
    std::optional<std::uint64_t> fileSystemSize() const override { return std::nullopt; }
    std::uint64_t calcMaxSegmentSize(const std::vector<qel::archive::hls::CameraVideoSegment>&) const override { return 0; }
    std::uint64_t segmentsSize(const std::vector<qel::archive::hls::CameraVideoSegment>&) const override { return 0; }
    // Ignores the requested amount and reports all the given segments as removed.
    Removal removeSegmentsForFreeSpace(const std::vector<qel::archive::hls::CameraVideoSegment>& segments,
                                       unsigned long long) override
    {
        return removeAllSegments(segments);
    }
};

TEST(HlsSegmentsStorageManager, TakesCameraVideoSegments)
{
    FakeStorageManager manager;
    // 1700000000 is 2023-11-14 22:13:20 UTC, the day used in the segment's path.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    const std::vector<qel::archive::hls::CameraVideoSegment> segments{
        {{start, 6000, "2023-11-14/segment_1.ts"}, QStringLiteral("dev"), QStringLiteral("s1")}};
    const auto removal = static_cast<HlsSegmentsStorageManager&>(manager).removeSegmentsForFreeSpace(segments, 1);
    EXPECT_EQ(removal.count(), 1);
    // The duration is in milliseconds: 6000 gives an end 6 seconds after the start.
    EXPECT_EQ(removal.endTimes.at(QStringLiteral("dev")), start.addSecs(6));
}

} // namespace
