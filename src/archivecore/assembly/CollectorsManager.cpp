/*
 * Connects device sources to the archive and takes them down again, giving their stores a limited
 * time for the last writes. A source gets four database sessions and three threads (collectors,
 * store, feed), kept in a record in m_connections, while its top collector stands in m_collectors.
 * A removal moves the record through phases: the collectors and the link stop, the two store
 * threads write out and end, the collectors are deleted, the collectors thread ends, and the
 * record goes. Connecting and removing are posted to the manager's own thread when called from
 * another, so the maps need no lock.
 */
#include "archivecore/assembly/CollectorsManager.h"

#include "archivecore/assembly/ParallelTrackArchive.h"
#include "archivecore/broadcastmessage/BroadcastCollector.h"
#include "archivecore/broadcastmessage/BroadcastDatabaseStore.h"
#include "archivecore/dao/DeviceSourcesTable.h"
#include "archivecore/dao/TableProvider.h"
#include "archivecore/dao/TrackArchiveImpl.h"
#include "archivecore/preview/PreviewCollector.h"
#include "archivecore/segments/SegmentsCollector.h"
#include "archivecore/telemetries/TelemetryCollector.h"
#include "archivecore/telemetries/TelemetryDatabaseStore.h"
#include "archivecore/tracks/TrackCollector.h"
#include "archivecore/tracks/TrackDatabaseStore.h"
#include "archivecore/video/CameraCollector.h"
#include "core/archive/MultiCollector.h"
#include "core/archive/OutageReport.h"
#include "core/archive/TargetMetaSignals.h"
#include "core/archive/ThreadedCollector.h"
#include "core/db/qtbase/Database.h"
#include "core/devices/DeviceConnection.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"
#include "qttypes/ExceptionText.h"

#include <QMetaObject>
#include <QMetaType>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>

namespace qel::archive::assembly {

using appkit::logger::SeverityLevel;
using qel::archive::core::Collector;
using qel::archive::core::SourceSettings;
using qel::archive::core::segments::Type;

namespace collectors_manager {

// Quits the thread from inside it, behind every call already posted to the context living there: Qt drops
// the events still queued when a thread's loop ends, so a direct quit could lose the last stop and flush.
void quitBehindPosted(QObject* context, QThread* thread)
{
    // The lambda runs in the event loop of the thread where the context lives, so the context must
    // live on the very thread that is to end.
    QMetaObject::invokeMethod(context, [thread]() { thread->quit(); }, Qt::QueuedConnection);
}

// As quitBehindPosted, once the stores of the thread have written what they hold or their last write has been
// tried until the deadline: a source removed while the database is away keeps what it received if the database
// comes back by then. The stores share the deadline; they are gone only after the thread has ended.
void finishStoresAndQuit(QObject* context, QThread* thread,
                         std::vector<qel::archive::store::DatabaseMessageStore*> stores,
                         std::chrono::steady_clock::time_point deadline)
{
    QMetaObject::invokeMethod(
        context,
        [thread, stores, deadline]() {
            for (auto* store : stores) {
                // The time left is worked out anew for each store. With 5 s to the deadline, a
                // first store that takes 3 s leaves 2 s for the second; past the deadline a store
                // is still called, with 0.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                store->writeRemaining(std::max(left, std::chrono::milliseconds(0)));
            }
            thread->quit();
        },
        Qt::QueuedConnection);
}

// Waits for the thread until the deadline; past it, the sessions give up (a running statement is cancelled, no
// other runs), so that a database that blocks rather than refuses, a table locked by another client, ends the
// wait too.
void waitOrGiveUp(QThread& thread, std::chrono::steady_clock::time_point deadline,
                  const std::vector<qel::archive::db::ArchiveDbSession*>& sessions)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // wait() takes an unsigned number, so a negative rest would turn into a very long wait; it is
    // raised to 0, which only asks whether the thread has ended.
    if (thread.wait(static_cast<unsigned long>(std::max<std::chrono::milliseconds::rep>(left.count(), 0)))) {
        return;
    }
    for (auto* session : sessions) {
        try {
            if (session != nullptr) {
                // Called from the waiting thread while the awaited one may still be inside a
                // statement. That is the purpose: the statement's end lets the thread go on to its
                // quit.
                session->connection()->giveUp();
            }
        } catch (const std::exception&) {
            // A session without a connection has nothing running.
        }
    }
    // This wait has no limit. It relies on a quit that is already posted to the thread or will be
    // posted by work that the given-up sessions no longer hold up.
    thread.wait();
}

} // namespace collectors_manager

// The recording intervals collector is set up here, before any source, because the collectors of a
// source are wired to it while they are being built.
CollectorsManager::CollectorsManager(gsl::not_null<qel::archive::db::ArchiveDbManager*> dbManager,
                                     const qel::archive::server::VideoCollector& settings, QObject* parent,
                                     const qel::archive::server::FeedStore& feedStore,
                                     const qel::archive::server::TrackBounds& trackBounds,
                                     const qel::archive::server::TelemetryStoreBounds& telemetryStore)
    : QObject(parent)
    , m_dbManager(dbManager)
    , m_videoSettings(settings)
    , m_lastWriteWindow(qel::archive::store::DatabaseMessageStore::lastWriteRetryWindow)
    , m_feedStore(feedStore)
    , m_trackBounds(trackBounds)
    , m_telemetryStore(telemetryStore)
{
    // Queued connections find argument types by name; this makes QString known under its second
    // name as well.
    qRegisterMetaType<QString>("Source::ID");
    initSegmentsCollector();
}

