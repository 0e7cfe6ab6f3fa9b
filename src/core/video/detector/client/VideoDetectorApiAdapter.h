#pragma once

#include "core/video/detector/client/Detector.h"

#include <QJsonObject>
#include <QString>

#include <gsl/gsl>

#include <functional>
#include <memory>

namespace http {
class Call;
class HttpClient;
} // namespace http

namespace qel::video::detector::client {

// The video detector of a device service over its HTTP API: its presets and whether it records.
// Commands change the mirror at once and restore it when the device refuses. Lives on the thread of
// the HTTP client's requests, which outlives it.
class VideoDetectorApiAdapter : public core::Detector
{
public:
    // Asks for the presets, the current preset and the recording state at once.
    explicit VideoDetectorApiAdapter(gsl::not_null<http::HttpClient*> client);
    ~VideoDetectorApiAdapter() override;

    VideoDetectorApiAdapter(const VideoDetectorApiAdapter&) = delete;
    VideoDetectorApiAdapter& operator=(const VideoDetectorApiAdapter&) = delete;

    std::vector<core::DetectorPreset> presets() const override;
    std::string currentPreset() const override;
    void setCurrentPreset(const std::string& id) override;
    core::DetectorPresetsSignals* detectorPresetsSignals() const override;

    bool isVideoRecording() const override;
    void startVideoRecording() override;
    void stopVideoRecording() override;
    core::VideoRecorderSignals* videoRecorderSignals() const override;

    // Sends the three queries again, as on a new connection of the device.
    void refresh();

private:
    void query(const QString& path, std::function<void(const QJsonObject&)> onAnswer);
    void command(const QString& path, const QJsonObject& body, std::function<void()> onRefused);
    void onError(const QString& operation, int code, const QString& message);
    void setPresets(std::vector<core::DetectorPreset> presets);
    void storeCurrentPreset(std::string id);
    void setRecording(bool recording);

    http::HttpClient* m_client;
    std::unique_ptr<core::DetectorPresetsSignals> m_presetsSignals;
    std::unique_ptr<core::VideoRecorderSignals> m_recorderSignals;
    std::vector<core::DetectorPreset> m_presets;
    std::string m_currentPreset;
    bool m_recording = false;
    // The context of every request callback: gone with the client, so late answers reach nothing.
    std::unique_ptr<QObject> m_requestContext;
};

} // namespace qel::video::detector::client
