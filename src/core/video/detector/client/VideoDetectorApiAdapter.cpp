/*
 * Keeps a local copy of a detector's state, filled by GET queries and changed by POST commands
 * ahead of their answers. Query answers, commands and refusals go through the same three setters,
 * which store the value and then emit the signal, even when the value is equal to the old one. The
 * getters read the copy and do not wait for the device. A query that fails or brings an unreadable
 * answer is logged and leaves the copy as it was.
 */
#include "core/video/detector/client/VideoDetectorApiAdapter.h"

#include "core/video/detector/client/DetectorPresetVsJson.h"

#include "httpconnector/Call.h"
#include "httpconnector/HttpClient.h"
#include "json/FromJson.h"
#include "json/parsers/General.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"
#include "qttypes/ExceptionText.h"

#include <QPointer>

namespace qel::video::detector::client {

namespace video_detector_api_adapter {

using appkit::logger::SeverityLevel;

const QString findAllPath = QStringLiteral("presets/find_all");
const QString getCurrentPath = QStringLiteral("presets/get_current");
const QString isRecordingPath = QStringLiteral("video_recorder/is_recording");

} // namespace video_detector_api_adapter

using namespace video_detector_api_adapter;

VideoDetectorApiAdapter::VideoDetectorApiAdapter(gsl::not_null<http::HttpClient*> client)
    : m_client(client.get())
    , m_presetsSignals(std::make_unique<core::DetectorPresetsSignals>())
    , m_recorderSignals(std::make_unique<core::VideoRecorderSignals>())
    , m_requestContext(std::make_unique<QObject>())
{
    // A queued connection has to copy the signal's arguments by metatype, and Qt drops the call
    // when the type is not registered. The name must match the text in the signal's declaration.
    qRegisterMetaType<std::vector<core::DetectorPreset>>("std::vector<qel::video::detector::core::DetectorPreset>");
    qRegisterMetaType<std::string>("std::string");
    refresh();
}

// Members are destroyed in reverse order, so m_requestContext, declared last, goes first and the
// QPointers to it are null before the signals and the mirror are gone.
VideoDetectorApiAdapter::~VideoDetectorApiAdapter() = default;

void VideoDetectorApiAdapter::refresh()
{
    // The three queries are independent: their answers may come in any order, and a failed one
    // does not hold up the others.
    query(findAllPath, [this](const QJsonObject& answer) {
        setPresets(FromJsonConverter<core::DetectorPresetsData>::get(answer).presets);
    });
    query(getCurrentPath, [this](const QJsonObject& answer) {
        storeCurrentPreset(FromJsonConverter<core::DetectorCurrentPresetData>::get(answer).currentPreset);
    });
    // "value" has no default, unlike the members of the other two answers: without it fromObject
    // throws and m_recording stays unchanged.
    query(isRecordingPath,
          [this](const QJsonObject& answer) { setRecording(json::fromObject<bool>(answer, QStringLiteral("value"))); });
}

void VideoDetectorApiAdapter::setCurrentPreset(const std::string& id)
{
    // Read before storeCurrentPreset overwrites it: with "a" current and "b" asked for, a refusal
    // brings "a" back.
    const std::string kept = m_currentPreset;
    command(QStringLiteral("presets/set_current"),
            ToJsonConverter<core::DetectorCurrentPresetData>::convert({id}).toObject(),
            [this, kept]() { storeCurrentPreset(kept); });
    // The id is not looked up in m_presets, so an unknown one is also shown until the device
    // refuses it.
    storeCurrentPreset(id);
}

void VideoDetectorApiAdapter::startVideoRecording()
{
    // May already be true; a refused start then announces videoRecordingStarted a second time.
    const bool kept = m_recording;
    command(QStringLiteral("video_recorder/start"), QJsonObject(), [this, kept]() { setRecording(kept); });
    setRecording(true);
}

void VideoDetectorApiAdapter::stopVideoRecording()
{
    const bool kept = m_recording;
    command(QStringLiteral("video_recorder/stop"), QJsonObject(), [this, kept]() { setRecording(kept); });
    setRecording(false);
}

void VideoDetectorApiAdapter::setPresets(std::vector<core::DetectorPreset> presets)
{
    // Stored before the signal, so a handler that calls presets() sees the new list.
    m_presets = std::move(presets);
    emit m_presetsSignals->presetsChanged(m_presets);
}

void VideoDetectorApiAdapter::storeCurrentPreset(std::string id)
{
    m_currentPreset = std::move(id);
    emit m_presetsSignals->currentPresetChanged(m_currentPreset);
}

void VideoDetectorApiAdapter::setRecording(bool recording)
{
    m_recording = recording;
    if (recording) {
        emit m_recorderSignals->videoRecordingStarted();
    } else {
        emit m_recorderSignals->videoRecordingStopped();
    }
}

void VideoDetectorApiAdapter::query(const QString& path, std::function<void(const QJsonObject&)> onAnswer)
{
    // Becomes null when the context is destroyed. The callbacks capture this as well, and must
    // test alive before touching it.
    const QPointer<QObject> alive(m_requestContext.get());
    m_client->httpGet(path, QJsonObject())
        ->onSuccess([this, alive, path, onAnswer = std::move(onAnswer)](const QJsonObject& answer) {
            if (!alive) {
                return;
            }
            // The converters throw on a wrong type before the setter is called, so the mirror
            // keeps its old value, and the exception does not pass into the HTTP client.
            try {
                onAnswer(answer);
            } catch (const std::exception& error) {
                APPKIT_LOG(SeverityLevel::WARNING) << "Invalid answer to " << path << ": " << exception::logText(error);
            }
        })
        ->onError([this, alive, path](int code, const QString& message) {
            if (alive) {
                onError(path, code, message);
            }
        })
        ->run();
}

void VideoDetectorApiAdapter::command(const QString& path, const QJsonObject& body, std::function<void()> onRefused)
{
    const QPointer<QObject> alive(m_requestContext.get());
    // There is no success handler: the mirror already shows the new state and the answer's body is
    // not needed.
    m_client->httpPost(path, body)
        ->onError([this, alive, path, onRefused = std::move(onRefused)](int code, const QString& message) {
            if (!alive) {
                return;
            }
            onError(path, code, message);
            onRefused();
        })
        ->run();
}

void VideoDetectorApiAdapter::onError(const QString& operation, int code, const QString& message)
{
    // The message may be the detector's answer.
    APPKIT_LOG(SeverityLevel::WARNING) << operation << " failed: " << strings::peerTextForLog(message) << " (" << code
                                       << ")";
}

std::vector<core::DetectorPreset> VideoDetectorApiAdapter::presets() const { return m_presets; }
std::string VideoDetectorApiAdapter::currentPreset() const { return m_currentPreset; }
core::DetectorPresetsSignals* VideoDetectorApiAdapter::detectorPresetsSignals() const { return m_presetsSignals.get(); }
bool VideoDetectorApiAdapter::isVideoRecording() const { return m_recording; }
core::VideoRecorderSignals* VideoDetectorApiAdapter::videoRecorderSignals() const { return m_recorderSignals.get(); }

} // namespace qel::video::detector::client
