#pragma once

#include "archivehls/PlaylistGenerator.h"

#include <chrono>

namespace qel::archive::hls {

class PlaylistGeneratorImpl : public PlaylistGenerator
{
public:
    std::string generate(const std::vector<Segment>& segments, const QString& urlPrefix,
                         std::chrono::milliseconds startOffset) override;

private:
    // Whole seconds not below the longest segment; 0 for none.
    static int calcTargetDuration(const std::vector<Segment>& segments);
    // Seconds in "%g" form of a single-precision value, always with ".".
    static std::string durationToString(std::chrono::milliseconds duration);
    static std::string generateSegmentDescription(const Segment& segment, const QString& urlPrefix);
    // Whether the segment does not continue the entries before it, whose media reach until reached: another
    // recorder run, or a gap of more than maxContiguousGap.
    static bool startsAnew(const QDateTime& reached, const Segment& segment);

    static constexpr std::chrono::milliseconds maxContiguousGap{1000};
};

} // namespace qel::archive::hls
