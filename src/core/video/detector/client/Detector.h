/*
 * Declares what a video detector offers: one interface for its presets, one for its video
 * recording, and Detector as the sum of both. State is read and changed by virtual calls, while
 * changes are announced by separate QObject classes that the interfaces hand out.
 */
#pragma once

#include "core/video/detector/client/DetectorPreset.h"

#include <QMetaType>
#include <QObject>

#include <string>
#include <vector>

namespace qel::video::detector::core {

class DetectorPresetsSignals : public QObject
{
    Q_OBJECT
signals:
    // Written fully qualified because moc takes the parameter type as text, and a queued
    // connection looks the metatype up by that name.
    void presetsChanged(std::vector<qel::video::detector::core::DetectorPreset> presets);
    void currentPresetChanged(std::string id);
};

class VideoRecorderSignals : public QObject
{
    Q_OBJECT
signals:
    void videoRecordingStarted();
    void videoRecordingStopped();
};

class DetectorPresetsControl
{
public:
    virtual ~DetectorPresetsControl() = default;
    virtual std::vector<DetectorPreset> presets() const = 0;
    virtual std::string currentPreset() const = 0;
    virtual void setCurrentPreset(const std::string& id) = 0;
    virtual DetectorPresetsSignals* detectorPresetsSignals() const = 0;
};

class VideoRecorderControl
{
public:
    virtual ~VideoRecorderControl() = default;
    virtual bool isVideoRecording() const = 0;
    virtual void startVideoRecording() = 0;
    virtual void stopVideoRecording() = 0;
    virtual VideoRecorderSignals* videoRecorderSignals() const = 0;
};

class Detector : public DetectorPresetsControl, public VideoRecorderControl
{
};

} // namespace qel::video::detector::core
