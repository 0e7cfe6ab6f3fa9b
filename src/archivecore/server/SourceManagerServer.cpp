#include "archivecore/server/SourceManagerServer.h"

#include "archivecore/server/SourceNames.h"
#include "archivecore/sources/SourcesSettingsStorage.h"
#include "core/utils/DeviceId.h"
#include "core/video/CamerasDataVsJson.h"
#include "httpconnector/AuthHttpClient.h"
#include "httpconnector/HttpUtils.h"
#include "rest/AsyncHttpRequest.h"

#include "json/JsonObject.h"
#include "log/Logger.h"
#include "qttypes/ExceptionText.h"
#include "qttypes/Strings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QScopeGuard>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <exception>

namespace qel::archive::server {

using appkit::logger::SeverityLevel;
using qel::archive::core::Source;
using qel::archive::core::SourceCameraStreamSettings;
using qel::archive::core::SourceCredentials;
using qel::archive::core::SourceSettings;
using qel::video::backend::core::CamerasData;
using qel::video::backend::core::StreamType;

namespace source_manager_server {

const QString deviceIdPath = QStringLiteral("device/get_device_id");
const QString camerasPath = QStringLiteral("cameras/find_all");

// A device's answer reaches the log without the values of members that may hold secrets, cut and on one line.
std::string forLog(const QJsonObject& answer)
{
    return http::peerText(QJsonDocument(http::maskedForLog(answer)).toJson(QJsonDocument::Compact).toStdString());
}

// A text of the device, as it may go into an answer or a log record.
QString peerText(const QString& text)
{
    return QString::fromStdString(http::peerText(strings::toUtf8(text)));
}

// "Request /api/v1/<path> failed", and the request's error text when it has one: an operator sees which of the
// add's requests the device refused.
QString requestFailed(const QString& path, const QString& error)
{
    const QString request = QStringLiteral("Request /api/v1/") + path + QStringLiteral(" failed");
    return error.isEmpty() ? request : request + QStringLiteral(": ") + error;
}

QString unableToAdd(const QString& host, const QString& failure)
{
    return QStringLiteral("Unable to add source with host ") + host + QStringLiteral(": ") + failure;
}

// The requests of one add, answered on a thread of their own: adds at once never share a request object, whose
// endpoint another add could change, nor wait for a thread that answers for another add.
class DeviceQueries
{
public:
    DeviceQueries(const http::ConnectionSettings& endpoint, const QString& token)
        : m_device(new zef::rest::AsyncHttpRequest(endpoint, nullptr))
        , m_cameras(new zef::rest::AsyncHttpRequest(endpoint, nullptr))
    {
        m_thread.setObjectName(QStringLiteral("SourceDiscovery"));
        for (zef::rest::AsyncHttpRequest* request : {m_device, m_cameras}) {
            request->setAuthToken(token);
            request->moveToThread(&m_thread);
        }
        // Deleted on their thread as it ends: their clients' last callbacks run there.
        QObject::connect(&m_thread, &QThread::finished, [device = m_device, cameras = m_cameras]() {
            delete device;
            delete cameras;
        });
        m_thread.start();
    }

    ~DeviceQueries()
    {
        m_thread.quit();
        m_thread.wait();
    }

    DeviceQueries(const DeviceQueries&) = delete;
    DeviceQueries& operator=(const DeviceQueries&) = delete;

