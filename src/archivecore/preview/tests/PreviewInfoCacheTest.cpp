/*
 * Feeds PreviewInfoCache with rectangles, segments and tracks in chosen orders and compares the
 * previews it reports as ready. The table cases are data: feed() plays their steps on a cache
 * whose clock is moved by hand, and shown() turns the result into plain values. A track becomes
 * ready when it is added, or when a later segment arrives, provided that a rectangle of its own
 * lies in a cached segment; each such rectangle gives a fragment with the segment's path and the
 * offset from its start. Further tests fill the lists to their bounds while the clock stands
 * still, and the last one checks the TRACE messages.
 */
#include "archivecore/preview/PreviewInfoCache.h"
#include "testsupport/LogCapture.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace preview_info_cache_test {

using appkit::logger::SeverityLevel;
using qel::archive::preview::PreviewInfo;
using qel::archive::preview::PreviewInfoCache;
using qel::video::detector::core::FrameRect;
using qel::video::detector::core::TrackRect;

const QDateTime base(QDate(2026, 3, 1), QTime(10, 0), Qt::UTC);

// The track store's flush period in the service.
constexpr std::chrono::milliseconds holdBack{60000};

// The cache's clock, moved by hand.
struct HandClock
{
    // Moved only by Pass steps, so a case decides to the millisecond how old an entry is.
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

    PreviewInfoCache::Clock clock()
    {
        // The returned function refers to this object, so the HandClock has to outlive the cache
        // and stay in place; the tests declare it before the cache.
        return [this] { return now; };
    }
};

// One step fed to the cache; times are milliseconds after base.
struct Step
{
    enum Kind
    {
        Rect,
        Segment,
        Track,
        Flush,
        // The ready list holds this many entries now.
        Ready,
        // This many milliseconds pass.
        Pass,
        // The database is seen away.
        Away,
    };
    Kind kind;
    // The track's unique for Rect and Track, the path for Segment, and unused by the other kinds.
    std::string text;
    // Its meaning depends on the kind: the moment of a Rect, the start of a Segment, the expected
    // number of entries for Ready, the milliseconds that go by for Pass.
    qint64 atMs = 0;
    qint64 durationMs = 0;
    FrameRect rect{1, 2, 30, 40};
};

Step rect(const std::string& unique, qint64 atMs, FrameRect frame = {1, 2, 30, 40})
{
    return Step{Step::Rect, unique, atMs, 0, frame};
}
Step segment(const std::string& path, qint64 startMs, qint64 durationMs)
{
    return Step{Step::Segment, path, startMs, durationMs};
}
Step track(const std::string& unique)
{
    return Step{Step::Track, unique};
}
Step flush()
{
    return Step{Step::Flush, {}};
}
Step ready(int count)
{
    return Step{Step::Ready, {}, count};
}
// Ageing counts from the last such call. With 50000 ms before it and 50000 ms after it, a segment
// of 1000 ms is still cached, although 100000 ms in all exceed its keep time of 62000 ms.
Step away()
{
    return Step{Step::Away, {}};
}
Step pass(qint64 milliseconds)
{
    return Step{Step::Pass, {}, milliseconds};
}

// A fragment as expected: segment path and offset.
using Placed = std::pair<std::string, qint64>;
struct Expected
{
    std::string unique;
    // A segment covers its start but not its end: with a.ts from 0 and b.ts from 1000, a rectangle
    // at 1000 gives b.ts with offset 0. Where segments overlap, the first to arrive wins: b.ts
    // from 500 added before a.ts from 0 gives a rectangle at 1000 the offset 1000 - 500 = 500 in
    // b.ts.
    std::vector<Placed> fragments;
};

struct CacheCase
{
    const char* name;
    // The order is part of the case. When T1 is added twice, with rectangles at 100 and 200, the
    // arrival of a.ts makes only the first entry ready, as it takes both rectangles. After the
    // flush the second entry still waits, and the rectangle at 1100 gives it b.ts with offset 1100
    // - 1000 = 100.
    std::vector<Step> steps;
    // What the ready list holds after the last step; entries removed by an earlier flush do not
    // belong here.
    std::vector<Expected> ready;
};