// Blocks until every thread has ended. The steps are those of removeSource, but QThread::wait
// delivers no queued events, so storeThreadEnded and finishRemoval do not run meanwhile; the
// destructor waits for the threads and calls deleteCollectors itself.
CollectorsManager::~CollectorsManager()
{
    APPKIT_LOG(SeverityLevel::DEBUG) << "Stopping collectors and collectors threads";
    // One deadline for every last write of the stop, whatever the database does.
    const auto deadline = std::chrono::steady_clock::now() + m_lastWriteWindow;
    // Each step at DEBUG with its time, so that a slow stop shows where it waits.
    auto stepBegan = std::chrono::steady_clock::now();
    // Holds stepBegan by reference and moves it on, so each line gives the time since the previous
    // step, not since the start of the stop.
    const auto logStep = [&stepBegan](const char* step) {
        const auto now = std::chrono::steady_clock::now();
        APPKIT_LOG(SeverityLevel::DEBUG) << "CollectorsManager stop: " << step << " took "
                                         << std::chrono::duration<double>(now - stepBegan).count() << " s";
        stepBegan = now;
    };
    // Every source goes through the steps of a removal, all sources at once, from wherever its removal stands.
    for (auto& [id, record] : m_connections) {
        // A source in a later phase has had its stop posted by removeSource, with the deadline of
        // that removal; a second stopSource would post the steps twice.
        if (record.phase == Phase::Running) {
            stopSource(id, record, deadline);
        }
    }
    // The waits come one after another, but the threads have all been told to stop by now and work
    // side by side. Ten sources therefore share one window instead of needing ten.
    for (auto& [id, record] : m_connections) {
        collectors_manager::waitOrGiveUp(*record.feedThread, deadline, sessionsOf(record));
    }
    logStep("the feed stores' last writes");
    for (auto& [id, record] : m_connections) {
        collectors_manager::waitOrGiveUp(*record.storeThread, deadline, sessionsOf(record));
    }
    logStep("the telemetry and track stores' last writes");
    // Must come after both store threads of each source have ended and before deleteCollectors,
    // which deletes the stores that are counted.
    reportUnwritten();
    for (auto& [id, record] : m_connections) {
        // Records already in StoppingCollectors have had their collectors deleted and their
        // thread's quit posted.
        if (record.phase == Phase::StoppingStores) {
            deleteCollectors(id, record);
        }
    }
    // These threads end on the lambda that deleteCollectors posted, which deletes the link first.
    for (auto& [id, record] : m_connections) {
        collectors_manager::waitOrGiveUp(*record.collectorsThread, deadline, sessionsOf(record));
    }
    logStep("the collectors and links");
    // The intervals go last: the collectors' stopped signals are queued to this thread, and with
    // the collectors threads ended no more can arrive behind the quit.
    if (m_segmentsThread != nullptr) {
        if (m_segmentsCollector != nullptr) {
            collectors_manager::quitBehindPosted(m_segmentsCollector, m_segmentsThread);
        } else {
            m_segmentsThread->quit();
        }
        collectors_manager::waitOrGiveUp(*m_segmentsThread, deadline, {m_segmentsSession.get()});
    }
    // The collector that used this session was deleted on its thread by the finished handler,
    // before the wait above could return.
    m_segmentsSession.reset();
    delete m_segmentsThread;
    logStep("the recording intervals");
    // The map holds plain pointers and clearing it deletes nothing; deleteCollectors has done
    // that. The records own their threads, and a QThread must not be destroyed while it runs,
    // which is why they are cleared only after the waits.
    m_collectors.clear();
    m_connections.clear();
    logStep("the sources' sessions and threads");
}

// Counts for stops that begin later; a removal under way keeps the deadline it was started with.
void CollectorsManager::setLastWriteWindow(std::chrono::milliseconds window)
{
    m_lastWriteWindow = window;
}

// The pointers stay owned by the record. All four sessions are listed whichever thread is awaited,
// so when the feed thread overruns the deadline, the sessions used by the source's other threads
// give up too.
std::vector<qel::archive::db::ArchiveDbSession*> CollectorsManager::sessionsOf(const ArchiveConnection& record)
{
    return {record.feedSession.get(), record.collectorsSession.get(), record.tracksSession.get(),
            record.previewSession.get()};
}

// Adds up what all sources still hold into a single log line, by kind of store, and logs nothing
// when all was written.
void CollectorsManager::reportUnwritten()
{
    long long messages = 0;
    long long telemetries = 0;
    long long tracks = 0;
    // The store threads have ended: what their stores hold is read here safely. A source removed before the stop
    // may already have its collectors, and with them its stores, deleted: only the ones still stopping count.
    for (auto& [id, record] : m_connections) {
        if (record.phase != Phase::StoppingStores) {
            continue;
        }
        for (const auto* stores : {&record.feedThreadStores, &record.storeThreadStores}) {
            for (auto* store : *stores) {
                const long long left = store->currentCacheSize();
                if (left == 0) {
                    continue;
                }
                // The kind is found by the store's type, and whatever is neither feed nor
                // telemetry counts as tracks. A new kind of store in these lists needs a branch of
                // its own here.
                if (dynamic_cast<qel::archive::broadcastmessage::BroadcastDatabaseStore*>(store) != nullptr) {
                    messages += left;
                } else if (dynamic_cast<qel::archive::telemetries::TelemetryDatabaseStore*>(store) != nullptr) {
                    telemetries += left;
                } else {
                    tracks += left;
                }
                store->setLossReported();
            }
        }
    }
    if (messages + telemetries + tracks == 0) {
        return;
    }
    APPKIT_LOG(SeverityLevel::ERROR) << "CollectorsManager: " << messages << " feed messages, " << telemetries
                                     << " telemetries and " << tracks << " tracks not written within the stop's "
                                     << std::chrono::duration<double>(m_lastWriteWindow).count()
                                     << " s are lost";
}

