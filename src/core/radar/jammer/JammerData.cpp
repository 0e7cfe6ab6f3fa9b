/*
 * Streams a reading as its bare levels, with no count or version ahead, so both loops must keep
 * the same order.
 */
#include "core/radar/jammer/JammerData.h"

QDataStream& operator<<(QDataStream& stream, const qelcore::JammerData& data)
{
    for (const double level : data.levels)
        stream << level;
    return stream;
}

QDataStream& operator>>(QDataStream& stream, qelcore::JammerData& data)
{
    for (double& level : data.levels)
        stream >> level;
    return stream;
}