qelcore::Track trackOf(const std::string& unique)
{
    qelcore::Track track;
    // Only the second value differs between tracks. It is what the cache matches against a
    // rectangle's track, letter case included, and what comes back as trackId.unique.
    track.id = {4, QString::fromStdString(unique), "unit-1", "radar-1"};
    return track;
}

// Plays one step. A failed ASSERT in here returns from this function only, so the caller has to
// ask HasFatalFailure() before it goes on to the next step.
void feed(PreviewInfoCache& cache, HandClock& time, const Step& step)
{
    switch (step.kind) {
    case Step::Pass:
        time.now += std::chrono::milliseconds(step.atMs);
        break;
    case Step::Rect:
        cache.addRect(TrackRect{step.rect, QString::fromStdString(step.text), base.addMSecs(step.atMs)});
        break;
    case Step::Segment:
        // Segment starts given in New York time, rectangles in UTC: moments are compared as instants.
        cache.addSegment(QString::fromStdString(step.text),
                         base.addMSecs(step.atMs).toTimeZone(QTimeZone("America/New_York")), step.durationMs);
        break;
    case Step::Track:
        cache.addTrack(trackOf(step.text));
        break;
    case Step::Flush:
        cache.flush();
        break;
    case Step::Away:
        cache.keepWhileAway();
        break;
    case Step::Ready:
        // Reading the list does not empty it, only flush() does, so the count can be checked
        // between steps without changing what follows.
        ASSERT_EQ(cache.getReadyPreviewInfo().size(), static_cast<std::size_t>(step.atMs));
        break;
    }
}

std::vector<Expected> shown(const std::vector<PreviewInfo>& infos)
{
    std::vector<Expected> result;
    for (const auto& info : infos) {
        Expected entry{info.trackId.unique.toStdString(), {}};
        for (const auto& fragment : info.fragments) {
            entry.fragments.emplace_back(fragment.segmentPath.toStdString(), fragment.offsetMs);
        }
        result.push_back(entry);
    }
    return result;
}

// Comparing two vectors of Expected finds this operator through the type's own namespace. The
// order of the fragments counts, which is how the cases check that they come in the order of the
// rectangles' arrival.
bool operator==(const Expected& a, const Expected& b)
{
    return a.unique == b.unique && a.fragments == b.fragments;
}

// GoogleTest finds this through the type's namespace as well, and a failure then reads like T1:
// (a.ts, 300) instead of a dump of bytes.
void PrintTo(const Expected& entry, std::ostream* out)
{
    *out << entry.unique << ":";
    for (const auto& [path, offset] : entry.fragments) {
        *out << " (" << path << ", " << offset << ")";
    }
}

class PreviewInfoCacheCases : public ::testing::TestWithParam<CacheCase>
{
};

TEST_P(PreviewInfoCacheCases, PairsRectanglesSegmentsAndTracks)
{
    HandClock time;
    PreviewInfoCache cache(holdBack, time.clock());
    for (const auto& step : GetParam().steps) {
        feed(cache, time, step);
        if (HasFatalFailure()) {
            return;
        }
    }
    EXPECT_EQ(shown(cache.getReadyPreviewInfo()), GetParam().ready);
}

