#pragma once

#include <QDateTime>
#include <QString>

namespace qel::archive::core {

// A recording-interval query.
struct SegmentsFilter
{
    QDateTime begin;
    QDateTime end;
    QString deviceId;
};

} // namespace qel::archive::core