    zef::rest::AsyncHttpRequest& device() { return *m_device; }
    zef::rest::AsyncHttpRequest& cameras() { return *m_cameras; }

private:
    QThread m_thread;
    zef::rest::AsyncHttpRequest* m_device;
    zef::rest::AsyncHttpRequest* m_cameras;
};

// The first id that a device hands over and that cannot become a folder, file or database name: its refusal.
std::optional<QString> refusedId(const QString& deviceId, const CamerasData& cameras)
{
    if (!isFolderName(deviceId)) {
        return QStringLiteral("Invalid device id: ") + peerText(deviceId);
    }
    for (const auto& camera : cameras.cameras) {
        const bool recorded = std::any_of(camera.streams.begin(), camera.streams.end(),
                                          [](const auto& stream) { return stream.type == StreamType::full_size; });
        if (!recorded) {
            continue;
        }
        const QString cameraId = QString::fromStdString(camera.id);
        if (!isFolderName(cameraId)) {
            return QStringLiteral("Invalid camera id: ") + peerText(cameraId);
        }
        for (const auto& stream : camera.streams) {
            if (stream.type == StreamType::full_size && !isFolderName(stream.id)) {
                return QStringLiteral("Invalid stream id: ") + peerText(stream.id);
            }
        }
    }
    return std::nullopt;
}

// Only full-size streams are recorded; each gets an RTSP entry on the source's host with the request's login.
std::vector<SourceCameraStreamSettings> convertToStreams(const QString& host, int rtspPort,
                                                         QFlags<zef::gst::RtspProtocols::Protocol> protocols,
                                                         const SourceCredentials& credentials,
                                                         const CamerasData& cameras)
{
    std::vector<SourceCameraStreamSettings> streams;
    for (const auto& camera : cameras.cameras) {
        for (const auto& stream : camera.streams) {
            if (stream.type != StreamType::full_size) {
                continue;
            }
            SourceCameraStreamSettings settings;
            settings.stream = {stream.id, stream.name, stream.type};
            settings.rtsp.host = host;
            settings.rtsp.port = rtspPort;
            settings.rtsp.path = QString::fromStdString(stream.path);
            settings.rtsp.login = credentials.device.login;
            settings.rtsp.password = credentials.device.password;
            settings.rtsp.protocols = protocols;
            streams.push_back(std::move(settings));
        }
    }
    return streams;
}

} // namespace source_manager_server

SourceManagerServer::SourceManagerServer(gsl::not_null<qel::archive::source::SourcesSettingsStorage*> storage,
                                         const SourceEntrySettings& entry, QObject* parent)
    : QObject(parent)
    , m_signals(std::make_unique<qel::archive::core::SourceManagerSignals>())
    , m_storage(storage)
    , m_entry(entry)
{
    m_addPool.setMaxThreadCount(maxAddsAtOnce);
    load();
}

SourceManagerServer::~SourceManagerServer()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_addsChanged.notify_all();
    m_addPool.waitForDone();
    // Adds run also on the threads that wait for their futures; each ends within its requests' time-outs.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_addsChanged.wait(lock, [this]() { return m_activeAdds == 0; });
    m_sources.clear();
}

void SourceManagerServer::load()
{
    const std::vector<SourceSettings> records = m_storage->sources();
    const std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& record : records) {
        registerSource(record);
    }
}

QFuture<SourceManagerServer::SourceAddResult> SourceManagerServer::add(const QString& name, const QString& host,
                                                                 const SourceCredentials& credentials)
{
    // The wait for a place counts from the request, whether the task starts on a pool thread or on the waiter's.
    const auto placeDeadline = std::chrono::steady_clock::now() + addPlaceWait();
    return QtConcurrent::run(&m_addPool, [this, name, host, credentials, placeDeadline]() {
        return addTask(name, host, credentials, placeDeadline);
    });
}

void SourceManagerServer::remove(const QString& id)
{
    const std::lock_guard<std::mutex> announce(m_announceMutex);
    std::shared_ptr<ServerSource> removed;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_sources.find(id);
        if (found != m_sources.end()) {
            removed.reset(found->second.release());
            m_sources.erase(found);
        }
        flushLocked();
    }
    if (removed) {
        const SourceSettings gone = removed->settings();
        APPKIT_LOG(SeverityLevel::INFO) << "SourceManagerServer: source '"
                                        << strings::escapedForLog(strings::toUtf8(gone.id), strings::maxLoggedTextBytes)
                                        << "' removed: host "
                                        << strings::escapedForLog(strings::toUtf8(gone.http.host),
                                                                  strings::maxLoggedTextBytes)
                                        << ", device id "
                                        << strings::escapedForLog(strings::toUtf8(gone.deviceId),
                                                                  strings::maxLoggedTextBytes);
    }
    emit m_signals->sourceRemoved(id);
    if (removed && QThread::currentThread() != thread()) {
        // Behind the queued handlers of the signals emitted before, which may still hold the pointer; the last
        // reference is the queued call's, so the source goes on the owner's thread.
        QMetaObject::invokeMethod(this, [gone = std::move(removed)]() {}, Qt::QueuedConnection);
    }
}

Source* SourceManagerServer::find(const QString& id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_sources.find(id);
    return found == m_sources.end() ? nullptr : found->second.get();
}

