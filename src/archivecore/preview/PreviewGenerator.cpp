/*
 * Turns one moment of a segment file into PNG bytes by way of a temporary file named after the
 * device id. The constructor checks the id and builds the pipeline for that path;
 * generatePreview() clears the path, runs the pipeline and reads the result back. The pipeline
 * reports nothing directly: a missing or empty file is what tells that no picture was made. One
 * path serves every call, so calls on one generator must not overlap.
 */
#include "archivecore/preview/PreviewGenerator.h"

#include "log/Logger.h"
#include "qttypes/FileLocations.h"
#include "qttypes/Strings.h"

#include <QFile>

#include <filesystem>
#include <system_error>

namespace qel::archive::preview {

using appkit::logger::SeverityLevel;

namespace preview_generator {

// The id as one file name component, as for the HLS folders.
bool validComponent(const QString& id)
{
    // The id becomes part of a path: "cam/1" would give "frame_cam/1.png", a file in another
    // folder, so separators are refused.
    return !id.isEmpty() && id != QLatin1String(".") && id != QLatin1String("..") && !id.contains(QLatin1Char('/'))
           && !id.contains(QLatin1Char('\\')) && !id.contains(QChar(0));
}

} // namespace preview_generator

PreviewGenerator::PreviewGenerator(const QString& deviceId)
{
    if (!preview_generator::validComponent(deviceId)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "PreviewGenerator: device id '"
                                         << strings::escapedForLog(strings::toUtf8(deviceId), strings::maxLoggedTextBytes)
                                         << "' is not a valid file name; no previews are made";
        // Leaves m_pipeline null and m_temporaryPath empty, which the other methods check for.
        return;
    }
    m_temporaryPath = appkit::cacheFile("frame_" + strings::toUtf8(deviceId) + ".png");
    m_pipeline = std::make_unique<PreviewGeneratorPipeline>(m_temporaryPath);
}

std::vector<QByteArray> PreviewGenerator::generatePreview(const std::string& segmentPath, unsigned int offsetMs,
                                                          const qel::video::detector::core::FrameRect& rect)
{
    if (!m_pipeline) {
        return {};
    }
    // A picture left by a run that never finished (a crash) must not pass for this one.
    std::error_code error;
    std::filesystem::remove(std::filesystem::u8path(m_temporaryPath), error);
    m_pipeline->generatePreview(segmentPath, offsetMs, rect);
    QByteArray bytes = readPreviewFromCache();
    // Covers an early return in the pipeline, a decode or encode that ran out of time, and a file
    // that cannot be opened.
    if (bytes.isEmpty()) {
        return {};
    }
    return {bytes};
}

QByteArray PreviewGenerator::readPreviewFromCache() const
{
    if (m_temporaryPath.empty()) {
        return {};
    }
    QByteArray bytes;
    QFile file(QString::fromStdString(m_temporaryPath));
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
        file.close();
    }
    // In any case, so that no picture is ever read twice.
    std::error_code error;
    std::filesystem::remove(std::filesystem::u8path(m_temporaryPath), error);
    return bytes;
}

const std::string& PreviewGenerator::temporaryPath() const
{
    return m_temporaryPath;
}

PreviewGeneratorPipeline* PreviewGenerator::pipeline()
{
    // Still owned by the generator; null when the device id was refused.
    return m_pipeline.get();
}

} // namespace qel::archive::preview
