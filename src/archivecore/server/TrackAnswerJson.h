#pragma once

#include "core/tracks/Track.h"

#include <QJsonArray>
#include <QJsonObject>

namespace qel::archive::server {

// A track's JSON, the same as its converter's, made in time proportional to its points. Qt's JSON array moves its
// whole table of offsets on each append, so a list of n values made by appending costs n * n / 2 moves: for a track
// of 72,000 points some seconds, for 1,000,000 hours. The lists are written as text, each value by its own
// converter, and read back once, which is linear.
QJsonObject trackJson(const qelcore::Track& track);

// The values' JSON objects as one array, in time proportional to their size.
template <typename T>
QJsonArray objectArray(const QList<T>& values);

} // namespace qel::archive::server
