/*
 * Stores jammer readings in an append-only data file and finds them through a map from moment to
 * file offset. Opening loads the index; each write appends and syncs the record, then enters its
 * offset and replaces the index file. Lookups go to the map first and then seek in the data file.
 * If opening fails, the history stays closed with an empty map: writes and deletions do nothing
 * and lookups find nothing. Failures are logged, not reported to the caller.
 */
#include "core/radar/jammer/FreqLevelHistory.h"

#include "log/Logger.h"
#include "qttypes/FileLocations.h"
#include "qttypes/Strings.h"

#include <QDataStream>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace {

using appkit::logger::SeverityLevel;

const QString dataSuffix = QStringLiteral("_jammer.dat");
const QString indexSuffix = QStringLiteral("_jammer.idx");
const QString unreadableSuffix = QStringLiteral(".unreadable-");

} // namespace

FreqLevelHistory::FreqLevelHistory(const std::string& name, QObject* parent)
    : QObject(parent)
{
    const QString prefix = generateFilePrefix(name);
    m_dataFile = new QFile(prefix + dataSuffix, this);
    m_indexFile = new QFile(prefix + indexSuffix, this);

    // Unbuffered: a write that fails leaves nothing queued in the file object to come out later.
    if (!m_dataFile->open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        APPKIT_LOG(SeverityLevel::WARNING) << "FreqLevelHistory: cannot open '" << m_dataFile->fileName()
                                           << "': " << m_dataFile->errorString();
        return;
    }
    // ReadWrite creates a missing file, so a new history arrives at readIndex() with an index of
    // size 0.
    if (!m_indexFile->open(QIODevice::ReadWrite)) {
        APPKIT_LOG(SeverityLevel::WARNING) << "FreqLevelHistory: cannot open '" << m_indexFile->fileName()
                                           << "': " << m_indexFile->errorString();
        m_dataFile->close();
        return;
    }
    const bool whole = readIndex();
    // The index file object is needed just for this read. Later saves use its file name and
    // replace the file as a whole.
    m_indexFile->close();
    if (!whole && !moveIndexAside()) {
        // Staying closed keeps the unreadable index from being replaced.
        m_dataFile->close();
        return;
    }
    // Reached when both files opened and the index was read or moved aside. The early returns
    // above leave the flag false, which blocks every change.
    m_open = true;
}

FreqLevelHistory::~FreqLevelHistory()
{
    // Another attempt when an earlier save failed. A closed history cannot get here with changes,
    // since m_changed is set behind the m_open checks.
    if (m_changed)
        saveIndex();
    m_dataFile->close();
}

QString FreqLevelHistory::generateFilePrefix(const std::string& name)
{
    QString fileName = QString::fromStdString(name);
    // Replacing separators keeps the name a single path component: "a/b:c" becomes "a_b_c". Names
    // that differ just in these characters share the same files.
    for (const QChar c : {QChar('\\'), QChar('/'), QChar(':'), QChar('?'), QChar('<'), QChar('"'), QChar('>')})
        fileName.replace(c, QChar('_'));
    return QString::fromStdString(appkit::cacheFile(strings::toUtf8(fileName)));
}

void FreqLevelHistory::writeRecord(const QDateTime& moment, const qelcore::JammerData& data)
{
    if (!m_open)
        return;
    // Encoded in memory first, so an encoding error leaves the file untouched and the expected
    // byte count is known before writing.
    QByteArray record;
    QDataStream stream(&record, QIODevice::WriteOnly);
    stream << data;
    if (stream.status() != QDataStream::Ok) {
        APPKIT_LOG(SeverityLevel::ERROR) << "FreqLevelHistory: cannot encode the record of "
                                         << moment.toString(Qt::ISODateWithMs);
        return;
    }
    // The end of the file is both the write position and the offset for the index. If a record
    // takes 128 bytes, the offsets run 0, 128, 256. The explicit seek is needed because
    // getRecord() moves the position of the same file object.
    const qint64 offset = m_dataFile->size();
    if (!m_dataFile->seek(offset)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "FreqLevelHistory: cannot write to '" << m_dataFile->fileName()
                                         << "': " << m_dataFile->errorString();
        return;
    }
    const qint64 count = m_dataFile->write(record);
    const bool written = count == record.size() && m_dataFile->flush();
    // The record goes to disk before the index that points to it.
    const int syncError = written && ::fdatasync(m_dataFile->handle()) != 0 ? errno : 0;
    if (!written || syncError != 0) {
        QString reason;
        // Three cases: the sync failed, the write stopped short, or the write or flush reported an
        // error of its own. A short count need not set errorString(), so the byte counts are
        // logged instead.
        if (syncError != 0)
            reason = QStringLiteral("cannot sync: ") + QString::fromLocal8Bit(std::strerror(syncError));
        else if (count >= 0 && count < record.size())
            reason = QStringLiteral("%1 of %2 bytes written").arg(count).arg(record.size());
        else
            reason = m_dataFile->errorString();
        APPKIT_LOG(SeverityLevel::ERROR) << "FreqLevelHistory: cannot write to '" << m_dataFile->fileName()
                                         << "': " << reason;
        // A cut record must not be read as one, nor be followed by the next.
        if (!m_dataFile->resize(offset)) {
            APPKIT_LOG(SeverityLevel::ERROR) << "FreqLevelHistory: cannot cut '" << m_dataFile->fileName()
                                             << "' back to " << offset << " bytes: " << m_dataFile->errorString();
        }
        return;
    }
    // A second record for the same moment replaces the offset. The older bytes stay in the data
    // file, but no entry leads to them any more.
    m_index.insert(moment, offset);
    // Set before saving, so that it stays set if the save fails and the destructor tries again.
    m_changed = true;
    saveIndex();
}