// Called from another thread, it returns at once with copies of the list and of stopAsked posted,
// so stopAsked then runs on the manager's thread and whatever it refers to must still exist.
void CollectorsManager::connectToSources(const std::vector<SourceSettings>& sources, std::function<bool()> stopAsked)
{
    if (!onManagerThread()) {
        QMetaObject::invokeMethod(
            this, [this, sources, stopAsked]() { connectToSources(sources, stopAsked); }, Qt::QueuedConnection);
        return;
    }
    for (const auto& source : sources) {
        // Asked before each source, since connecting one opens sessions and queries the database.
        // Sources connected up to then stay connected.
        if (stopAsked && stopAsked()) {
            return;
        }
        connectToSource(source);
    }
}

// Ends in one of five ways: put off until a removal has finished, ignored because the id is
// connected, refused because the device is in use, tried again later for want of a database id, or
// connected. Only the last adds to the maps.
void CollectorsManager::connectToSource(const SourceSettings& source)
{
    if (!onManagerThread()) {
        QMetaObject::invokeMethod(this, [this, source]() { connectToSource(source); }, Qt::QueuedConnection);
        return;
    }
    // Comes before the two checks below, since a source being removed still stands in
    // m_connections and would be taken for a connected one.
    if (removalUnderWay(source)) {
        // Runs once the removal has finished: a remove followed by an add keeps the source, also when the add
        // names the same device under a new id, and the two never share a device's row and folders.
        const auto waiting = std::find_if(m_connectAfterRemoval.begin(), m_connectAfterRemoval.end(),
                                          [&source](const SourceSettings& entry) { return entry.id == source.id; });
        // One entry per id: a second add with new settings takes the place of the first and keeps
        // its position in the queue.
        if (waiting != m_connectAfterRemoval.end()) {
            *waiting = source;
        } else {
            m_connectAfterRemoval.push_back(source);
        }
        return;
    }
    if (m_connections.count(source.id) != 0) {
        APPKIT_LOG(SeverityLevel::WARNING) << "CollectorsManager: source '" << source.id << "' is connected already";
        return;
    }
    for (const auto& [id, record] : m_connections) {
        // If source "a" holds device 7, adding "b" with device 7 is refused outright; it is
        // neither queued nor retried.
        if (record.deviceId == source.deviceId) {
            // One "sources" row and one HLS folder for both: they would overwrite each other's recordings.
            APPKIT_LOG(SeverityLevel::ERROR) << "CollectorsManager: source '" << source.id << "' is refused: its device id '"
                                             << strings::escapedForLog(strings::toUtf8(source.deviceId),
                                                                       strings::maxLoggedTextBytes)
                                             << "' is used by source '" << id << "'";
            return;
        }
    }
    // This attempt replaces a pending retry. The timer of that retry still fires, but finds no
    // entry and does nothing.
    m_retrying.erase(source.id);
    ArchiveConnection record;
    if (!makeConnection(source, record)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "CollectorsManager: source '" << source.id << "' (device '"
                                         << strings::escapedForLog(strings::toUtf8(source.deviceId),
                                                                   strings::maxLoggedTextBytes)
                                         << "') has no database id and is not connected; tried again in "
                                         << m_connectRetryMs << " ms";
        // Each failed attempt ends here again, so the tries go on at the interval until one
        // succeeds or removeSource drops the entry.
        scheduleRetry(source);
        return;
    }
    Collector* top = buildCollectorsForSource(record);
    top->collect();
    // Moving the record moves only the owning pointers. The sessions, threads and stores that the
    // collectors already refer to keep their addresses.
    m_connections.emplace(source.id, std::move(record));
    m_collectors.emplace(source.id, top);
}

// Returns before the source is gone. The rest follows as events: both store threads end,
// storeThreadEnded has the collectors deleted, the collectors thread ends, and finishRemoval drops
// the record.
void CollectorsManager::removeSource(const QString& id)
{
    if (!onManagerThread()) {
        QMetaObject::invokeMethod(this, [this, id]() { removeSource(id); }, Qt::QueuedConnection);
        return;
    }
    // A source may also exist only as a retry or as an add waiting for a removal, so both are
    // dropped first. For a source already being removed, this cancels a later add and leaves the
    // removal itself alone.
    m_retrying.erase(id);
    m_connectAfterRemoval.erase(std::remove_if(m_connectAfterRemoval.begin(), m_connectAfterRemoval.end(),
                                               [&id](const SourceSettings& entry) { return entry.id == id; }),
                                m_connectAfterRemoval.end());
    const auto found = m_connections.find(id);
    if (found == m_connections.end() || found->second.phase != Phase::Running) {
        return;
    }
    ArchiveConnection& record = found->second;
    // Connected before stopSource, or a thread that ends quickly could finish unheard and the
    // removal would stand still. The handlers take the id rather than the record and look it up
    // again, as the record may have moved on or gone by the time they run.
    QObject::connect(record.storeThread.get(), &QThread::finished, this, [this, id]() { storeThreadEnded(id); },
                     Qt::QueuedConnection);
    QObject::connect(record.feedThread.get(), &QThread::finished, this, [this, id]() { storeThreadEnded(id); },
                     Qt::QueuedConnection);
    QObject::connect(record.collectorsThread.get(), &QThread::finished, this, [this, id]() { finishRemoval(id); },
                     Qt::QueuedConnection);
    stopSource(id, record, std::chrono::steady_clock::now() + m_lastWriteWindow);
}

