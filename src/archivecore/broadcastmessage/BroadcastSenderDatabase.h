#pragma once

#include "archivecore/broadcastmessage/BroadcastMessage.h"
#include "archivecore/dao/SourceIdCache.h"

#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QThread>

#include <gsl/gsl>

#include <chrono>
#include <vector>

class QTimer;

namespace qel::archive::dao {
class BroadcastMessagesTable;
class TableProvider;
} // namespace qel::archive::dao

namespace qel::archive::broadcastmessage {

using BroadcastMessages = std::vector<BroadcastMessage>;

// Reads one source's archived feed a minute at a time on a thread of its own and hands every minute to
// the player. All calls come from the player's thread and are carried out on the fetcher's thread.
class BroadcastSenderDatabase : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultFetchInterval{60000};
    // How far each fetch moves the window end.
    static constexpr std::chrono::milliseconds windowStep{60000};

    BroadcastSenderDatabase(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider, const QString& deviceId,
                            QObject* parent = nullptr, std::chrono::milliseconds fetchInterval = defaultFetchInterval);
    // Stops the fetch timer on the fetcher's thread, then ends the thread.
    ~BroadcastSenderDatabase() override;

    // Restarts the fetch timer and fetches one more minute at once.
    void play();
    // Stops the fetch timer only: the window and the offset stay.
    void stop();
    // Restarts fetching at the time.
    void setTime(const QDateTime& time);
    // Restarts fetching at the time, the first `offset` messages from it counted as fetched already.
    void setPosition(const QDateTime& time, int offset);
    // As setTime, on the calling thread.
    void init(const QDateTime& time);

signals:
    void messagesFetched(const qel::archive::broadcastmessage::BroadcastMessages& messages);
    // Before the first batch of a new position: the batches before it belong to the old one.
    void positionSet();

private:
    void loadMessages();
    void restartAt(const QDateTime& time, int offset);

    qel::archive::dao::BroadcastMessagesTable* m_table;
    QTimer* m_fetchTimer;
    qel::archive::dao::SourceIdCache m_sourceId;
    QThread m_thread;
    QDateTime m_startTime;
    QDateTime m_windowEnd;
    int m_offset = 0;
};

} // namespace qel::archive::broadcastmessage

Q_DECLARE_METATYPE(qel::archive::broadcastmessage::BroadcastMessages)
