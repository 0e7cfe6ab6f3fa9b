#pragma once

#include "video/DroneMeta.h"
#include "video/TrackRects.h"

#include <QDateTime>
#include <QObject>
#include <QString>

namespace qel::archive::core {

// What a camera stream recorder reports: target rectangles, finished video
// files (start time and duration in milliseconds) and drone metadata.
class TargetMetaSignals : public QObject
{
    Q_OBJECT

public:
    explicit TargetMetaSignals(QObject* parent = nullptr)
        : QObject(parent)
    {
    }

signals:
    void rectsReceived(qel::video::detector::core::TrackRects rects);
    void segmentReady(QString segmentName, QDateTime start, qlonglong durationMs);
    void droneMetaReceived(qel::video::detector::core::DroneMeta droneMeta);
};

} // namespace qel::archive::core