// Includes sources whose removal is still under way, but not those waiting for a removal or for a
// retry.
std::size_t CollectorsManager::sourceCount() const
{
    return m_connections.size();
}

// Taken up by the next retry that is scheduled; a timer already running keeps its time.
void CollectorsManager::setConnectRetryInterval(int milliseconds)
{
    m_connectRetryMs = milliseconds;
}

// Read while a source is being built, so it affects only sources connected later, and of their
// stores only those for telemetries and tracks. Unset, these keep their own interval.
void CollectorsManager::setStoreFlushInterval(int milliseconds)
{
    m_storeFlushIntervalMs = milliseconds;
}

// Used for the cameras of all sources. No number of tries is set, so an absent camera is not bound
// to a count here, and a link that falls silent is told to reconnect.
zef::net::StableLinkPolicySettings CollectorsManager::recordingPolicy()
{
    zef::net::StableLinkPolicySettings policy;
    policy.maxConnectingTries = std::nullopt;
    policy.connectingDelay = std::chrono::milliseconds(1000);
    policy.connectingTimeout = std::chrono::milliseconds(30000);
    policy.respondingTimeout = std::chrono::milliseconds(10000);
    policy.notRespondingAction = zef::net::StableLinkNotRespondingAction::Reconnect;
    return policy;
}

// A failure here does not stop the manager: m_segmentsCollector stays null, the thread runs idle,
// and the sources collect without recording intervals.
void CollectorsManager::initSegmentsCollector()
{
    m_segmentsSession = m_dbManager->newSession("SegmentsCollector");
    delete m_segmentsThread;
    m_segmentsThread = new QThread();
    m_segmentsThread->setObjectName(QStringLiteral("SegmentsCollector"));
    try {
        if (!m_segmentsSession) {
            // Thrown inside the try so that a missing session takes the same way out as a failing
            // constructor.
            throw std::runtime_error("no session");
        }
        m_segmentsCollector = new qel::archive::segments::SegmentsCollector(m_segmentsSession->tableProvider(), nullptr);
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "CollectorsManager: no recording intervals collector: " << exception::logText(error);
        m_segmentsCollector = nullptr;
    }
    // The direct connection runs the lambda on the ending thread itself, where the collector
    // lives. The thread object belongs to the manager's thread, so an automatic connection would
    // queue the deletion there instead.
    QObject::connect(
        m_segmentsThread, &QThread::finished, m_segmentsThread,
        [this]() {
            delete m_segmentsCollector;
            m_segmentsCollector = nullptr;
        },
        Qt::DirectConnection);
    if (m_segmentsCollector != nullptr) {
        // Possible because the collector was created without a parent; Qt does not move an object
        // that has one.
        m_segmentsCollector->moveToThread(m_segmentsThread);
    }
    m_segmentsThread->start(QThread::InheritPriority);
}

