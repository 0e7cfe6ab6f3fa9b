#pragma once

#include <QDataStream>

#include <array>

namespace qelcore {

// The 16 frequency levels of one jammer-control reading, in their fixed order.
struct JammerData
{
    std::array<double, 16> levels{};
};

} // namespace qelcore

// The 16 levels as 16 doubles in their order (128 bytes with the default stream settings).
QDataStream& operator<<(QDataStream& stream, const qelcore::JammerData& data);
// A level the stream cannot supply reads as 0.
QDataStream& operator>>(QDataStream& stream, qelcore::JammerData& data);