// The keep time is the hold-back plus twice the longest cached segment: 60000 + 2 * 1000 = 62000
// ms. At 62000 ms a segment is still used, at 62001 ms it is gone. A segment of 5000 ms raises the
// time to 70000 ms. With no segment cached it is 60000 ms, so a waiting track survives 60000 ms
// but not 60001. In the aged-out case the rectangle is only 32001 ms old, but its segment has
// reached 30000 + 32001 = 62001 ms.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewInfoCacheCases,
    ::testing::Values(
        CacheCase{"RectAtSegmentStartHasOffsetZero",
                  {segment("a.ts", 0, 1000), rect("T1", 0), track("T1")},
                  {{"T1", {{"a.ts", 0}}}}},
        CacheCase{"RectAtSegmentEndGoesToTheNext",
                  {segment("a.ts", 0, 1000), segment("b.ts", 1000, 1000), rect("T1", 1000), track("T1")},
                  {{"T1", {{"b.ts", 0}}}}},
        CacheCase{"RectAtTheLastSegmentsEndWaits",
                  {segment("a.ts", 0, 1000), rect("T1", 1000), track("T1"), ready(0)},
                  {}},
        CacheCase{"RectJustBeforeTheEndMatches",
                  {segment("a.ts", 0, 1000), rect("T1", 999), track("T1")},
                  {{"T1", {{"a.ts", 999}}}}},
        CacheCase{"OverlappingSegmentsGiveTheRectToTheFirstArrived",
                  {segment("b.ts", 500, 2000), segment("a.ts", 0, 2000), rect("T1", 1000), track("T1")},
                  {{"T1", {{"b.ts", 500}}}}},
        CacheCase{"ThreeSegmentsGiveThreeFragmentsInArrivalOrder",
                  {segment("a.ts", 0, 1000), segment("b.ts", 1000, 1000), segment("c.ts", 2000, 1000),
                   rect("T1", 2100), rect("T1", 100), rect("T1", 1200), track("T1")},
                  {{"T1", {{"c.ts", 100}, {"a.ts", 100}, {"b.ts", 200}}}}},
        CacheCase{"WaitingTrackIsNotMadeReadyByARectButByTheNextSegment",
                  {track("T1"), rect("T1", 300), ready(0), segment("a.ts", 0, 1000)},
                  {{"T1", {{"a.ts", 300}}}}},
        CacheCase{"NextSegmentMakesTheTrackReadyWhenTheRectLiesInAnEarlierCachedOne",
                  {segment("a.ts", 0, 1000), track("T1"), rect("T1", 300), ready(0), segment("b.ts", 1000, 1000)},
                  {{"T1", {{"a.ts", 300}}}}},
        CacheCase{"RectOnlyInASegmentThatAgedOutKeepsTheTrackWaiting",
                  {segment("a.ts", 0, 1000), pass(30000), rect("T1", 500), pass(32001), segment("b.ts", 1000, 1000),
                   track("T1"), ready(0), segment("c.ts", 2000, 1000)},
                  {}},
        CacheCase{"SegmentsStayForTheHoldBackAndTwoSegmentDurationsWhateverTheirNumber",
                  {segment("a.ts", 0, 1000), segment("b.ts", 1000, 1000), segment("c.ts", 2000, 1000),
                   segment("d.ts", 3000, 1000), segment("e.ts", 4000, 1000), segment("f.ts", 5000, 1000),
                   rect("T1", 500), rect("T1", 1500), pass(62000), track("T1")},
                  {{"T1", {{"a.ts", 500}, {"b.ts", 500}}}}},
        CacheCase{"AMillisecondLaterTheSegmentAndTheRectAreGone",
                  {segment("a.ts", 0, 1000), rect("T1", 500), pass(62001), track("T1"), ready(0),
                   segment("b.ts", 1000, 1000)},
                  {}},
        CacheCase{"TheLongestCachedSegmentSetsTheTime",
                  {segment("a.ts", 0, 1000), segment("b.ts", 1000, 5000), rect("T1", 500), pass(70000), track("T1")},
                  {{"T1", {{"a.ts", 500}}}}},
        CacheCase{"AWaitingTrackGetsASegmentThatComesWithinTheTime",
                  {rect("T1", 500), track("T1"), pass(60000), segment("a.ts", 0, 1000)},
                  {{"T1", {{"a.ts", 500}}}}},
        CacheCase{"AWaitingTrackIsDroppedWithItsRects",
                  {rect("T1", 500), track("T1"), pass(60001), segment("a.ts", 0, 1000), ready(0), rect("T1", 600),
                   segment("b.ts", 1000, 1000)},
                  {}},
        CacheCase{"WhileTheDatabaseIsAwayNothingAgesOut",
                  {segment("a.ts", 0, 1000), rect("T1", 500), pass(50000), away(), pass(50000), track("T1")},
                  {{"T1", {{"a.ts", 500}}}}},
        CacheCase{"AgeingResumesTheKeepTimeAfterTheDatabaseWasLastSeenAway",
                  {segment("a.ts", 0, 1000), rect("T1", 500), away(), pass(62001), track("T1"), ready(0),
                   segment("b.ts", 1000, 1000)},
                  {}},
        CacheCase{"LetterCaseDiffersSoTheRectIsNotTheTracks",
                  {segment("a.ts", 0, 1000), rect("t1", 100), track("T1"), segment("b.ts", 1000, 1000)},
                  {}},
        CacheCase{"TrackAddedTwiceWaitsTwiceAndTheFirstTakesEveryRect",
                  {rect("T1", 100), rect("T1", 200), track("T1"), track("T1"), segment("a.ts", 0, 1000), ready(1),
                   flush(), ready(0), rect("T1", 1100), segment("b.ts", 1000, 1000)},
                  {{"T1", {{"b.ts", 100}}}}},
        CacheCase{"ARectServesOnePreviewOnly",
                  {segment("a.ts", 0, 1000), rect("T1", 100), track("T1"), track("T1")},
                  {{"T1", {{"a.ts", 100}}}}},
        CacheCase{"ZeroAreaRectMatchesLikeAnyOther",
                  {segment("a.ts", 0, 1000), rect("T1", 100, {5, 5, 0, 0}), track("T1")},
                  {{"T1", {{"a.ts", 100}}}}},
        CacheCase{"OtherTracksRectsStay",
                  {segment("a.ts", 0, 1000), rect("T2", 50), rect("T1", 100), track("T1"), track("T2")},
                  {{"T1", {{"a.ts", 100}}}, {"T2", {{"a.ts", 50}}}}},
        CacheCase{"ReadyListKeepsItsEntriesUntilFlushAndTheOtherListsStay",
                  {segment("a.ts", 0, 1000), rect("T1", 100), rect("T2", 200), track("T1"), ready(1), ready(1),
                   flush(), ready(0), track("T2")},
                  {{"T2", {{"a.ts", 200}}}}}),
    [](const ::testing::TestParamInfo<CacheCase>& info) { return std::string(info.param.name); });