qelcore::JammerData FreqLevelHistory::getRecord(const QDateTime& moment) const
{
    qelcore::JammerData data;
    // The match is exact; there is no search for the nearest moment. A failed seek is answered
    // like a missing record.
    const auto it = m_index.constFind(moment);
    if (it == m_index.constEnd() || !m_dataFile->seek(it.value()))
        return data;
    QDataStream stream(m_dataFile);
    stream >> data;
    return data;
}

bool FreqLevelHistory::isRecordExist(const QDateTime& moment) const
{
    return m_index.contains(moment);
}

void FreqLevelHistory::deleteRecord(const QDateTime& moment)
{
    if (!m_open)
        return;
    // Just the index entry goes. The record's bytes remain, so the offsets of the other records
    // stay correct.
    const bool removed = m_index.remove(moment) > 0;
    m_changed = true;
    if (removed)
        saveIndex();
}

QVariantList FreqLevelHistory::dates() const
{
    QVariantList moments;
    moments.reserve(m_index.size());
    // QMap iterates in key order, which gives the ascending dates. The list holds copies, so it
    // outlives later changes to the index.
    for (auto it = m_index.cbegin(); it != m_index.cend(); ++it)
        moments.append(it.key());
    return moments;
}

FreqLevelHistory::Index::const_iterator FreqLevelHistory::beginDate() const
{
    return m_index.cbegin();
}

FreqLevelHistory::Index::const_iterator FreqLevelHistory::endDate() const
{
    return m_index.cend();
}

bool FreqLevelHistory::readIndex()
{
    // An empty file is a new index, not a damaged one; decoding it would fail with a read past the
    // end.
    if (m_indexFile->size() == 0)
        return true;
    QDataStream stream(m_indexFile);
    stream >> m_index;
    // Bytes left over after the map also count as damage, because they show that the file is not
    // exactly one index.
    if (stream.status() == QDataStream::Ok && stream.atEnd())
        return true;
    // Drops whatever was decoded before the failure, so the history does not start with part of
    // the entries.
    m_index.clear();
    return false;
}

bool FreqLevelHistory::moveIndexAside()
{
    const QString original = m_indexFile->fileName();
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString aside = original + unreadableSuffix + stamp;
    // Two files set aside within the same millisecond would get the same name, so -1, -2 and so on
    // are appended until a free one is found.
    for (int n = 1; QFile::exists(aside); ++n)
        aside = original + unreadableSuffix + stamp + QChar('-') + QString::number(n);
    if (!QFile::rename(original, aside)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "FreqLevelHistory: index '" << original
                                         << "' cannot be read and cannot be moved aside; the history stays closed";
        return false;
    }
    APPKIT_LOG(SeverityLevel::ERROR) << "FreqLevelHistory: index '" << original << "' cannot be read; moved to '"
                                     << aside << "', starting with an empty index";
    return true;
}

bool FreqLevelHistory::saveIndex()
{
    // QSaveFile writes to a temporary file, and commit() puts it in place of the index. Until then
    // the previous index stays intact on disk.
    QSaveFile file(m_indexFile->fileName());
    if (!file.open(QIODevice::WriteOnly)) {
        APPKIT_LOG(SeverityLevel::ERROR) << "FreqLevelHistory: cannot save index '" << file.fileName()
                                         << "': " << file.errorString();
        return false;
    }
    QDataStream stream(&file);
    stream << m_index;
    // The stream status is checked first, so a badly encoded map is not committed over a good
    // index.
    if (stream.status() != QDataStream::Ok || !file.commit()) {
        APPKIT_LOG(SeverityLevel::ERROR) << "FreqLevelHistory: cannot save index '" << file.fileName()
                                         << "': " << file.errorString();
        file.cancelWriting();
        return false;
    }
    // Reached after a successful commit alone; the error paths leave the flag set for a later
    // attempt.
    m_changed = false;
    return true;
}
