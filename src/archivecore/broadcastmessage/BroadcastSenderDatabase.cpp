/*
 * Fetches archived messages window by window on a thread of its own. The public calls except
 * init() only post work to that thread's event loop, so they run in call order and never overlap a
 * fetch. restartAt() sets the position and the window end, and each loadMessages() moves the end
 * on by a minute, reads up to it and emits either the batch or a failure. A new position is
 * confirmed by positionSet before its first batch, which lets the receiver tell old batches from
 * new ones.
 */
#include "archivecore/broadcastmessage/BroadcastSenderDatabase.h"

#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/TableProvider.h"
#include "core/db/qtbase/FailureWatch.h"
#include "core/db/qtbase/LockDatabase.h"
#include "qttypes/Strings.h"

#include <QTimer>

#include <cstddef>

namespace qel::archive::broadcastmessage {

BroadcastSenderDatabase::BroadcastSenderDatabase(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider,
                                                 const QString& deviceId, QObject* parent,
                                                 std::chrono::milliseconds fetchInterval)
    : QObject(parent)
    , m_table(tableProvider->broadcastMessagesTable())
    , m_fetchTimer(new QTimer(this))
    , m_sourceId(tableProvider, deviceId)
    , m_failures("BroadcastSender", qel::archive::store::WriteFailureLog::Subject{
                                        "replay queries of device '" + strings::peerTextForLog(deviceId) + "'",
                                        "queries", ""})
{
    qRegisterMetaType<BroadcastMessages>("BroadcastMessages");
    m_fetchTimer->setInterval(static_cast<int>(fetchInterval.count()));
    connect(m_fetchTimer, &QTimer::timeout, this, &BroadcastSenderDatabase::loadMessages);
    // Works only without a parent, as Qt does not move an object that has one. The timer is a
    // child and moves along.
    moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
    // The source's id is looked up by the first fetch, on the fetcher's thread and within its bound: the thread
    // that makes the player (the service's main thread) never waits for the database.
}

// Must not run on the fetcher's own thread, where the blocking call would wait for itself. From
// elsewhere it waits for the work queued before it.
BroadcastSenderDatabase::~BroadcastSenderDatabase()
{
    if (m_thread.isRunning()) {
        // A timer is stopped and deleted on its own thread only.
        QMetaObject::invokeMethod(
            this,
            [this] {
                delete m_fetchTimer;
                m_fetchTimer = nullptr;
            },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
}

void BroadcastSenderDatabase::play()
{
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Starting a running timer begins its interval anew, so the next timed fetch comes a
            // full interval after this one.
            m_fetchTimer->start();
            loadMessages();
        },
        Qt::QueuedConnection);
}

void BroadcastSenderDatabase::stop()
{
    QMetaObject::invokeMethod(this, [this] { m_fetchTimer->stop(); }, Qt::QueuedConnection);
}

void BroadcastSenderDatabase::setTime(const QDateTime& time)
{
    setPosition(time, 0);
}

void BroadcastSenderDatabase::setPosition(const QDateTime& time, int sentAtTime)
{
    QMetaObject::invokeMethod(
        this,
        [this, time, sentAtTime] {
            // Fetches queued earlier have emitted their batches by now, so all of them reach the
            // receiver ahead of positionSet.
            restartAt(time, sentAtTime);
            emit positionSet();
            loadMessages();
        },
        Qt::QueuedConnection);
}

void BroadcastSenderDatabase::init(const QDateTime& time)
{
    restartAt(time, 0);
    emit positionSet();
    loadMessages();
}

void BroadcastSenderDatabase::restartAt(const QDateTime& time, int sentAtTime)
{
    // The 0 puts the position ahead of the messages of exactly this time, so that the first window
    // includes them and m_sentAtRestart can be counted off from its start.
    m_position = qel::archive::dao::BroadcastReplayPosition{time, 0};
    m_sentAtRestart = sentAtTime;
    m_windowEnd = time;
}

void BroadcastSenderDatabase::loadMessages()
{
    // After a restart at 12:00:00 the first fetch reads up to 12:01:00 and the next up to
    // 12:02:00.
    m_windowEnd = m_windowEnd.addMSecs(windowStep.count());
    BroadcastMessages batch;
    // These stand before the id lookup, so that a failed lookup is noticed, and its wait bounded,
    // like the query's.
    const qel::db::FailureWatch watch;
    const qel::db::QuietFailures quiet;
    const qel::db::WaitBound bound(queryWait);
    const auto source = m_sourceId.id();
    // Without a known source or a valid position the batch stays empty and goes out as a minute
    // without messages.
    if (source && m_position.time.isValid()) {
        // Copied first, as loadSince() moves m_position on to the last message it read.
        const QDateTime restartTime = m_position.time;
        batch = m_table->loadSince(*source, m_position, m_windowEnd);
        if (!watch.failed() && m_sentAtRestart > 0) {
            // The first window after a restart holds every message of the restart time.
            std::size_t sent = 0;
            // With 2 sent and batch times t, t, t, t+1, the first two are dropped. If the messages
            // of t are gone by now, the time check stops the count at 0 and nothing newer is lost.
            while (sent < batch.size() && sent < static_cast<std::size_t>(m_sentAtRestart)
                   && batch[sent].time == restartTime) {
                ++sent;
            }
            batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(sent));
            // Later windows must lose nothing. After a failed fetch the count is kept for the next
            // one.
            m_sentAtRestart = 0;
        }
    }
    // What a failed query read is only part of the window: none of it goes out.
    if (watch.failed()) {
        m_failures.failed(quiet.reason());
        emit fetchFailed();
        return;
    }
    // An empty window counts as a success too.
    m_failures.succeeded();
    emit messagesFetched(batch);
}

} // namespace qel::archive::broadcastmessage