// Runs the check on a fresh cache for each count of others: one short of the bound, and the bound.
void atTheBound(std::size_t bound, const std::function<void(std::size_t others, PreviewInfoCache& cache)>& check)
{
    // The check adds one entry of its own before the others, so the list gets exactly bound
    // entries in the first round and bound + 1 in the second, when the oldest has to go.
    for (const std::size_t others : {bound - 1, bound}) {
        SCOPED_TRACE(others);
        // This clock is never moved, so an entry can vanish only because of the bound and not
        // because of its age.
        HandClock time;
        PreviewInfoCache cache(holdBack, time.clock());
        check(others, cache);
    }
}

TEST(PreviewInfoCacheBounds, ARectBeyondTheBoundPushesOutTheOldest)
{
    constexpr std::size_t bound = PreviewInfoCache::rectsBound;
    atTheBound(bound, [&](std::size_t others, PreviewInfoCache& cache) {
        cache.addRect(TrackRect{{1, 1, 10, 10}, "first", base.addMSecs(10)});
        for (std::size_t i = 0; i < others; ++i) {
            cache.addRect(TrackRect{{1, 1, 10, 10}, "other", base.addMSecs(20)});
        }
        // The second from base covers both moments, 10 and 20 ms. With rectangles and segment in
        // place, each addTrack below can make its track ready at once.
        cache.addSegment("a.ts", base, 1000);
        cache.addTrack(trackOf("first"));
        cache.addTrack(trackOf("other"));
        const auto infos = cache.getReadyPreviewInfo();
        if (others == bound - 1) {
            ASSERT_EQ(infos.size(), 2u);
            EXPECT_EQ(infos[0].trackId.unique, "first");
            // Each rectangle gives a fragment, so the number of fragments tells how many
            // rectangles of the other track were kept.
            EXPECT_EQ(infos[1].fragments.size(), bound - 1);
        } else {
            // The only rectangle of the first track was pushed out, so that track goes on waiting
            // and does not show up here.
            ASSERT_EQ(infos.size(), 1u);
            EXPECT_EQ(infos[0].trackId.unique, "other");
            EXPECT_EQ(infos[0].fragments.size(), bound);
        }
    });
}

