#pragma once

#include <QDate>

#include <vector>

namespace qel::archive::core {

// The days that hold tracks, newest first as the track archive lists them.
struct TrackDatesInfo
{
    std::vector<QDate> dates;
};

} // namespace qel::archive::core
