/*
 * Builds the whole playlist text in a single walk over the segments: a header with the start
 * offset and target duration, then each segment's entry, then the line that tells a player no more
 * entries will follow. The walk carries the latest media end reached so far, and that decides
 * where a discontinuity line goes. Nothing is kept between calls, so one generator can render any
 * number of playlists.
 */
#include "archivehls/PlaylistGeneratorImpl.h"

#include <algorithm>
#include <cstdint>
#include <ios>
#include <locale>
#include <sstream>

namespace qel::archive::hls {

std::unique_ptr<PlaylistGenerator> buildPlaylist()
{
    return std::make_unique<PlaylistGeneratorImpl>();
}

std::string PlaylistGeneratorImpl::generate(const std::vector<Segment>& segments, const QString& urlPrefix,
                                            std::chrono::milliseconds startOffset)
{
    std::string text = "#EXTM3U\n"
                       "#EXT-X-VERSION:3\n"
                       "#EXT-X-START:TIME-OFFSET=";
    text += durationToString(startOffset);
    text += "\n#EXT-X-TARGETDURATION:";
    text += std::to_string(calcTargetDuration(segments));
    text += "\n";
    // Invalid until one entry is written, so the first entry gets no discontinuity line even when
    // its flag is set.
    QDateTime reached;
    for (const auto& segment : segments) {
        if (reached.isValid() && startsAnew(reached, segment)) {
            text += "#EXT-X-DISCONTINUITY\n";
        }
        text += generateSegmentDescription(segment, urlPrefix);
        const QDateTime end = segment.start.addMSecs(segment.duration);
        // Holds the furthest end, not the last one: after entries covering 0-10 s and 2-5 s it
        // stays at 10 s, so a start at 10.5 s still continues.
        if (!reached.isValid() || end > reached) {
            reached = end;
        }
    }
    text += "#EXT-X-ENDLIST\n";
    return text;
}

int PlaylistGeneratorImpl::calcTargetDuration(const std::vector<Segment>& segments)
{
    if (segments.empty()) {
        return 0;
    }
    // Lengths of 9000, 10001 and 4000 ms give 10 + 1 = 11; exactly 10000 ms gives 10.
    const auto longest = std::max_element(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
                             return a.duration < b.duration;
                         })->duration;
    // Ceiling towards positive values; durations are never negative in practice.
    const std::int64_t seconds = longest / 1000 + (longest % 1000 > 0 ? 1 : 0);
    return static_cast<int>(seconds);
}

std::string PlaylistGeneratorImpl::durationToString(std::chrono::milliseconds duration)
{
    const auto seconds = static_cast<float>(static_cast<double>(duration.count()) / 1000.0);
    // Players read "." only, whatever locale the process runs in.
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    stream.precision(6);
    stream << std::defaultfloat << seconds;
    return stream.str();
}

bool PlaylistGeneratorImpl::startsAnew(const QDateTime& reached, const Segment& segment)
{
    // A gap of exactly 1000 ms still continues, 1001 ms does not; an overlap gives a negative gap
    // and continues.
    return segment.discontinuity || reached.msecsTo(segment.start) > maxContiguousGap.count();
}

std::string PlaylistGeneratorImpl::generateSegmentDescription(const Segment& segment, const QString& urlPrefix)
{
    std::string text = "#EXTINF:";
    text += durationToString(std::chrono::milliseconds(segment.duration));
    text += ",\n";
    text += urlPrefix.toStdString();
    text += "/";
    text += segment.name;
    text += "\n";
    return text;
}

} // namespace qel::archive::hls
