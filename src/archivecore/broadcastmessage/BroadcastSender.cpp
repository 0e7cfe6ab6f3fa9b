/*
 * Plays back archived messages through two buffers. The fetcher works on its own thread and its
 * batches arrive here as queued signals: messagesFetched() gathers them in m_next, loadMessages()
 * moves them to m_current when that is used up, and sendTick() broadcasts from there up to a
 * horizon that advances with each tick. A seek, or a play() after a stop, asks the fetcher for a
 * new position, and batches are ignored until each position asked for is confirmed. noteConsumed()
 * keeps the place at which a stopped replay resumes.
 */
#include "archivecore/broadcastmessage/BroadcastSender.h"

#include "archivecore/broadcastmessage/BroadcastSenderDatabase.h"
#include "httpconnector/WebSocketServer.h"
#include "json/JsonUtilities.h"
#include "log/Logger.h"
#include "qttypes/ExceptionText.h"

#include <QJsonObject>
#include <QThread>
#include <QTimer>

#include <exception>

namespace qel::archive::broadcastmessage {

using appkit::logger::SeverityLevel;
using qel::archive::core::PlayerState;

BroadcastSender::BroadcastSender(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider,
                                 gsl::not_null<http::WebSocketServer*> server, const QString& deviceId,
                                 QObject* parent, BroadcastSenderTimers timers)
    : QObjectPlayer(parent)
    , m_fetcher(new BroadcastSenderDatabase(tableProvider, deviceId, nullptr, timers.fetch))
    , m_server(server)
    , m_sendTimer(new QTimer(this))
    , m_signals(new qel::archive::core::PlayerSignals(this))
{
    // Batches cross from the fetcher's thread in queued signals, which need the type registered.
    qRegisterMetaType<BroadcastMessages>("BroadcastMessages");
    // Acts like a call of stop(), so a later play() resumes after the last message consumed.
    connect(m_server, &http::WebSocketServer::clientDisconnected, this, [this] { stop(); });
    connect(m_sendTimer, &QTimer::timeout, this, &BroadcastSender::sendMessages);
    connect(m_fetcher, &BroadcastSenderDatabase::messagesFetched, this, &BroadcastSender::messagesFetched);
    connect(m_fetcher, &BroadcastSenderDatabase::fetchFailed, this, &BroadcastSender::fetchFailed);
    connect(m_fetcher, &BroadcastSenderDatabase::positionSet, this, [this] {
        if (m_pendingPositions > 0) {
            --m_pendingPositions;
        }
    });
    // A coarse timer may fire up to 5 % early; the replay keeps to the recorded pace.
    m_sendTimer->setTimerType(Qt::PreciseTimer);
    m_sendTimer->setInterval(static_cast<int>(timers.tick.count()));
}

// The fetcher has no parent, as an object with one cannot move to another thread, so it is deleted
// here. That comes after stop(), which still uses it, and waits until a fetch under way has ended.
BroadcastSender::~BroadcastSender()
{
    stop();
    m_current.clear();
    m_next.clear();
    delete m_fetcher;
}

void BroadcastSender::setCurrentDevice(const QString&)
{
}

void BroadcastSender::play()
{
    if (m_resumeAfterStop) {
        // Continues after what was sent before the stop, as a seek just past it would.
        m_resumeAfterStop = false;
        // With two messages of 12:00:05.000 consumed before the stop, the fetch restarts at that
        // time with offset 2, and a third message of the same time is the next one sent.
        if (m_lastConsumed.isValid()) {
            restartFetchAt(m_lastConsumed, m_consumedAtLast);
        } else if (m_seekTime.isValid()) {
            restartFetchAt(m_seekTime, 0);
        }
    }
    setActive(true);
    startTimer();
    setPlayingState();
}

// The signal comes last, so that a slot that calls play() from it finds the timers stopped and the
// resume flag set.
void BroadcastSender::stop()
{
    setActive(false);
    stopTimer();
    m_resumeAfterStop = true;
    setStopedState();
}

// Both timers run on and the batches and the read index stay: ticks return at once while inactive,
// and play() continues with the next unsent message without a new position.
void BroadcastSender::pause()
{
    setActive(false);
    setPausedState();
}

// Playing or not stays as it was. With m_batchTaken false the ticks send nothing from the old
// m_current until the first batch of the new position replaces it. The resume place is cleared, as
// play() would otherwise go back to where the replay was before the seek.
void BroadcastSender::seek(const QDateTime& time)
{
    setTime(time);
    m_seekTime = time;
    m_lastConsumed = QDateTime();
    m_consumedAtLast = 0;
    m_resumeAfterStop = false;
    m_batchTaken = false;
    m_next.clear();
}

PlayerState BroadcastSender::state() const
{
    return m_state;
}

gsl::not_null<qel::archive::core::PlayerSignals*> BroadcastSender::playerSignals() const
{
    return m_signals;
}

BroadcastSenderDatabase* BroadcastSender::fetcher() const
{
    return m_fetcher;
}

void BroadcastSender::messagesFetched(const std::vector<BroadcastMessage>& batch)
{
    // Two quick seeks make the count 2. The first confirmation lowers it to 1, so the first seek's
    // batch is dropped; the second lowers it to 0, and its batch is taken.
    if (m_pendingPositions > 0) {
        return;
    }
    m_next.insert(m_next.end(), batch.begin(), batch.end());
    // The first batch of a position is loaded here, since the ticks wait for it; later ones stay
    // in m_next until sendTick() has used up the current one.
    if (!m_batchTaken) {
        loadMessages();
        m_batchTaken = true;
    }
}

void BroadcastSender::fetchFailed()
{
    // A failure of a position given up meanwhile is none of the replay's now.
    if (m_pendingPositions > 0) {
        return;
    }
    // The resume place survives, so a later play() asks for the same position again.
    stop();
}

void BroadcastSender::loadMessages()
{
    m_indexValid = false;
    // Takes everything fetched ahead, which may be several minutes. The clear() after it makes
    // m_next surely empty, which a move assignment alone does not promise.
    m_current = std::move(m_next);
    m_next.clear();
    if (m_current.empty()) {
        APPKIT_LOG(SeverityLevel::INFO) << "Broadcast messages are not found, stop";
        stop();
    }
}

void BroadcastSender::sendMessages()
{
    // Nothing may leave the timer's slot.
    try {
        // If a broadcast throws, the read index has not moved yet, and the next tick tries the
        // same message again.
        sendTick();
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Broadcast replay tick failed: " << exception::logText(error);
    } catch (...) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Broadcast replay tick failed: unknown exception";
    }
}