// All or nothing: the record is filled, and the threads started, only once the source's database
// id is known. On false the record is untouched and whatever was created here has been released,
// so the caller can simply try again.
bool CollectorsManager::makeConnection(const SourceSettings& source, ArchiveConnection& record)
{
    auto collectorsThread = std::make_unique<QThread>();
    auto storeThread = std::make_unique<QThread>();
    auto feedThread = std::make_unique<QThread>();
    // Has no parent and is held as a plain pointer. Its deletion falls either to the failure
    // branch below or, once connected, to deleteCollectors.
    auto* link = new qelcore::DeviceConnection(source.http, source.broadcast, QStringLiteral("ArchiveClient"), nullptr);
    // A feed that stays down is told at WARNING once; the report is the link's child and lives on its thread.
    auto* feedOutage = new qel::archive::core::OutageReport(
        "CollectorsManager: feed of source '"
            + strings::escapedForLog(strings::toUtf8(source.id), strings::maxLoggedTextBytes) + "' (device '"
            + strings::escapedForLog(strings::toUtf8(source.deviceId), strings::maxLoggedTextBytes) + "', ws://"
            + strings::escapedForLog(strings::toUtf8(source.broadcast.host), strings::maxLoggedTextBytes) + ":"
            + std::to_string(source.broadcast.port) + ")",
        link);
    QObject::connect(link, &qelcore::DeviceConnection::stateChanged, feedOutage,
                     [feedOutage](qelcore::DeviceConnectionState::Value state) {
                         // Every state other than CONNECTED counts as down, including any the link
                         // passes through on its way up.
                         if (state == qelcore::DeviceConnectionState::CONNECTED) {
                             feedOutage->up();
                         } else {
                             feedOutage->down();
                         }
                     });
    // Takes the outage report along as the link's child, so state changes reach the report on the
    // collectors thread.
    link->moveToThread(collectorsThread.get());
    // For a thread that ends while the link still exists. In a removal the link is deleted before
    // the quit, which also undoes this connection.
    QObject::connect(collectorsThread.get(), &QThread::finished, link, &qelcore::DeviceConnection::stop);
    // The sessions' names reach the log: the device's id escaped whole, so that distinct ids keep distinct names.
    const std::string deviceId = strings::toUtf8(source.deviceId);
    const QString collectorsName
        = QStringLiteral("DB_Collectors_") + QString::fromStdString(strings::escapedForLog(deviceId, deviceId.size()));
    collectorsThread->setObjectName(collectorsName);
    storeThread->setObjectName(QStringLiteral("DB_Store_") + source.deviceId);
    feedThread->setObjectName(QStringLiteral("DB_Feed_") + source.deviceId);
    const std::string sessionName = strings::toUtf8(collectorsName);
    // Separate sessions let the source's threads use the database at the same time; the names
    // differ only in their suffix, so that the log tells them apart.
    auto collectorsSession = m_dbManager->newSession(sessionName);
    auto tracksSession = m_dbManager->newSession(sessionName + "_Tracks");
    auto previewSession = m_dbManager->newSession(sessionName + "_Preview");
    auto feedSession = m_dbManager->newSession(sessionName + "_Feed");

    std::optional<int> sourceId;
    try {
        if (collectorsSession && tracksSession && previewSession && feedSession) {
            // Every session's provider is needed later; one that has none fails here already.
            tracksSession->tableProvider();
            previewSession->tableProvider();
            feedSession->tableProvider();
            // Runs on the manager's thread while the source's own threads have not started, so
            // nothing else uses the session. sourceId stays empty when a session is missing as
            // well as when something throws, and both end in the release below.
            sourceId = collectorsSession->tableProvider()->deviceSourcesTable()->ensureSourceId(source.deviceId);
        }
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "CollectorsManager: source '" << source.id << "': " << exception::logText(error);
    }
    if (!sourceId) {
        // Released in the order of a removal; the threads never ran.
        delete link;
        feedSession.reset();
        previewSession.reset();
        tracksSession.reset();
        collectorsSession.reset();
        feedThread.reset();
        storeThread.reset();
        collectorsThread.reset();
        return false;
    }
    record.deviceId = source.deviceId;
    record.sourceId = *sourceId;
    record.connection = link;
    record.feedOutage = feedOutage;
    record.collectorsThread = std::move(collectorsThread);
    record.storeThread = std::move(storeThread);
    record.feedThread = std::move(feedThread);
    record.streams = source.streams;
    record.collectorsSession = std::move(collectorsSession);
    record.tracksSession = std::move(tracksSession);
    record.previewSession = std::move(previewSession);
    record.feedSession = std::move(feedSession);
    // These objects do nothing themselves. Each lives on one of the threads and serves as the
    // address for calls posted there, and being owned by the record it outlasts its thread.
    record.storeThreadContext = std::make_unique<QObject>();
    record.storeThreadContext->moveToThread(record.storeThread.get());
    record.feedThreadContext = std::make_unique<QObject>();
    record.feedThreadContext->moveToThread(record.feedThread.get());
    record.collectorsThreadContext = std::make_unique<QObject>();
    record.collectorsThreadContext->moveToThread(record.collectorsThread.get());
    // Last, because the threads and the link start here and everything they need has to be in
    // place in the record.
    connect(record);
    return true;
}

Collector* CollectorsManager::buildCollectorsForSource(ArchiveConnection& record)
{
    // Collects plain pointers to the parts that must be wired to each other. They are needed only
    // until the wiring below; the collectors themselves keep the parts alive.
    Services services;
    std::vector<std::unique_ptr<Collector>> collectors;
    collectors.push_back(
        connectCollectorWithSegmentsCollector(buildBroadcastCollector(record), record.sourceId, Type::BROADCAST));
    collectors.push_back(buildTelemetryCollector(record));
    collectors.push_back(buildTrackCollector(record, services));
    collectors.push_back(buildPreviewCollector(record, services));
    collectors.push_back(
        connectCollectorWithSegmentsCollector(buildCameraCollector(record, services), record.sourceId, Type::VIDEO));
    auto multi = std::make_unique<qel::archive::core::MultiCollector>(std::move(collectors), nullptr);
    // Returned as a plain pointer that the caller keeps in m_collectors; deleteCollectors deletes
    // it.
    auto* top = new qel::archive::core::ThreadedCollector(std::move(multi), *record.collectorsThread, nullptr);
    // Needs the track, preview and camera collectors built, and comes before the caller's
    // collect(), so that tracks and segments of the first moments find their receiver.
    services.connectPreviewCollectors();
    return top;
}

