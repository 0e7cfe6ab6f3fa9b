#pragma once

#include "archivecore/preview/PreviewGeneratorPipeline.h"
#include "video/TrackRects.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace qel::archive::preview {

// Makes one picture at a time through a temporary file of its own source, "../cache/frame_<device id>.png",
// so that the generators of different sources never read or delete each other's picture. The file is gone
// after every call.
class PreviewGenerator
{
public:
    // A device id that is not one valid file name component makes no pictures (logged once).
    explicit PreviewGenerator(const QString& deviceId);

    // No element when no picture was made, else the PNG bytes.
    std::vector<QByteArray> generatePreview(const std::string& segmentPath, unsigned int offsetMs,
                                            const qel::video::detector::core::FrameRect& rect);
    QByteArray readPreviewFromCache() const;

    // Empty when the device id was refused.
    const std::string& temporaryPath() const;
    PreviewGeneratorPipeline* pipeline();

private:
    std::string m_temporaryPath;
    std::unique_ptr<PreviewGeneratorPipeline> m_pipeline;
};

} // namespace qel::archive::preview
