#pragma once

#include "core/archive/Segment.h"

#include <QDate>

namespace qel::archive::core::segments {

// A day on which recordings of one kind exist.
struct Date
{
    Type type = Type::BROADCAST;
    QDate date;
};

} // namespace qel::archive::core::segments