// The feed store alone has a thread and a session to itself, so slow writes of telemetries or
// tracks and the making of previews do not hold it up.
std::unique_ptr<Collector> CollectorsManager::buildBroadcastCollector(ArchiveConnection& record)
{
    auto store = std::make_unique<qel::archive::broadcastmessage::BroadcastDatabaseStore>(
        record.feedSession->tableProvider(), record.sourceId, nullptr,
        qel::archive::broadcastmessage::BroadcastFlushRule{},
        static_cast<std::size_t>(std::max<std::int64_t>(m_feedStore.backlogMessages, 1)),
        static_cast<std::size_t>(std::max<std::int64_t>(m_feedStore.backlogBytes, 1)));
    // The plain session pointer holds for the store's whole life, since the sessions go with the
    // record and deleteCollectors deletes the stores before that.
    store->setConnectionCheck([session = record.feedSession.get()]() { return session->isConnected(); });
    store->moveToThread(record.feedThread.get());
    // Noted before ownership passes to the collector. stopSource needs the pointer for the last
    // writes and reportUnwritten for counting; it is valid until deleteCollectors.
    record.feedThreadStores.push_back(store.get());
    auto collector = std::make_unique<qel::archive::broadcastmessage::BroadcastCollector>(record.connection,
                                                                                          std::move(store), nullptr);
    moveCollectorToConnectionThread(record, *collector);
    return collector;
}

std::unique_ptr<Collector> CollectorsManager::buildTelemetryCollector(ArchiveConnection& record)
{
    auto store = std::make_unique<qel::archive::telemetries::TelemetryDatabaseStore>(
        record.collectorsSession->tableProvider(), record.sourceId, nullptr,
        qel::archive::telemetries::TelemetryBacklogBounds{
            static_cast<std::size_t>(std::max<std::int64_t>(m_telemetryStore.backlogRows, 1)),
            static_cast<std::size_t>(std::max<std::int64_t>(m_telemetryStore.backlogBytes, 1))});
    if (m_storeFlushIntervalMs) {
        store->setFlushInterval(*m_storeFlushIntervalMs);
    }
    store->setConnectionCheck([session = record.collectorsSession.get()]() { return session->isConnected(); });
    // The telemetry store shares this thread with the track store and the preview collector, so
    // their work takes turns and a long write of one delays the others.
    moveCollectorToStoreThread(record, *store);
    record.storeThreadStores.push_back(store.get());
    auto collector = std::make_unique<qel::archive::telemetries::TelemetryCollector>(record.connection,
                                                                                    std::move(store), nullptr);
    moveCollectorToConnectionThread(record, *collector);
    return collector;
}

std::unique_ptr<Collector> CollectorsManager::buildTrackCollector(ArchiveConnection& record,
                                                                  Services& services)
{
    // The same lower bound of 1 as for the other stores, applied to each of the track settings: 0
    // and negative numbers become 1.
    const auto count = [](std::int64_t value) { return static_cast<std::size_t>(std::max<std::int64_t>(value, 1)); };
    qel::archive::tracks::TrackStoreBounds storeBounds;
    storeBounds.backlogTracks = count(m_trackBounds.storeBacklogTracks);
    storeBounds.backlogPoints = count(m_trackBounds.storeBacklogPoints);
    // The store's batches on the tracks session and, at once, on the preview and collectors sessions: the
    // preview collector and the telemetry store share the store thread, so they never use theirs meanwhile.
    std::vector<std::unique_ptr<qel::archive::tracks::TrackArchive>> archives;
    for (const auto* session : {record.tracksSession.get(), record.previewSession.get(), record.collectorsSession.get()}) {
        archives.push_back(std::make_unique<qel::archive::dao::TrackArchiveImpl>(session->tableProvider()));
    }
    auto store = std::make_unique<qel::archive::tracks::TrackDatabaseStore>(
        std::make_unique<ParallelTrackArchive>(std::move(archives)), record.sourceId, nullptr, storeBounds);
    // Asks only the tracks session, although batches also go over the other two.
    store->setConnectionCheck([session = record.tracksSession.get()]() { return session->isConnected(); });
    if (m_storeFlushIntervalMs) {
        store->setFlushInterval(*m_storeFlushIntervalMs);
    }
    moveCollectorToStoreThread(record, *store);
    record.storeThreadStores.push_back(store.get());
    // The preview collector is to hear of tracks from the store's trackAdded, so the store is
    // passed on for the wiring at the end of the build.
    services.trackStore = store.get();
    // Two sets of limits: those given here bound the tracks still being received, per track and
    // per source, while storeBounds limits what waits to be written.
    auto collector
        = std::make_unique<qel::archive::tracks::TrackCollector>(record.connection, std::move(store), nullptr,
                                                                 qel::archive::tracks::LiveTrackBounds{
                                                                     count(m_trackBounds.livePointsPerTrack),
                                                                     count(m_trackBounds.liveEventsPerTrack),
                                                                     count(m_trackBounds.livePointsPerSource),
                                                                     count(m_trackBounds.liveEventsPerSource)});
    moveCollectorToConnectionThread(record, *collector);
    return collector;
}

// It is the one collector that lives on the store thread instead of the collectors thread, so its
// inputs reach it through queued connections.
std::unique_ptr<Collector> CollectorsManager::buildPreviewCollector(const ArchiveConnection& record,
                                                                    Services& services)
{
    auto collector = std::make_unique<qel::archive::preview::PreviewCollector>(record.previewSession->tableProvider(),
                                                                               record.deviceId, nullptr);
    collector->setConnectionCheck([session = record.previewSession.get()]() { return session->isConnected(); });
    services.previewCollector = collector.get();
    // Beside the stores: making a preview blocks this thread, never the feed.
    moveCollectorToStoreThread(record, *collector);
    return collector;
}

