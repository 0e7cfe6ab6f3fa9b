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

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace qel::archive::source {
class SourcesSettingsStorage;
}

namespace qel::archive::server {

// The sources of the running service: one ServerSource per stored record, added from a name, a host and a device
// login (the device is asked for its id and cameras), removed and re-hosted; the sources file is rewritten after
// every change, in the map's order.
//
// Threads: lookups, adds and removals come from HTTP workers, host changes are handled on the owner's (main)
// thread. Each add asks its device with requests of its own, answered on a thread of its own, so adds at once
// never see each other's answers; at most maxAddsAtOnce ask their devices at once, the others wait for a turn, for
// a bounded time (setAddPlaceWait) after which they are refused as the service being busy. An add whose device
// login fails ends there, without asking the device anything else.
// One mutex guards the map and the stored list. A removal takes the source out of the map and the file at once;
// its object is destroyed on the owner's thread, behind the handlers of what was announced before, so a pointer
// that add, find or findAll hands out stays valid until the owner's thread has handled that removal. A caller on
// another thread uses the copies below (settingsSnapshot, findSettings) and changeHost(id, ...) instead of holding
// the pointer. Additions and removals are announced in the order in which they changed the map.
class SourceManagerServer : public QObject, public qel::archive::core::SourceManager
{
    Q_OBJECT

public:
    // Adds that ask their devices at the same time.
    static constexpr int maxAddsAtOnce = 16;
    // How long an add waits for one of those places, from its call, before it is answered that the service is busy.
    static constexpr std::chrono::milliseconds defaultAddPlaceWait{10000};
    // The longest addAndWait holds its caller, from its call, whatever the device does: past the place wait, a
    // login and the device's two answers take their time-outs (some 17 s), but a device that trickles its
    // answers would hold them for as long as it likes.
    static constexpr std::chrono::milliseconds defaultAddTimeout{30000};

    SourceManagerServer(gsl::not_null<qel::archive::source::SourcesSettingsStorage*> storage,
                        const SourceEntrySettings& entry, QObject* parent = nullptr);
    // Waits for the running adds (each ends within its requests' time-outs); writes nothing and emits nothing.
    ~SourceManagerServer() override;

    SourceManagerServer(const SourceManagerServer&) = delete;
    SourceManagerServer& operator=(const SourceManagerServer&) = delete;

    // Registers every stored record not registered yet (the constructor does it once).
    void load();

    // The arguments are copied into the task. Results: the new source, or {null, text}: "Invalid host: " + host,
    // "Source with host " + host + " already exists", "Unable to add source with host " + host + ": " + the
    // failure of the login or of the device id, "the service is busy, try again later" when no place to ask a
    // device came free in time, or the reader's text of an answer that cannot be read (an "id"
    // that is no text, a camera list of the wrong form); "Invalid device id: ", "Invalid camera id: " or
    // "Invalid stream id: " + the escaped id when an id is no folder name (isFolderName); "device id " + id +
    // " is used by source " + the id of the source that has it. A refused source leaves nothing behind.
    QFuture<SourceAddResult> add(const QString& name, const QString& host,
                                 const qel::archive::core::SourceCredentials& credentials) override;
    // From any thread: once it returns, the source is out of the map and the file, and an add of its host is not
    // refused. Rewrites the file and emits sourceRemoved (on the calling thread) also for an id that is not there.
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
    // add() waited for on the caller's thread (an HTTP worker), which never runs the device's part itself and
    // waits at most the add time-out from the call: past it, the result is {null, "Unable to add source with host
    // " + host + ": the device did not answer in time"}, and the add, once its device ends, registers nothing.
    // The wait for a place to ask a device is the caller's.
    SourceAddResult addAndWait(const QString& name, const QString& host,
                               const qel::archive::core::SourceCredentials& credentials);
    // For adds called from now on.
    void setAddPlaceWait(std::chrono::milliseconds wait);
    void setAddTimeout(std::chrono::milliseconds timeout);

private:
    // What discovery found: a record to register, or the refusal's text.
    struct Discovery
    {
        std::optional<qel::archive::core::SourceSettings> record;
        QString error;
    };

    // What an add's caller and its task share: the result, and whether the caller has given up waiting (then
    // the task registers nothing) or the task has begun registering (then the caller waits for that).
    struct AddWait
    {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<SourceAddResult> result;
        bool givenUp = false;
        bool registering = false;
    };

    SourceAddResult addTask(const QString& name, const QString& host,
                            const qel::archive::core::SourceCredentials& credentials,
                            std::chrono::steady_clock::time_point placeDeadline);
    // The checks before a device is asked and the wait for a place to ask it: the refusal, or nothing when the
    // add holds a place (counted in m_activeAdds and m_askingAdds) and goes on with askDevice.
    std::optional<SourceAddResult> takePlace(const QString& host, std::chrono::steady_clock::time_point placeDeadline);
    // With a place: asks the device and registers what it found, unless the caller gave up meanwhile; gives the
    // place back.
    SourceAddResult askDevice(const QString& name, const QString& host,
                              const qel::archive::core::SourceCredentials& credentials, AddWait* wait);
    std::chrono::milliseconds addPlaceWait() const;
    std::chrono::milliseconds addTimeout() const;
    Discovery discover(const QString& name, const QString& host,
                       const qel::archive::core::SourceCredentials& credentials);
    // Under the lock.
    ServerSource* registerSource(const qel::archive::core::SourceSettings& record);
    bool hostExistsLocked(const QString& host) const;
    // The source that has the device id, or null.
    const ServerSource* deviceHolderLocked(const QString& deviceId) const;
    void flushLocked();
    void hostChanged(const QString& id);

    // Held across a change of the map and its announcement, before m_mutex: announcements keep the changes' order.
    std::mutex m_announceMutex;
    mutable std::mutex m_mutex;
    std::unordered_map<QString, std::unique_ptr<ServerSource>> m_sources;
    // Under m_mutex: adds inside their task, adds asking their devices, and the destructor's mark.
    std::condition_variable m_addsChanged;
    int m_activeAdds = 0;
    int m_askingAdds = 0;
    bool m_closing = false;
    std::chrono::milliseconds m_addPlaceWait = defaultAddPlaceWait;
    std::chrono::milliseconds m_addTimeout = defaultAddTimeout;
    const std::unique_ptr<qel::archive::core::SourceManagerSignals> m_signals;
    qel::archive::source::SourcesSettingsStorage* m_storage;
    const SourceEntrySettings m_entry;
    QThreadPool m_addPool;
};

} // namespace qel::archive::server