void BroadcastSender::sendTick()
{
    if (!isActive() || !m_batchTaken) {
        return;
    }
    // Fixed for the whole tick, while m_time follows the messages. From 10.000 s the horizon is
    // 10.100 s: messages of 10.020 and 10.100 go out, one of 10.130 waits, and m_time becomes
    // 10.100.
    m_horizon = m_time.addMSecs(step.count());
    if (!m_indexValid) {
        m_readIndex = 0;
        m_indexValid = true;
    }
    for (;;) {
        if (m_readIndex >= m_current.size()) {
            // The play time stays at the last message sent, and the next tick goes on from there
            // with the new batch.
            loadMessages();
            return;
        }
        const BroadcastMessage& message = m_current[m_readIndex];
        if (message.time > m_horizon) {
            m_time = m_horizon;
            return;
        }
        // A stop or pause made during the broadcast of the message before ends the tick here.
        if (!isActive()) {
            return;
        }
        QJsonObject object;
        bool parsed = true;
        try {
            object = json::fromByteArray(QByteArray::fromStdString(message.message));
        } catch (const std::exception& error) {
            parsed = false;
            APPKIT_LOG(SeverityLevel::ERROR) << "Broadcast message of "
                                             << message.time.toString(Qt::ISODateWithMs)
                                             << " is not JSON, skipped: " << exception::logText(error);
        }
        // Set before the broadcast, so that a stop during it reports this message's time.
        m_time = message.time;
        if (parsed) {
            m_server->broadcast(object);
        }
        // A skipped message counts too, since the fetcher's offset counts stored messages: were
        // only the second of two messages of one time counted, a resume would drop the first and
        // send the second again.
        noteConsumed(message.time);
        ++m_readIndex;
    }
}

void BroadcastSender::noteConsumed(const QDateTime& time)
{
    if (m_lastConsumed.isValid() && m_lastConsumed == time) {
        ++m_consumedAtLast;
    } else {
        m_lastConsumed = time;
        m_consumedAtLast = 1;
    }
}

// The play time stays as it is; only the buffers are emptied, as what they hold belongs to the old
// position.
void BroadcastSender::restartFetchAt(const QDateTime& time, int offset)
{
    ++m_pendingPositions;
    m_fetcher->setPosition(time, offset);
    m_batchTaken = false;
    m_current.clear();
    m_indexValid = false;
    m_next.clear();
}

void BroadcastSender::setTime(const QDateTime& time)
{
    m_time = time;
    ++m_pendingPositions;
    m_fetcher->setTime(time);
}

void BroadcastSender::startTimer()
{
    m_fetcher->play();
    m_sendTimer->start();
    // A threaded player ends its thread before it deletes the player; a timer can be stopped only on its
    // own thread, so it is stopped there as the thread finishes.
    QThread* own = QThread::currentThread();
    // Connected anew only when the thread changes, so that repeated plays add no further
    // connections.
    if (own != m_watchedThread) {
        QObject::disconnect(m_threadFinished);
        // Direct, because finished is emitted on the ending thread, whose event loop has already
        // stopped and would not deliver a queued call.
        m_threadFinished = connect(own, &QThread::finished, m_sendTimer, [this] { m_sendTimer->stop(); },
                                   Qt::DirectConnection);
        m_watchedThread = own;
    }
}

void BroadcastSender::stopTimer()
{
    m_fetcher->stop();
    m_sendTimer->stop();
    m_indexValid = false;
    // A batch already on its way may still land in m_next after this; restartFetchAt() or seek()
    // clears it.
    m_next.clear();
}

void BroadcastSender::setActive(bool active)
{
    m_active = active;
}

bool BroadcastSender::isActive() const
{
    return m_active;
}

void BroadcastSender::setPlayingState()
{
    // The state changes before the signal, here and in the two methods below, so that a slot that
    // asks state() sees the new one.
    m_state = PlayerState::PLAYING;
    emit m_signals->playing(m_time);
}

void BroadcastSender::setPausedState()
{
    m_state = PlayerState::PAUSED;
    emit m_signals->paused(m_time);
}

void BroadcastSender::setStopedState()
{
    m_state = PlayerState::STOPPED;
    emit m_signals->stopped(m_time);
}

} // namespace qel::archive::broadcastmessage