std::unique_ptr<Collector> CollectorsManager::buildCameraCollector(const ArchiveConnection& record,
                                                                   Services& services)
{
    std::unique_ptr<qel::archive::video::CameraCollector> collector;
    try {
        collector = std::make_unique<qel::archive::video::CameraCollector>(record.collectorsSession->tableProvider(),
                                                                           record.deviceId, record.streams,
                                                                           recordingPolicy(), m_videoSettings, nullptr);
    } catch (const std::exception& error) {
        // The source goes on collecting its feed without camera recording.
        APPKIT_LOG(SeverityLevel::ERROR) << "CollectorsManager: cameras of device '"
                                         << strings::escapedForLog(strings::toUtf8(record.deviceId),
                                                                   strings::maxLoggedTextBytes)
                                         << "' are not recorded: " << exception::logText(error);
        // With an empty list of streams there is still a camera collector, so the interval wiring
        // and the target signals below need no special case.
        collector = std::make_unique<qel::archive::video::CameraCollector>(
            record.collectorsSession->tableProvider(), record.deviceId,
            std::vector<qel::archive::core::SourceCameraStreamSettings>{}, recordingPolicy(), m_videoSettings,
            nullptr);
    }
    services.targetMetaSignals = collector->targetMetaSignalsPin();
    moveCollectorToConnectionThread(record, *collector);
    return collector;
}

// A missing sender only leaves out its own connections; without a preview collector there is
// nothing to wire.
void CollectorsManager::Services::connectPreviewCollectors()
{
    if (previewCollector == nullptr) {
        return;
    }
    // A queued connection copies its arguments, which needs the type registered first. The static
    // makes this happen once for the process, whatever the number of sources.
    static const int trackIdType = qRegisterMetaType<qelcore::TrackId>("qelcore::TrackId");
    (void)trackIdType;
    if (trackStore != nullptr) {
        // Store and preview collector share a thread, so a direct call would make the preview in
        // the middle of the store's own work. Queued, it runs after the store has returned to the
        // event loop.
        QObject::connect(trackStore, &qel::archive::tracks::TrackDatabaseStore::trackAdded, previewCollector,
                         &qel::archive::preview::PreviewCollector::addTrack, Qt::QueuedConnection);
    }
    if (targetMetaSignals != nullptr) {
        QObject::connect(targetMetaSignals, &qel::archive::core::TargetMetaSignals::rectsReceived, previewCollector,
                         &qel::archive::preview::PreviewCollector::addTargetRects, Qt::QueuedConnection);
        QObject::connect(targetMetaSignals, &qel::archive::core::TargetMetaSignals::segmentReady, previewCollector,
                         &qel::archive::preview::PreviewCollector::addSegment, Qt::QueuedConnection);
    }
}

void CollectorsManager::Services::connectCollectors()
{
    connectPreviewCollectors();
}

// Turns a collector's collecting and stopped signals into the start and end of a recording
// interval, and hands the same collector back. Without an intervals collector it comes back
// unwired.
std::unique_ptr<Collector> CollectorsManager::connectCollectorWithSegmentsCollector(std::unique_ptr<Collector> collector,
                                                                                    int sourceId, Type type)
{
    if (m_segmentsCollector == nullptr) {
        return collector;
    }
    // The lambda runs on the intervals thread and so may run late. The time travels with the
    // signal, so the delay does not shift the interval.
    QObject::connect(
        collector->collectorSignals(), &qel::archive::core::CollectorSignals::collecting, m_segmentsCollector,
        [this, type, sourceId](const QDateTime& time) {
            // The pointer is set to null on this same thread when it ends, so checking it here
            // needs no lock.
            if (m_segmentsCollector != nullptr) {
                m_segmentsCollector->segmentStart(time, type, sourceId);
            }
        },
        Qt::QueuedConnection);
    QObject::connect(
        collector->collectorSignals(), &qel::archive::core::CollectorSignals::stopped, m_segmentsCollector,
        [this, type, sourceId](const QDateTime& time) {
            if (m_segmentsCollector != nullptr) {
                m_segmentsCollector->segmentFinish(time, type, sourceId);
            }
        },
        Qt::QueuedConnection);
    return collector;
}

// This name hides QObject::connect within the class, which is why signal connections are written
// with the QObject prefix throughout.
void CollectorsManager::connect(const ArchiveConnection& record)
{
    record.collectorsThread->start(QThread::InheritPriority);
    record.storeThread->start(QThread::InheritPriority);
    record.feedThread->start(QThread::InheritPriority);
    qelcore::DeviceConnection* link = record.connection;
    // Posted rather than called, because the link already lives on the collectors thread and has
    // to be started there.
    QMetaObject::invokeMethod(link, [link]() { link->start(false); }, Qt::QueuedConnection);
}

// Qt lets an object be moved only from the thread it lives on, so this belongs to the building,
// while the new object is still on the manager's thread.
void CollectorsManager::moveCollectorToConnectionThread(const ArchiveConnection& record, QObject& collector)
{
    collector.moveToThread(record.collectorsThread.get());
}

void CollectorsManager::moveCollectorToStoreThread(const ArchiveConnection& record, QObject& object)
{
    object.moveToThread(record.storeThread.get());
}