std::vector<gsl::not_null<Source*>> SourceManagerServer::findAll() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<gsl::not_null<Source*>> sources;
    sources.reserve(m_sources.size());
    for (const auto& entry : m_sources) {
        sources.emplace_back(entry.second.get());
    }
    return sources;
}

gsl::not_null<qel::archive::core::SourceManagerSignals*> SourceManagerServer::sourceManagerSignals() const
{
    return m_signals.get();
}

std::vector<SourceSettings> SourceManagerServer::settingsSnapshot() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<SourceSettings> list;
    list.reserve(m_sources.size());
    for (const auto& entry : m_sources) {
        list.push_back(entry.second->settings());
    }
    return list;
}

std::optional<SourceSettings> SourceManagerServer::findSettings(const QString& id) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_sources.find(id);
    if (found == m_sources.end()) {
        return std::nullopt;
    }
    return found->second->settings();
}

bool SourceManagerServer::changeHost(const QString& id, const QString& host, const QString& login,
                                     const QString& password)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_sources.find(id);
    return found != m_sources.end() && found->second->tryChangeHost(host, login, password);
}

void SourceManagerServer::setAddPlaceWait(std::chrono::milliseconds wait)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_addPlaceWait = wait;
}

void SourceManagerServer::setAddTimeout(std::chrono::milliseconds timeout)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_addTimeout = timeout;
}

std::chrono::milliseconds SourceManagerServer::addTimeout() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_addTimeout;
}

std::chrono::milliseconds SourceManagerServer::addPlaceWait() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_addPlaceWait;
}

SourceManagerServer::SourceAddResult SourceManagerServer::addTask(const QString& name, const QString& host,
                                                            const SourceCredentials& credentials,
                                                            std::chrono::steady_clock::time_point placeDeadline)
{
    if (std::optional<SourceAddResult> refusal = takePlace(host, placeDeadline)) {
        return *refusal;
    }
    return askDevice(name, host, credentials, nullptr);
}

