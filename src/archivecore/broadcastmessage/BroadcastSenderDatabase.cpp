#include "archivecore/broadcastmessage/BroadcastSenderDatabase.h"

#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/TableProvider.h"

#include <QTimer>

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

void BroadcastSenderDatabase::setPosition(const QDateTime& time, int offset)
{
    QMetaObject::invokeMethod(
        this,
        [this, time, offset] {
            restartAt(time, offset);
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

void BroadcastSenderDatabase::restartAt(const QDateTime& time, int offset)
{
    m_offset = offset;
    m_startTime = time;
    m_windowEnd = time;
}

void BroadcastSenderDatabase::loadMessages()
{
    m_windowEnd = m_windowEnd.addMSecs(windowStep.count());
    BroadcastMessages batch;
    if (const auto source = m_sourceId.id(); source && m_startTime.isValid()) {
        batch = m_table->loadSince(*source, m_startTime, m_windowEnd, m_offset);
    }
    m_offset += static_cast<int>(batch.size());
    emit messagesFetched(batch);
}

} // namespace qel::archive::broadcastmessage