// Starts the stop and returns; the writing goes on in the source's threads. It must run once per
// source, and the phase set first is what both callers check.
void CollectorsManager::stopSource(const QString& id, ArchiveConnection& record,
                                   std::chrono::steady_clock::time_point deadline)
{
    record.phase = Phase::StoppingStores;
    const auto top = m_collectors.find(id);
    if (top != m_collectors.end()) {
        top->second->stop();
    }
    // Behind the collectors' stop on the same thread. The link's DISCONNECTED ends the intervals of the feed
    // collectors still collecting and posts their stores' last flushes, and the store threads quit behind them.
    qelcore::DeviceConnection* link = record.connection;
    qel::archive::core::OutageReport* feedOutage = record.feedOutage;
    QObject* storeContext = record.storeThreadContext.get();
    QThread* storeThread = record.storeThread.get();
    QObject* feedContext = record.feedThreadContext.get();
    QThread* feedThread = record.feedThread.get();
    // The link and its report are still there when this runs: they are deleted only after both
    // store threads have ended, and those are told to quit by this very lambda.
    QMetaObject::invokeMethod(
        record.collectorsThreadContext.get(),
        [link, feedOutage, storeContext, storeThread, feedContext, feedThread, storeStores = record.storeThreadStores,
         feedStores = record.feedThreadStores, deadline]() {
            // A feed taken down on purpose is no outage.
            feedOutage->close();
            link->stop();
            // Each thread works through its own stores, and the two do so at the same time,
            // against the same deadline.
            collectors_manager::finishStoresAndQuit(feedContext, feedThread, feedStores, deadline);
            collectors_manager::finishStoresAndQuit(storeContext, storeThread, storeStores, deadline);
        },
        Qt::QueuedConnection);
}

// Called once for each of the two store threads, in either order: the first call makes the count 1
// and waits, the second makes it 2 and lets the removal go on.
void CollectorsManager::storeThreadEnded(const QString& id)
{
    const auto stopped = m_connections.find(id);
    if (stopped == m_connections.end() || stopped->second.phase != Phase::StoppingStores) {
        return;
    }
    // The thread's finished() comes before isFinished() holds: the two reports are counted instead.
    if (++stopped->second.storeThreadsEnded == 2) {
        deleteCollectors(id, stopped->second);
    }
}

// Both store threads must have ended, since the stores go with their collectors. The phase moves
// on first, so that a second call by way of storeThreadEnded is turned away.
void CollectorsManager::deleteCollectors(const QString& id, ArchiveConnection& record)
{
    record.phase = Phase::StoppingCollectors;
    const auto top = m_collectors.find(id);
    if (top != m_collectors.end()) {
        // Deletes the collectors and their stores on the collectors thread, which still runs, and waits for it:
        // recorders and links stop their own timers there.
        delete top->second;
        m_collectors.erase(top);
    }
    // Taken out of the record before the deletion is posted, so the record never holds a pointer
    // to a link that is gone. The report goes with the link as its child.
    qelcore::DeviceConnection* link = record.connection;
    record.connection = nullptr;
    record.feedOutage = nullptr;
    QThread* collectorsThread = record.collectorsThread.get();
    // Runs after the collectors, which were built on the link, have been deleted. The quit that
    // follows the deletion ends the thread, and its finished signal leads to finishRemoval.
    QMetaObject::invokeMethod(
        record.collectorsThreadContext.get(),
        [link, collectorsThread]() {
            delete link;
            collectorsThread->quit();
        },
        Qt::QueuedConnection);
}

// The last step of a removal, on the manager's thread. Only now are the id and the device free, so
// the adds that waited for them are looked at here.
void CollectorsManager::finishRemoval(const QString& id)
{
    const auto found = m_connections.find(id);
    if (found == m_connections.end() || found->second.phase != Phase::StoppingCollectors) {
        return;
    }
    // Both threads have ended; the sessions have their connections deleted on the database thread.
    m_connections.erase(found);
    connectWaiting();
}

// Either match is enough. While source "a" on device 7 is being removed, an add of "b" on device 7
// has to wait, and so has an add of "a" on device 8.
bool CollectorsManager::removalUnderWay(const SourceSettings& source) const
{
    return std::any_of(m_connections.begin(), m_connections.end(), [&source](const auto& entry) {
        return entry.second.phase != Phase::Running
               && (entry.first == source.id || entry.second.deviceId == source.deviceId);
    });
}

void CollectorsManager::connectWaiting()
{
    std::vector<SourceSettings> waiting;
    // Swapped out first, because connectToSource may put a source back into m_connectAfterRemoval
    // while this loop is running.
    waiting.swap(m_connectAfterRemoval);
    // In the order they came; one whose removal still runs waits again.
    for (const auto& source : waiting) {
        connectToSource(source);
    }
}

// The settings stay in m_retrying and the timer carries only the id, so erasing the entry cancels
// the retry and a newer entry under the same id is what gets connected.
void CollectorsManager::scheduleRetry(const SourceSettings& source)
{
    m_retrying[source.id] = source;
    const QString id = source.id;
    QTimer::singleShot(m_connectRetryMs, this, [this, id]() {
        const auto found = m_retrying.find(id);
        if (found == m_retrying.end()) {
            return;
        }
        // Copied before the erase, since the entry is gone by the time connectToSource runs, and
        // that call may enter the same id again if it fails.
        const SourceSettings again = found->second;
        m_retrying.erase(found);
        connectToSource(again);
    });
}

// Compares with the thread the manager lives on by Qt's reckoning, the same one to which calls
// queued for it are delivered. A call passed on by connectToSource or removeSource therefore finds
// this true.
bool CollectorsManager::onManagerThread() const
{
    return QThread::currentThread() == thread();
}

} // namespace qel::archive::assembly
