#pragma once

#include "archivecore/broadcastmessage/BroadcastMessage.h"
#include "archivecore/dao/BroadcastMessagesTable.h"
#include "archivecore/dao/SourceIdCache.h"
#include "archivecore/store/WriteFailureLog.h"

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
class TableProvider;
} // namespace qel::archive::dao

namespace qel::archive::broadcastmessage {

using BroadcastMessages = std::vector<BroadcastMessage>;

// Reads one source's archived feed a minute at a time on a thread of its own and hands every minute to
// the player. Each fetch goes on after the last message handed over (its time and row id), so that it
// costs the same wherever the replay is and skips nothing when older rows are deleted meanwhile. A fetch that
// fails (the database away or held by another client) waits at most queryWait, is told as a database failure
// with its reason, and is handed over as such, not as a minute without messages. All calls come from the
// player's thread and are carried out on the fetcher's thread.
class BroadcastSenderDatabase : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultFetchInterval{60000};
    // How far each fetch moves the window end.
    static constexpr std::chrono::milliseconds windowStep{60000};
    // The longest a fetch waits for the database, as an operator's query: a replay that cannot be had stops soon.
    static constexpr std::chrono::milliseconds queryWait{4000};

    BroadcastSenderDatabase(gsl::not_null<qel::archive::dao::TableProvider*> tableProvider, const QString& deviceId,
                            QObject* parent = nullptr, std::chrono::milliseconds fetchInterval = defaultFetchInterval);
    // Stops the fetch timer on the fetcher's thread, then ends the thread.
    ~BroadcastSenderDatabase() override;

    // Restarts the fetch timer and fetches one more minute at once.
    void play();
    // Stops the fetch timer only: the window and the position stay.
    void stop();
    // Restarts fetching at the time.
    void setTime(const QDateTime& time);
    // Restarts fetching at the time, the first `sentAtTime` messages of exactly that time counted as handed
    // over already (the player resumes after what it sent).
    void setPosition(const QDateTime& time, int sentAtTime);
    // As setTime, on the calling thread.
    void init(const QDateTime& time);

signals:
    void messagesFetched(const qel::archive::broadcastmessage::BroadcastMessages& messages);
    // A fetch failed instead; its record is written already.
    void fetchFailed();
    // Before the first batch of a new position: the batches before it belong to the old one.
    void positionSet();

private:
    void loadMessages();
    void restartAt(const QDateTime& time, int sentAtTime);

    qel::archive::dao::BroadcastMessagesTable* m_table;
    QTimer* m_fetchTimer;
    qel::archive::dao::SourceIdCache m_sourceId;
    QThread m_thread;
    qel::archive::dao::BroadcastReplayPosition m_position;
    QDateTime m_windowEnd;
    // Messages of the restart time handed over before the restart, dropped from the first window after it.
    // Counted within one receive time only, as the age-out deletes every message of a time or none.
    int m_sentAtRestart = 0;
    qel::archive::store::WriteFailureLog m_failures;
};

} // namespace qel::archive::broadcastmessage

Q_DECLARE_METATYPE(qel::archive::broadcastmessage::BroadcastMessages)
