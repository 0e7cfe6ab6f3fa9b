#include "archivecore/broadcastmessage/BroadcastSenderDatabase.h"

#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/TableProvider.h"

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
{
    qRegisterMetaType<BroadcastMessages>("BroadcastMessages");
    m_fetchTimer->setInterval(static_cast<int>(fetchInterval.count()));
    connect(m_fetchTimer, &QTimer::timeout, this, &BroadcastSenderDatabase::loadMessages);
    moveToThread(&m_thread);
    m_thread.start(QThread::InheritPriority);
    m_sourceId.init();
}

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
    m_position = qel::archive::dao::BroadcastReplayPosition{time, 0};
    m_sentAtRestart = sentAtTime;
    m_windowEnd = time;
}

void BroadcastSenderDatabase::loadMessages()
{
    m_windowEnd = m_windowEnd.addMSecs(windowStep.count());
    BroadcastMessages batch;
    if (const auto source = m_sourceId.id(); source && m_position.time.isValid()) {
        const QDateTime restartTime = m_position.time;
        batch = m_table->loadSince(*source, m_position, m_windowEnd);
        if (m_sentAtRestart > 0) {
            // The first window after a restart holds every message of the restart time.
            std::size_t sent = 0;
            while (sent < batch.size() && sent < static_cast<std::size_t>(m_sentAtRestart)
                   && batch[sent].time == restartTime) {
                ++sent;
            }
            batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(sent));
            m_sentAtRestart = 0;
        }
    }
    emit messagesFetched(batch);
}

} // namespace qel::archive::broadcastmessage
