#pragma once

#include "core/archive/Segment.h"

#include <QDateTime>
#include <QObject>

namespace qel::archive::core::segments {

// Sink of recording intervals: the time, the kind of interval and the
// source's id number in the archive database.
class Collector
{
public:
    virtual ~Collector() = default;

    virtual void segmentStart(const QDateTime& time, Type type, int sourceId) = 0;
    virtual void segmentFinish(const QDateTime& time, Type type, int sourceId) = 0;
};

// Base of the interval collectors that live on a thread of their own.
class QObjectCollector : public QObject, public Collector
{
    Q_OBJECT

public:
    explicit QObjectCollector(QObject* parent = nullptr)
        : QObject(parent)
    {
    }
};

} // namespace qel::archive::core::segments
