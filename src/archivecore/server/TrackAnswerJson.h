#pragma once

#include "core/archive/TracksInfo.h"
#include "core/tracks/Track.h"

#include <QJsonArray>
#include <QJsonObject>

#include <string>

namespace qel::archive::server {

// A track's JSON, the same as its converter's, made in time proportional to its points. Qt's JSON array moves its
// whole table of offsets on each append, so a list of n values made by appending costs n * n / 2 moves: for a track
// of 72,000 points some seconds, for 1,000,000 hours. The lists are written as text, each value by its own
// converter, and read back once, which is linear.
QJsonObject trackJson(const qelcore::Track& track);

// The compact JSON text of a page of tracks, byte for byte what the converters' objects would be written as,
// made without them: the points are written number by number, the rest by Qt's writer. Each track goes as soon
// as its text is made, so that the answer is held once as tracks and once as text at most.
std::string tracksAnswerText(qel::archive::core::TracksInfo info);

// Appends the compact JSON text of a track, the same as that of trackJson.
void appendTrackText(std::string& text, const qelcore::Track& track);

// The values' JSON objects as one array, in time proportional to their size.
template <typename Values>
QJsonArray objectArray(const Values& values);

} // namespace qel::archive::server
