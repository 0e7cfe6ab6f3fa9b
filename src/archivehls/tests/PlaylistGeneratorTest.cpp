/*
 * Pins down the text of the generated HLS playlist: number format, target duration, entry order,
 * addresses and discontinuity lines. Most tests build segments, generate the playlist and compare
 * single lines found by their tag, while a few compare the full text. The duration cases run both
 * with and without a process locale that uses a decimal comma, because the output must not depend
 * on it.
 */
#include "archivehls/PlaylistGenerator.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace playlist_generator_test {
namespace {

using qel::archive::hls::Segment;
using namespace std::chrono_literals;

const QString prefix = "http://127.0.0.1:8080/hls/dev1/s0";

// The trailing Z makes Qt::ISODate read the start as UTC. The run-start flag is left at its
// default; tests that need it build the Segment themselves.
Segment segment(const char* start, std::int64_t duration, const char* name)
{
    return Segment{QDateTime::fromString(start, Qt::ISODate), duration, name};
}

// The line of the text that begins with the given head, without the head; empty when there is none.
std::string valueAfter(const std::string& text, const std::string& head)
{
    // The leading line break ties the head to the start of a line. In "#EXTM3U\n#EXTINF:10,\n" the
    // head "#EXTINF:" is found at 7, so the value begins at 7 + 1 + 8 = 16 and reads "10,".
    const auto at = text.find("\n" + head);
    if (at == std::string::npos) {
        return {};
    }
    const auto begin = at + 1 + head.size();
    return text.substr(begin, text.find('\n', begin) - begin);
}

// A decimal comma and digit grouping, as a process locale of many countries has them.
class CommaPunct : public std::numpunct<char>
{
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits, so that 1234567 would print as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

// Makes the process locale one with a decimal comma for the life of the object.
class CommaLocale
{
public:
    // The new locale owns the facet and deletes it. Having no name, it cannot be relied on to
    // change the C library's locale, which is why that one is set separately.
    CommaLocale()
        : previous(std::locale::global(std::locale(std::locale::classic(), new CommaPunct)))
    {
        // The C library's own locale too, where the host has one with a decimal comma.
        const char* current = std::setlocale(LC_NUMERIC, nullptr);
        // Copied at once, since the next setlocale call may overwrite the string behind the
        // pointer.
        previousC = current ? current : "C";
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    }
    // LC_NUMERIC is restored last, because restoring a named C++ locale sets the C locale as well.
    ~CommaLocale()
    {
        std::locale::global(previous);
        std::setlocale(LC_NUMERIC, previousC.c_str());
    }

private:
    std::locale previous;
    std::string previousC;
};

struct DurationCase
{
    std::int64_t milliseconds;
    const char* text;
};

void PrintTo(const DurationCase& c, std::ostream* os)
{
    *os << c.milliseconds << " ms";
}

class DurationText : public ::testing::TestWithParam<std::tuple<DurationCase, bool>>
{
};

TEST_P(DurationText, OffsetAndSegmentDurationReadAsSecondsInShortestForm)
{
    const auto [c, commaLocale] = GetParam();
    std::optional<CommaLocale> locale;
    if (commaLocale) {
        locale.emplace();
        // A stream takes the global locale when it is constructed, so the probe has to be made
        // after the switch.
        std::ostringstream probe;
        probe << 1.5;
        ASSERT_EQ(probe.str(), "1,5") << "the process locale was not changed";
    }
    auto generator = qel::archive::hls::buildPlaylist();
    const auto text = generator->generate({segment("2024-05-01T10:00:00Z", c.milliseconds, "a.ts")}, prefix,
                                          std::chrono::milliseconds(c.milliseconds));
    EXPECT_EQ(valueAfter(text, "#EXT-X-START:TIME-OFFSET="), c.text);
    EXPECT_EQ(valueAfter(text, "#EXTINF:"), std::string(c.text) + ",");
}

// The values are seconds with at most six significant digits and no trailing zeros: 10040 ms is
// 10.04, and 1234567 ms, or 1234.567 s, is cut to 1234.57. 1200000000 ms is 1200000 s, whose seven
// digits before the point exceed the six and bring the exponent form 1.2e+06.
INSTANTIATE_TEST_SUITE_P(Examples, DurationText,
                         ::testing::Combine(::testing::Values(DurationCase{10000, "10"}, DurationCase{10040, "10.04"},
                                                              DurationCase{9960, "9.96"}, DurationCase{1, "0.001"},
                                                              DurationCase{2500, "2.5"}, DurationCase{-2500, "-2.5"},
                                                              DurationCase{0, "0"}, DurationCase{4500, "4.5"},
                                                              DurationCase{10001, "10.001"},
                                                              DurationCase{1234567, "1234.57"},
                                                              DurationCase{1200000000, "1.2e+06"},
                                                              DurationCase{100, "0.1"}),
                                            ::testing::Bool()));

struct TargetCase
{
    std::vector<std::int64_t> durations;
    const char* target;
};

void PrintTo(const TargetCase& c, std::ostream* os)
{
    *os << "longest of " << c.durations.size() << " gives " << c.target;
}

class TargetDuration : public ::testing::TestWithParam<TargetCase>
{
};

// Rounding goes up, never to the nearest: 9001 ms gives 10 and 10001 ms gives 11, while exactly
// 10000 ms stays 10. The case with three durations has its longest in the middle, so neither the
// first nor the last entry may decide.
TEST_P(TargetDuration, IsTheLongestSegmentRoundedUpToWholeSeconds)
{
    std::vector<Segment> segments;
    for (const auto duration : GetParam().durations) {
        segments.push_back(segment("2024-05-01T10:00:00Z", duration, "a.ts"));
    }
    const auto text = qel::archive::hls::buildPlaylist()->generate(segments, prefix, 0ms);
    EXPECT_EQ(valueAfter(text, "#EXT-X-TARGETDURATION:"), GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Durations, TargetDuration,
                         ::testing::Values(TargetCase{{10000}, "10"}, TargetCase{{10001}, "11"},
                                           TargetCase{{9001}, "10"}, TargetCase{{0}, "0"}, TargetCase{{}, "0"},
                                           TargetCase{{1000, 10001, 10000}, "11"},
                                           TargetCase{{2999, 1000}, "3"}));

TEST(PlaylistText, WithoutSegmentsIsAnEndedEmptyPlaylist)
{
    EXPECT_EQ(qel::archive::hls::buildPlaylist()->generate({}, prefix, 0ms),
              "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-START:TIME-OFFSET=0\n#EXT-X-TARGETDURATION:0\n#EXT-X-ENDLIST\n");
}

TEST(PlaylistText, ListsSegmentsInTheGivenOrderWithNamesAppendedUnchanged)
{
    // The starts are out of order on purpose, as the generator must not sort. No discontinuity
    // appears either: the first segment ends at 10:00:20.001, after the third one starts. The last
    // name holds a space, a percent sequence and UTF-8 bytes, none of which may be escaped or
    // decoded.
    const std::vector<Segment> segments{segment("2024-05-01T10:00:10Z", 10001, "2024-05-01/10:00:10.ts"),
                                        segment("2024-05-01T10:00:00Z", 10000, "2024-05-01/10:00:00.ts"),
                                        segment("2024-05-01T10:00:20Z", 9960, "2024-05-01/a b%20\xc3\xbc.ts")};
    EXPECT_EQ(qel::archive::hls::buildPlaylist()->generate(segments, prefix, 4500ms),
              "#EXTM3U\n"
              "#EXT-X-VERSION:3\n"
              "#EXT-X-START:TIME-OFFSET=4.5\n"
              "#EXT-X-TARGETDURATION:11\n"
              "#EXTINF:10.001,\n"
              "http://127.0.0.1:8080/hls/dev1/s0/2024-05-01/10:00:10.ts\n"
              "#EXTINF:10,\n"
              "http://127.0.0.1:8080/hls/dev1/s0/2024-05-01/10:00:00.ts\n"
              "#EXTINF:9.96,\n"
              "http://127.0.0.1:8080/hls/dev1/s0/2024-05-01/a b%20\xc3\xbc.ts\n"
              "#EXT-X-ENDLIST\n");
}

// Segments given by start (milliseconds after 10:00:00), duration and whether a recorder run begins there.
struct RunCase
{
    const char* name;
    std::vector<std::tuple<std::int64_t, std::int64_t, bool>> segments;
    // The entries that follow a discontinuity line.
    std::vector<std::size_t> anew;
};

void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

class Discontinuity : public ::testing::TestWithParam<RunCase>
{
};

TEST_P(Discontinuity, PrecedesAnEntryOfAnotherRunOrAfterAGapOfMoreThanASecond)
{
    const QDateTime base = QDateTime::fromString("2024-05-01T10:00:00Z", Qt::ISODate);
    std::vector<Segment> segments;
    for (const auto& [start, duration, runStart] : GetParam().segments) {
        segments.push_back(Segment{base.addMSecs(start), duration, "s" + std::to_string(segments.size()) + ".ts",
                                   runStart});
    }
    const auto text = qel::archive::hls::buildPlaylist()->generate(segments, prefix, 0ms);

    std::vector<std::size_t> anew;
    std::size_t entry = 0;
    bool tagged = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line == "#EXT-X-DISCONTINUITY") {
            // A second tag before the same entry fails here, so a new run that also follows a gap
            // must give one line, not two.
            EXPECT_FALSE(tagged) << text;
            tagged = true;
        } else if (line.rfind("#EXTINF:", 0) == 0) {
            if (tagged) {
                anew.push_back(entry);
            }
            tagged = false;
            ++entry;
        }
    }
    // The indices in anew mean something only if each segment gave exactly one entry.
    EXPECT_EQ(entry, segments.size());
    EXPECT_EQ(anew, GetParam().anew) << text;
}

// A first entry gets no line even when it begins a run, as Contiguous shows. A gap of 2000 - 1000
// = 1000 ms is still allowed, 2001 - 1000 = 1001 ms is not. In the last case the latest end stays
// at 5000 although the second segment ends at 2000, so the start at 5500 is only 500 ms late; the
// next end is 6500, and 7600 - 6500 = 1100 ms marks entry 3.
INSTANTIATE_TEST_SUITE_P(
    Runs, Discontinuity,
    ::testing::Values(RunCase{"Contiguous", {{0, 1000, true}, {1000, 1000, false}, {2000, 960, false}}, {}},
                      RunCase{"GapOfOneSecond", {{0, 1000, false}, {2000, 1000, false}}, {}},
                      RunCase{"GapOfMoreThanASecond", {{0, 1000, false}, {2001, 1000, false}, {3001, 500, false}},
                              {1}},
                      RunCase{"AnotherRunRightAfter", {{0, 1000, false}, {1000, 1000, true}, {2000, 1000, false}},
                              {1}},
                      RunCase{"AnotherRunAfterAGap", {{0, 1000, false}, {5000, 1000, true}}, {1}},
                      RunCase{"OverlappingStarts", {{0, 3000, false}, {0, 4000, false}, {4000, 1000, false}}, {}},
                      RunCase{"GapMeasuredFromTheLatestEnd", {{0, 5000, false}, {1000, 1000, false}, {5500, 1000, false},
                                                             {7600, 1000, false}},
                              {3}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second segment starts exactly where the first ends, so its run-start flag alone brings the
// line.
TEST(PlaylistText, ADiscontinuityIsALineOfItsOwnBeforeTheEntry)
{
    const std::vector<Segment> segments{segment("2024-05-01T10:00:00Z", 2000, "2024-05-01/10:00:00.ts"),
                                        Segment{QDateTime::fromString("2024-05-01T10:00:02Z", Qt::ISODate), 1500,
                                                "2024-05-01/10:00:02.ts", true}};
    EXPECT_EQ(qel::archive::hls::buildPlaylist()->generate(segments, prefix, 0ms),
              "#EXTM3U\n"
              "#EXT-X-VERSION:3\n"
              "#EXT-X-START:TIME-OFFSET=0\n"
              "#EXT-X-TARGETDURATION:2\n"
              "#EXTINF:2,\n"
              "http://127.0.0.1:8080/hls/dev1/s0/2024-05-01/10:00:00.ts\n"
              "#EXT-X-DISCONTINUITY\n"
              "#EXTINF:1.5,\n"
              "http://127.0.0.1:8080/hls/dev1/s0/2024-05-01/10:00:02.ts\n"
              "#EXT-X-ENDLIST\n");
}

TEST(PlaylistText, PrefixIsWrittenAsUtf8)
{
    const auto text = qel::archive::hls::buildPlaylist()->generate(
        {segment("2024-05-01T10:00:00Z", 1000, "x.ts")}, QString::fromUtf8("http://h\xc3\xbc:1/hls/d/s"), 0ms);
    // The head includes the line break after the duration, so the value found is the address line
    // below it.
    EXPECT_EQ(valueAfter(text, "#EXTINF:1,\n"), "http://h\xc3\xbc:1/hls/d/s/x.ts");
}

} // namespace
} // namespace playlist_generator_test
