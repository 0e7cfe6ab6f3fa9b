#include "archivecore/video/PlaylistGeneratorImpl.h"

#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/HlsSegmentsTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/video/FileNames.h"

#include <QUrl>

#include <algorithm>
#include <chrono>
#include <vector>

namespace qel::archive::video {

PlaylistGeneratorImpl::PlaylistGeneratorImpl(gsl::not_null<qel::archive::dao::TableProvider*> provider)
    : m_provider(provider)
    , m_hlsSegments(provider->hlsSegmentsTable())
    , m_sources(provider->deviceSourcesTable())
    , m_generator(qel::archive::hls::buildPlaylist())
{
}

PlaylistGeneratorImpl::~PlaylistGeneratorImpl() = default;

std::string PlaylistGeneratorImpl::generate(const qel::archive::core::PlaylistSettings& settings) const
{
    const auto prefix = createUrl(settings);
    // Looked up only: a request must not add rows to "sources" with ids of its own choice.
    const auto sourceId = m_sources->findSourceId(settings.deviceId);
    std::vector<qel::archive::hls::Segment> segments;
    if (sourceId) {
        segments = m_hlsSegments->selectSegments(settings.begin, settings.end, *sourceId, settings.streamId);
    }
    std::chrono::milliseconds offset{0};
    if (!segments.empty()) {
        // A begin before the first recording starts the player at that recording: players count a
        // negative offset back from the end of the playlist.
        offset = std::chrono::milliseconds(std::max<qint64>(0, segments.front().start.msecsTo(settings.begin)));
    }
    return m_generator->generate(segments, prefix, offset);
}

QString PlaylistGeneratorImpl::createUrl(const qel::archive::core::PlaylistSettings& settings)
{
    QUrl url;
    url.setScheme("http");
    url.setHost(settings.host, QUrl::DecodedMode);
    url.setPort(settings.port);
    url.setPath(QString::fromStdString(FileNames::hlsUrlPath(settings.deviceId, settings.streamId)),
                QUrl::DecodedMode);
    return url.toString();
}

} // namespace qel::archive::video
