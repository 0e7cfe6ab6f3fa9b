#pragma once

#include "core/radar/jammer/JammerData.h"

#include <QDateTime>
#include <QFile>
#include <QMap>
#include <QObject>
#include <QVariantList>

#include <string>

// Jammer readings kept by moment in two files of the cache folder:
// prefix + "_jammer.dat" (records appended, 16 doubles each) and
// prefix + "_jammer.idx" (the moment -> record offset map).
//
// Invariants:
// - the index file on disk is always a whole index: it is replaced atomically
//   (written beside it, then renamed) after every change;
// - a record enters the index only when all of it was written and synced; a
//   record that could not be written whole is cut off the data file again;
// - an index entry is saved only after its record has reached the data file;
// - an index file that cannot be read whole is renamed aside, never
//   overwritten, so its content stays available for recovery.
class FreqLevelHistory : public QObject
{
    Q_OBJECT

public:
    using Index = QMap<QDateTime, qint64>;

    FreqLevelHistory(const std::string& name, QObject* parent = nullptr);
    ~FreqLevelHistory() override;

    // "../cache/" + name, with \ / : ? < " > in the name replaced by "_".
    static QString generateFilePrefix(const std::string& name);

    void writeRecord(const QDateTime& moment, const qelcore::JammerData& data);
    // Zero levels when no record is indexed under exactly that moment.
    qelcore::JammerData getRecord(const QDateTime& moment) const;
    bool isRecordExist(const QDateTime& moment) const;
    void deleteRecord(const QDateTime& moment);

    // Indexed moments, earliest first.
    QVariantList dates() const;
    Index::const_iterator beginDate() const;
    Index::const_iterator endDate() const;

private:
    bool readIndex();
    bool moveIndexAside();
    bool saveIndex();

    QFile* m_dataFile;
    QFile* m_indexFile;
    Index m_index;
    // The index differs from the last index saved.
    bool m_changed = false;
    bool m_open = false;
};
