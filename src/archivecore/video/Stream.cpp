/*
 * Holds one stream's id and address and signals address changes; the name is formed from the id,
 * and the setters for name and preview do nothing.
 */
#include "archivecore/video/Stream.h"

#include <QUrl>

namespace qel::archive::video {

Stream::Stream(const QString& id, const qelcore::RtspEntrySettings& rtsp)
    : m_id(id)
    , m_fullSizeUrl(rtspUrl(rtsp))
    , m_signals(new qelcore::CameraStreamParamsSignals())
{
}

Stream::~Stream()
{
    delete m_signals;
}

QString Stream::id() const
{
    return m_id;
}

QString Stream::name() const
{
    return QString("Stream %1").arg(m_id);
}

void Stream::setName(const QString&)
{
}

QString Stream::fullSizeUrl() const
{
    return m_fullSizeUrl;
}

void Stream::setFullSizeUrl(const QString& url)
{
    // Stored before the signal, so a slot that reads fullSizeUrl gets the new address.
    m_fullSizeUrl = url;
    emit m_signals->fullSizeUrlChanged(url);
}

QString Stream::previewUrl() const
{
    return {};
}

void Stream::setPreviewUrl(const QString&)
{
}

gsl::not_null<qelcore::CameraStreamParamsSignals*> Stream::streamParamsSignals() const
{
    return m_signals;
}

QString Stream::rtspUrl(const qelcore::RtspEntrySettings& rtsp)
{
    QUrl url;
    url.setScheme("rtsp");
    url.setHost(rtsp.host, QUrl::DecodedMode);
    url.setPort(rtsp.port);
    // The slash is needed: QUrl takes a host followed by a path without one as invalid and returns
    // an empty string.
    url.setPath("/" + rtsp.path, QUrl::DecodedMode);
    return url.toString();
}

} // namespace qel::archive::video
