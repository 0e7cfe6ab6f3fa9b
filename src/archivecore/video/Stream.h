#pragma once

#include "core/camera/CameraStreamParams.h"
#include "core/properties/RtspEntrySettings.h"

#include <QString>

namespace qel::archive::video {

// One camera stream as the service records it: its id and its RTSP address. The address never carries
// the login or the password, so that it can be logged and reported; the recorder gets them apart.
class Stream : public qelcore::CameraStreamParams
{
public:
    Stream(const QString& id, const qelcore::RtspEntrySettings& rtsp);
    ~Stream() override;

    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    QString id() const override;
    // "Stream <id>".
    QString name() const override;
    // Nothing in the service names a stream; the name stays formed from the id.
    void setName(const QString& name) override;
    QString fullSizeUrl() const override;
    void setFullSizeUrl(const QString& url) override;
    // The service records no preview stream: always empty.
    QString previewUrl() const override;
    void setPreviewUrl(const QString& url) override;
    gsl::not_null<qelcore::CameraStreamParamsSignals*> streamParamsSignals() const override;

    // "rtsp://<host>:<port>/<path>", without user information.
    static QString rtspUrl(const qelcore::RtspEntrySettings& rtsp);

private:
    QString m_id;
    QString m_fullSizeUrl;
    qelcore::CameraStreamParamsSignals* m_signals;
};

} // namespace qel::archive::video