TEST(PreviewInfoCacheBounds, ASegmentBeyondTheBoundPushesOutTheOldest)
{
    constexpr std::size_t bound = PreviewInfoCache::segmentsBound;
    atTheBound(bound, [&](std::size_t others, PreviewInfoCache& cache) {
        cache.addSegment("first.ts", base, 1000);
        for (std::size_t i = 1; i <= others; ++i) {
            // The others follow first.ts without overlap, the nearest one starting at 1 s. The
            // rectangle at 10 ms therefore lies in first.ts alone, and the track is ready only
            // while that segment is cached.
            cache.addSegment("other.ts", base.addSecs(static_cast<qint64>(i)), 1000);
        }
        cache.addRect(TrackRect{{1, 1, 10, 10}, "T1", base.addMSecs(10)});
        cache.addTrack(trackOf("T1"));
        EXPECT_EQ(cache.getReadyPreviewInfo().size(), others == bound - 1 ? 1u : 0u);
    });
}

TEST(PreviewInfoCacheBounds, TheThousandAndFirstWaitingTrackPushesOutTheOldest)
{
    HandClock time;
    PreviewInfoCache cache(holdBack, time.clock());
    // Runs from 0 to 1000 inclusive, which makes 1001 tracks; the last one pushes out w0.
    for (int i = 0; i <= 1000; ++i) {
        cache.addTrack(trackOf("w" + std::to_string(i)));
    }
    // All three get a rectangle that the segment below covers, so w0 can be absent from the result
    // only because it no longer waits. w1 and w1000 show that just one track was dropped, and from
    // the right end.
    for (const char* unique : {"w0", "w1", "w1000"}) {
        cache.addRect(TrackRect{{1, 1, 10, 10}, unique, base.addMSecs(10)});
    }
    cache.addSegment("a.ts", base, 1000);
    const auto infos = cache.getReadyPreviewInfo();
    ASSERT_EQ(infos.size(), 2u);
    // In the order of the waiting list.
    EXPECT_EQ(infos[0].trackId.unique, "w1");
    EXPECT_EQ(infos[1].trackId.unique, "w1000");
}

TEST(PreviewInfoCacheLog, EveryInputIsTracedWithItsMoments)
{
    testsupport::LogCapture log;
    HandClock time;
    PreviewInfoCache cache(holdBack, time.clock());
    // Lies 1500 ms after base but is logged as 10:00:01Z, since the messages show whole seconds.
    cache.addRect(TrackRect{{1, 1, 10, 10}, "T1", base.addMSecs(1500)});
    // Added before there is a segment, so its rectangle is found but cannot be placed, and the
    // message about the segment not found is due.
    cache.addTrack(trackOf("T1"));
    cache.addSegment("a.ts", base, 2000);
    EXPECT_TRUE(log.contains(SeverityLevel::TRACE,
                             "PreviewInfoCache: add rect for track T1 with timestamp 2026-03-01T10:00:01Z"))
        << log.dump();
    EXPECT_TRUE(log.contains(SeverityLevel::TRACE, "PreviewInfoCache: add track T1"));
    EXPECT_TRUE(log.contains(SeverityLevel::TRACE,
                             "PreviewInfoCache: not found segment for rect with timestamp 2026-03-01T10:00:01Z"));
    EXPECT_TRUE(log.contains(SeverityLevel::TRACE,
                             "PreviewInfoCache: add segment from 2026-03-01T10:00:00Z to 2026-03-01T10:00:02Z"));
    // Two lookups are expected: one when the track is added and has to wait, and one when the
    // segment arrives and makes it ready.
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "PreviewInfoCache: found rect for track T1"), 2);
    ASSERT_EQ(cache.getReadyPreviewInfo().size(), 1u);
}

} // namespace preview_info_cache_test
