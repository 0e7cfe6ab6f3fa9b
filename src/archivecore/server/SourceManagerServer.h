#pragma once

#include "archivecore/server/ServerSource.h"
#include "archivecore/settings/Settings.h"
#include "core/archive/SourceCredentials.h"
#include "core/archive/SourceManager.h"
#include "core/archive/SourceManagerSignals.h"
#include "core/archive/SourceSettings.h"

#include <gsl/pointers>

#include <QFuture>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qel::archive::source {
class SourcesSettingsStorage;
}

namespace zef::rest {
class AsyncHttpRequest;
}

namespace qel::archive::server {

// The sources of the running service: one ServerSource per stored record, added from a name, a host and a device
// login (the device is asked for its id and cameras), removed and re-hosted; the sources file is rewritten after
// every change, in the map's order.
//
// Threads: lookups come from HTTP workers, removals and host changes are handled on the owner's (main) thread, adds
// run on a pool of one thread of the manager's own, so one add at a time and queries never wait behind a slow
// device. One mutex guards the map and the stored list; a source is destroyed only under it. A pointer that add,
// find or findAll hands out stays valid until that source's removal on the main thread; a caller on another thread
// uses the copies below (settingsSnapshot, findSettings) and changeHost(id, ...) instead of holding the pointer.
// The device requests are sent from the owner's thread, which must run its event loop while an add runs.
class SourceManagerServer : public QObject, public qel::archive::core::SourceManager
{
    Q_OBJECT

public:
    SourceManagerServer(gsl::not_null<qel::archive::source::SourcesSettingsStorage*> storage,
                        const SourceEntrySettings& entry, QObject* parent = nullptr);
    // Waits for a running add; writes nothing and emits nothing.
    ~SourceManagerServer() override;

    SourceManagerServer(const SourceManagerServer&) = delete;
    SourceManagerServer& operator=(const SourceManagerServer&) = delete;

    // Registers every stored record not registered yet (the constructor does it once).
    void load();

    // The arguments are copied into the task. Results: the new source, or {null, text}: "Invalid host: " + host,
    // "Source with host " + host + " already exists", "Unable to add source with host " + host + ": " + the
    // failure of the login or of the device id, "Invalid device id: " + id. An answer that cannot be read (an "id"
    // that is no text, a camera list of the wrong form) ends the future with an exception and adds nothing.
    QFuture<SourceAddResult> add(const QString& name, const QString& host,
                                 const qel::archive::core::SourceCredentials& credentials) override;
    // Rewrites the file and emits sourceRemoved also for an id that is not there.
    void remove(const QString& id) override;
    qel::archive::core::Source* find(const QString& id) const override;
    std::vector<gsl::not_null<qel::archive::core::Source*>> findAll() const override;
    gsl::not_null<qel::archive::core::SourceManagerSignals*> sourceManagerSignals() const override;

    // Copies taken under the lock, for any thread; map order.
    std::vector<qel::archive::core::SourceSettings> settingsSnapshot() const;
    std::optional<qel::archive::core::SourceSettings> findSettings(const QString& id) const;
    // Re-hosts the source under the lock (ServerSource::changeHost); false when there is no such source or the
    // host is refused.
    bool changeHost(const QString& id, const QString& host, const QString& login, const QString& password);

private:
    // What discovery found: a record to register, or the refusal's text.
    struct Discovery
    {
        std::optional<qel::archive::core::SourceSettings> record;
        QString error;
    };

    SourceAddResult addTask(const QString& name, const QString& host,
                            const qel::archive::core::SourceCredentials& credentials);
    Discovery discover(const QString& name, const QString& host,
                       const qel::archive::core::SourceCredentials& credentials);
    // Under the lock.
    ServerSource* registerSource(const qel::archive::core::SourceSettings& record);
    bool hostExistsLocked(const QString& host) const;
    void flushLocked();
    void hostChanged(const QString& id);
    void sendGet(zef::rest::AsyncHttpRequest* request, const http::ConnectionSettings& endpoint, const QString& token,
                 const QString& path);

    mutable std::mutex m_mutex;
    std::unordered_map<QString, std::unique_ptr<ServerSource>> m_sources;
    const std::unique_ptr<qel::archive::core::SourceManagerSignals> m_signals;
    qel::archive::source::SourcesSettingsStorage* m_storage;
    const SourceEntrySettings m_entry;
    // Children, living on the owner's thread; used by one add at a time.
    zef::rest::AsyncHttpRequest* m_deviceRequest;
    zef::rest::AsyncHttpRequest* m_camerasRequest;
    QThreadPool m_addPool;
};

} // namespace qel::archive::server
