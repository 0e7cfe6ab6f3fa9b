#pragma once

#include "core/archive/Source.h"
#include "core/archive/SourceSettings.h"
#include "core/archive/SourceSignals.h"
#include "core/archive/SourceStream.h"

#include <gsl/pointers>

#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qel::archive::server {

// One stored source of the service with a stream object per camera stream. The record is guarded: changeHost
// runs on an HTTP worker while the main thread reads settings().
class ServerSource : public qel::archive::core::Source
{
public:
    explicit ServerSource(const qel::archive::core::SourceSettings& settings);
    ~ServerSource() override;

    ServerSource(const ServerSource&) = delete;
    ServerSource& operator=(const ServerSource&) = delete;

    ID id() const override;
    std::string name() const override;
    QString deviceId() const override;
    // The host of the feed endpoint.
    std::string host() const override;
    // Moves both endpoints and every RTSP entry to the host with the login; an empty password keeps each
    // stream's stored one, so that protected streams keep working. A text that is no host is refused: logged,
    // nothing changes and nothing is emitted. Emits hostChanged on the calling thread.
    void changeHost(const QString& host, const QString& login, const QString& password) override;
    // The same, telling whether the host was taken.
    bool tryChangeHost(const QString& host, const QString& login, const QString& password);
    qel::archive::core::SourceSettings settings() const override;
    int sourcesCount() const override;
    // Throws std::out_of_range outside 0 .. sourcesCount() - 1.
    qel::archive::core::SourceStream* stream(int index) const override;
    gsl::not_null<qel::archive::core::SourceSignals*> sourceSignals() const override;

private:
    const std::unique_ptr<qel::archive::core::SourceSignals> m_signals;
    mutable std::mutex m_mutex;
    qel::archive::core::SourceSettings m_settings;
    // Id and name only, which never change: read without the lock.
    std::vector<std::unique_ptr<qel::archive::core::SourceStreamImpl>> m_streams;
};

} // namespace qel::archive::server
