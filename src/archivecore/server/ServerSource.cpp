/*
 * Keeps one source's settings behind a mutex and hands out copies, so that a reader sees the
 * record either before or after a host change. tryChangeHost() checks the host, updates the record
 * under the lock and then announces the change. The stream objects are built once in the
 * constructor and their list stays fixed.
 */
#include "archivecore/server/ServerSource.h"

#include "archivecore/server/SourceNames.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <stdexcept>

namespace qel::archive::server {

using appkit::logger::SeverityLevel;
using qel::archive::core::SourceSettings;

ServerSource::ServerSource(const SourceSettings& settings)
    : m_signals(std::make_unique<qel::archive::core::SourceSignals>())
    , m_settings(settings)
{
    m_streams.reserve(m_settings.streams.size());
    // Same order as the settings, so stream(i) belongs to settings().streams[i].
    for (const auto& stream : m_settings.streams) {
        m_streams.push_back(
            std::make_unique<qel::archive::core::SourceStreamImpl>(stream.stream.id, stream.stream.name));
    }
}

ServerSource::~ServerSource() = default;

ServerSource::ID ServerSource::id() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings.id;
}

std::string ServerSource::name() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings.name;
}

QString ServerSource::deviceId() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings.deviceId;
}

std::string ServerSource::host() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings.broadcast.host.toStdString();
}

void ServerSource::changeHost(const QString& host, const QString& login, const QString& password)
{
    tryChangeHost(host, login, password);
}

bool ServerSource::tryChangeHost(const QString& host, const QString& login, const QString& password)
{
    // Tested before the lock is taken: id() in the log line locks the same non-recursive mutex and
    // would deadlock under it.
    if (!isValidHost(host)) {
        APPKIT_LOG(SeverityLevel::WARNING)
            << "ServerSource: host change of '" << id() << "' refused: invalid host: " << strings::peerTextForLog(host);
        return false;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_settings.broadcast.host = host;
        m_settings.http.host = host;
        for (auto& stream : m_settings.streams) {
            stream.rtsp.host = host;
            // Unlike the password, the login is replaced even when it is empty.
            stream.rtsp.login = login;
            if (!password.isEmpty()) {
                stream.rtsp.password = password;
            }
        }
    }
    // Emitted after the lock is released; a directly connected slot that calls settings() would
    // otherwise block on a mutex its own thread holds.
    emit m_signals->hostChanged(host);
    return true;
}

SourceSettings ServerSource::settings() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_settings;
}

int ServerSource::sourcesCount() const
{
    return static_cast<int>(m_streams.size());
}

qel::archive::core::SourceStream* ServerSource::stream(int index) const
{
    // Checked as an int, since -1 cast to size_t would become a huge index.
    if (index < 0 || index >= sourcesCount()) {
        throw std::out_of_range("ServerSource: no camera stream " + std::to_string(index));
    }
    // The source keeps ownership; the pointer is valid as long as the source lives.
    return m_streams[static_cast<std::size_t>(index)].get();
}

gsl::not_null<qel::archive::core::SourceSignals*> ServerSource::sourceSignals() const
{
    return m_signals.get();
}

} // namespace qel::archive::server