SourceManagerServer::SourceAddResult SourceManagerServer::addAndWait(const QString& name, const QString& host,
                                                               const SourceCredentials& credentials)
{
    const auto called = std::chrono::steady_clock::now();
    const auto deadline = called + addTimeout();
    if (std::optional<SourceAddResult> refusal = takePlace(host, std::min(deadline, called + addPlaceWait()))) {
        return *refusal;
    }
    auto wait = std::make_shared<AddWait>();
    // A place is a thread of the pool: the task starts at once.
    QtConcurrent::run(&m_addPool, [this, name, host, credentials, wait]() {
        SourceAddResult result = askDevice(name, host, credentials, wait.get());
        const std::lock_guard<std::mutex> lock(wait->mutex);
        wait->result = std::move(result);
        wait->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(wait->mutex);
    if (!wait->done.wait_until(lock, deadline, [&wait]() { return wait->result.has_value(); })) {
        if (!wait->registering) {
            wait->givenUp = true;
            lock.unlock();
            // Only an administrator can add: no flood of these records to bound.
            APPKIT_LOG(SeverityLevel::WARNING)
                << "SourceManagerServer: source with host " << strings::escapedForLog(strings::toUtf8(host), strings::maxLoggedTextBytes)
                << " not added: its device did not answer within "
                << std::chrono::duration_cast<std::chrono::milliseconds>(addTimeout()).count() << " ms";
            return {nullptr, source_manager_server::unableToAdd(host, QStringLiteral("the device did not answer in time")),
                    {}};
        }
        // The registration takes the lock and the file only, no device.
        wait->done.wait(lock, [&wait]() { return wait->result.has_value(); });
    }
    return *wait->result;
}

std::optional<SourceManagerServer::SourceAddResult> SourceManagerServer::takePlace(
    const QString& host, std::chrono::steady_clock::time_point placeDeadline)
{
    if (!isValidHost(host)) {
        return SourceAddResult{nullptr, QStringLiteral("Invalid host: ") + host, {}};
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    if (hostExistsLocked(host)) {
        return SourceAddResult{nullptr, QStringLiteral("Source with host ") + host + QStringLiteral(" already exists"), {}};
    }
    ++m_activeAdds;
    const bool placed = m_addsChanged.wait_until(
        lock, placeDeadline, [this]() { return m_closing || m_askingAdds < maxAddsAtOnce; });
    if (!placed) {
        --m_activeAdds;
        m_addsChanged.notify_all();
        lock.unlock();
        // Only an administrator can add: no flood of these records to bound.
        APPKIT_LOG(SeverityLevel::WARNING) << "SourceManagerServer: source with host " << strings::toUtf8(host)
                                           << " not added: " << maxAddsAtOnce
                                           << " adds ask their devices, none ended in time";
        return SourceAddResult{
            nullptr, source_manager_server::unableToAdd(host, QStringLiteral("the service is busy, try again later")), {}};
    }
    ++m_askingAdds;
    return std::nullopt;
}

SourceManagerServer::SourceAddResult SourceManagerServer::askDevice(const QString& name, const QString& host,
                                                              const SourceCredentials& credentials, AddWait* wait)
{
    const QString duplicate = QStringLiteral("Source with host ") + host + QStringLiteral(" already exists");
    bool closing = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        closing = m_closing;
    }
    // Under the lock, so that the destructor, once it sees no add, finds nothing of this one left to run.
    const auto finished = qScopeGuard([this]() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        --m_askingAdds;
        --m_activeAdds;
        m_addsChanged.notify_all();
    });
    if (closing) {
        return {nullptr, source_manager_server::unableToAdd(host, QStringLiteral("the service is stopping")), {}};
    }
    Discovery discovery;
    try {
        discovery = discover(name, host, credentials);
    } catch (const std::exception& e) {
        // An answer of the wrong form is a failure of this device like any other. The reader's text may quote the
        // answer: it comes cut and on one line.
        discovery.error = source_manager_server::unableToAdd(host, QString::fromStdString(exception::logText(e)));
        APPKIT_LOG(SeverityLevel::ERROR) << "SourceManagerServer: " << discovery.error;
    }
    if (!discovery.record) {
        return {nullptr, discovery.error, {}};
    }
    if (wait != nullptr) {
        const std::lock_guard<std::mutex> lock(wait->mutex);
        if (wait->givenUp) {
            // Its caller was answered that the device did not answer in time: the source is not added behind it.
            return {nullptr, source_manager_server::unableToAdd(host, QStringLiteral("the device did not answer in time")), {}};
        }
        wait->registering = true;
    }
    ServerSource* source = nullptr;
    SourceSettings added;
    const std::lock_guard<std::mutex> announce(m_announceMutex);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A host change or another add may have taken the host meanwhile.
        if (hostExistsLocked(host)) {
            return {nullptr, duplicate, {}};
        }
        // One "sources" row and one video folder for both: they would overwrite each other's recordings.
        if (const ServerSource* holder = deviceHolderLocked(discovery.record->deviceId)) {
            const QString refusal = QStringLiteral("device id ") + source_manager_server::peerText(discovery.record->deviceId)
                + QStringLiteral(" is used by source ") + holder->id();
            APPKIT_LOG(SeverityLevel::WARNING) << "SourceManagerServer: source with host " << host
                                               << " not added: " << refusal;
            return {nullptr, refusal, {}};
        }
        while (m_sources.count(discovery.record->id) != 0) {
            discovery.record->id = qelcore::generateDeviceId();
        }
        source = registerSource(*discovery.record);
        added = source->settings();
        flushLocked();
    }
    emit m_signals->sourceAdded(source);
    return {source, QString(), added};
}

SourceManagerServer::Discovery SourceManagerServer::discover(const QString& name, const QString& host,
                                                             const SourceCredentials& credentials)
{
    SourceSettings record;
    record.name = name.toStdString();
    record.id = qelcore::generateDeviceId();
    const http::ConnectionSettings endpoint{host, m_entry.serviceHttpPort};

    // The password as the request gives it; the login is never sent as a password.
    http::AuthHttpClient login(endpoint, credentials.device, nullptr);
    QFuture<http::AuthTokens> loggingIn = login.authenticate(http::Token{});
    loggingIn.waitForFinished();
    const QString token = loggingIn.result().accessToken.value;
    if (token.isEmpty()) {
        // The login client has logged the reason. Without a token the device would refuse the questions, and a
        // silent host would make the add wait for their time-outs too.
        return {std::nullopt, source_manager_server::unableToAdd(host, QStringLiteral("Device login failed"))};
    }

    // Both requests go out before either answer is awaited.
    source_manager_server::DeviceQueries queries(endpoint, token);
    queries.device().get(source_manager_server::deviceIdPath);
    queries.cameras().get(source_manager_server::camerasPath);
    const QJsonObject deviceAnswer = queries.device().waitResult();
    const std::optional<QString> deviceError = queries.device().error();
    const QJsonObject camerasAnswer = queries.cameras().waitResult();
    const std::optional<QString> camerasError = queries.cameras().error();

    // The request's error texts come cut and escaped from the HTTP client.
    if (deviceError) {
        APPKIT_LOG(SeverityLevel::ERROR)
            << "Error during get device id: \"" << *deviceError << "\", default value: " << host;
    } else {
        APPKIT_LOG(SeverityLevel::DEBUG)
            << "Device get_device_id JSON result:" << source_manager_server::forLog(deviceAnswer);
    }
    if (camerasError) {
        APPKIT_LOG(SeverityLevel::ERROR)
            << "Error during get camera streams: "
            << source_manager_server::requestFailed(source_manager_server::camerasPath, *camerasError);
    } else {
        APPKIT_LOG(SeverityLevel::DEBUG)
            << "Cameras find_all JSON result:" << source_manager_server::forLog(camerasAnswer);
    }

    if (deviceError) {
        // An error status may come without a text.
        return {std::nullopt,
                source_manager_server::unableToAdd(
                    host, source_manager_server::requestFailed(source_manager_server::deviceIdPath, *deviceError))};
    }
    record.deviceId = json::fromObject<std::optional<QString>>(deviceAnswer, QStringLiteral("id")).value_or(host);
    const CamerasData cameras = camerasError ? CamerasData{} : FromJsonConverter<CamerasData>::get(camerasAnswer);
    if (const auto refusal = source_manager_server::refusedId(record.deviceId, cameras)) {
        APPKIT_LOG(SeverityLevel::WARNING) << "SourceManagerServer: source with host " << host
                                           << " not added: " << *refusal;
        return {std::nullopt, *refusal};
    }
    record.streams = source_manager_server::convertToStreams(host, m_entry.rtspPort, m_entry.rtspProtocols,
                                                              credentials, cameras);
    record.http = endpoint;
    record.broadcast = {host, m_entry.serviceBroadcastPort};
    return {record, QString()};
}

ServerSource* SourceManagerServer::registerSource(const SourceSettings& record)
{
    if (m_sources.count(record.id) != 0) {
        return nullptr;
    }
    auto source = std::make_unique<ServerSource>(record);
    const QString id = record.id;
    // Queued also on this thread: the handler takes the lock that changeHost(id, ...) holds.
    connect(source->sourceSignals(), &qel::archive::core::SourceSignals::hostChanged, this,
            [this, id](const QString&) { hostChanged(id); }, Qt::QueuedConnection);
    ServerSource* registered = source.get();
    m_sources.emplace(id, std::move(source));
    return registered;
}

bool SourceManagerServer::hostExistsLocked(const QString& host) const
{
    return std::any_of(m_sources.begin(), m_sources.end(),
                       [&host](const auto& entry) { return entry.second->settings().http.host == host; });
}

const ServerSource* SourceManagerServer::deviceHolderLocked(const QString& deviceId) const
{
    const auto found = std::find_if(m_sources.begin(), m_sources.end(),
                                    [&deviceId](const auto& entry) { return entry.second->deviceId() == deviceId; });
    return found == m_sources.end() ? nullptr : found->second.get();
}

void SourceManagerServer::flushLocked()
{
    std::vector<SourceSettings> list;
    list.reserve(m_sources.size());
    for (const auto& entry : m_sources) {
        list.push_back(entry.second->settings());
    }
    m_storage->assign(list);
}

void SourceManagerServer::hostChanged(const QString& id)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_sources.find(id);
    if (found == m_sources.end()) {
        return;
    }
    std::vector<SourceSettings> list = m_storage->sources();
    const auto record =
        std::find_if(list.begin(), list.end(), [&id](const SourceSettings& stored) { return stored.id == id; });
    if (record == list.end()) {
        return;
    }
    *record = found->second->settings();
    m_storage->assign(list);
}

} // namespace qel::archive::server
