/*
 * Tests a store that appends jammer readings to a data file and keeps a separate index from moment
 * to byte offset. Each fixture test gets its own temporary tree and moves the working directory
 * into it, because the store finds its files under ../cache. The tests look at the raw files as
 * well as the store's answers, and open a second store on the same name to see what lasted. The
 * harder cases damage the files, block the index path, or fork a child whose store ends without
 * its destructor or runs into a file size limit.
 */
#include "core/radar/jammer/FreqLevelHistory.h"

#include "log/Logger.h"
#include "testsupport/LogCapture.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace {

using appkit::logger::SeverityLevel;

// Gives sixteen distinct levels, so that a lost, shifted or swapped one shows up in a comparison:
// levels(5.0) holds 5.0 to 20.0.
qelcore::JammerData levels(double first)
{
    qelcore::JammerData data;
    for (std::size_t i = 0; i < data.levels.size(); ++i)
        data.levels[i] = first + static_cast<double>(i);
    return data;
}

// The other moments in the tests are offsets from this one, so their order in time can be read
// from the offsets.
const QDateTime t0(QDate(2024, 3, 1), QTime(10, 0, 0, 0));

// Runs in a fresh tree: <tmp>/bin is the working directory, <tmp>/cache the cache folder.
class FreqLevelHistoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() keeps the test body from running, so no test works outside
        // its own tree.
        ASSERT_TRUE(m_root.isValid());
        ASSERT_TRUE(QDir(m_root.path()).mkpath("bin"));
        ASSERT_TRUE(QDir(m_root.path()).mkpath("cache"));
        // Saved before the switch: the working directory belongs to the whole process and has to
        // be put back for the tests that follow.
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(m_root.filePath("bin")));
    }

    void TearDown() override
    {
        // Leaves the tree before the destructor of m_root deletes it, since TearDown() runs ahead
        // of the fixture's destruction.
        QDir::setCurrent(m_previous);
    }

    QString cachePath(const QString& name) const { return m_root.filePath("cache/" + name); }
    QString dataPath() const { return cachePath("radar_jammer.dat"); }
    QString indexPath() const { return cachePath("radar_jammer.idx"); }

    // Index files that the store has moved out of the way, found by the fixed start of their
    // names.
    QStringList asideFiles() const
    {
        return QDir(m_root.filePath("cache")).entryList({"radar_jammer.idx.unreadable-*"}, QDir::Files);
    }

    // A file that cannot be opened gives the same empty bytes as an empty file.
    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // A failed ASSERT returns from this helper only: the calling test is marked as failed but goes
    // on.
    static void overwrite(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // The index as it is on disk, read in the standard stream form.
    FreqLevelHistory::Index indexOnDisk() const
    {
        QFile file(indexPath());
        FreqLevelHistory::Index index;
        // An index file that cannot be opened comes back as an empty index.
        if (file.open(QIODevice::ReadOnly)) {
            QDataStream stream(&file);
            stream >> index;
        }
        return index;
    }

    // Owns the tree and removes it when the fixture is destroyed.
    QTemporaryDir m_root;
    QString m_previous;
    // Asked by the tests how often a message of a given severity and text was logged.
    testsupport::LogCapture m_log;
};

// A store name and the path prefix expected for it, both as UTF-8.
struct PrefixCase
{
    std::string name;
    const char* prefix;
};

// Needs no temporary tree: only the prefix is computed, and no store is opened.
class FreqLevelHistoryPrefix : public ::testing::TestWithParam<PrefixCase>
{
};

TEST_P(FreqLevelHistoryPrefix, ReplacesUnsafeCharactersInTheNameOnly)
{
    EXPECT_EQ(FreqLevelHistory::generateFilePrefix(GetParam().name).toStdString(), GetParam().prefix);
}

// Characters are replaced one for one, so the seven of the third case give seven underscores. Dots
// stay, but the slash of "../up" does not, which makes it the plain file name ".._up" instead of a
// path out of the cache folder. Letters outside ASCII pass unchanged.
INSTANTIATE_TEST_SUITE_P(Names, FreqLevelHistoryPrefix,
                         ::testing::Values(PrefixCase{"radar", "../cache/radar"},
                                           PrefixCase{"a:b?c", "../cache/a_b_c"},
                                           PrefixCase{"\\/:?<\">", "../cache/_______"},
                                           PrefixCase{"../up", "../cache/.._up"},
                                           PrefixCase{"\xD1\x80\xD0\xB0\xD0\xB4", "../cache/\xD1\x80\xD0\xB0\xD0\xB4"}));

// In an empty store the begin and end iterators are equal, and asking for an unknown moment gives
// zero levels instead of an error.
TEST_F(FreqLevelHistoryTest, NewNameCreatesBothFilesEmpty)
{
    FreqLevelHistory history("radar");
    EXPECT_TRUE(QFile::exists(dataPath()));
    EXPECT_TRUE(QFile::exists(indexPath()));
    EXPECT_EQ(QFileInfo(dataPath()).size(), 0);
    EXPECT_EQ(QFileInfo(indexPath()).size(), 0);
    EXPECT_TRUE(history.dates().isEmpty());
    EXPECT_TRUE(history.beginDate() == history.endDate());
    EXPECT_FALSE(history.isRecordExist(t0));
    EXPECT_EQ(history.getRecord(t0).levels, qelcore::JammerData{}.levels);
}

// One record is 16 * 8 = 128 bytes, and 3ff0000000000000 is the double 1.0 with its most
// significant byte first. The file is read while the store is still open, so writeRecord() itself
// must have brought the bytes to the file.
TEST_F(FreqLevelHistoryTest, RecordsAreSixteenBigEndianDoubles)
{
    FreqLevelHistory history("radar");
    history.writeRecord(t0, levels(1.0));
    const QByteArray bytes = contents(dataPath());
    ASSERT_EQ(bytes.size(), 128);
    EXPECT_EQ(bytes.left(8), QByteArray::fromHex("3ff0000000000000"));
}

// The second record is added at offset 128 and the index entry moves there. The first record's
// bytes stay in the file with nothing pointing at them, hence 256 bytes for a single date.
TEST_F(FreqLevelHistoryTest, SameMomentTwiceKeepsOneEntryForTheSecondRecord)
{
    FreqLevelHistory history("radar");
    history.writeRecord(t0, levels(1.0));
    history.writeRecord(t0, levels(100.0));
    EXPECT_EQ(history.dates().size(), 1);
    EXPECT_EQ(history.getRecord(t0).levels, levels(100.0).levels);
    EXPECT_EQ(QFileInfo(dataPath()).size(), 256);
    EXPECT_EQ(indexOnDisk().value(t0, -1), 128);
}

// Written in the order 10:01, 10:00, 09:00 but listed by time, so moments[2] comes first. The
// levels depend on the order of writing, so a lookup that confused the position in the file with
// the position in time would return the wrong ones.
TEST_F(FreqLevelHistoryTest, ReadingsSurviveCloseAndReopen)
{
    const QList<QDateTime> moments{t0.addSecs(60), t0, t0.addSecs(-3600)};
    {
        // The scope ends the first store before the second opens the same files.
        FreqLevelHistory history("radar");
        for (int i = 0; i < moments.size(); ++i)
            history.writeRecord(moments[i], levels(10.0 * i));
    }
    FreqLevelHistory history("radar");
    const QVariantList dates = history.dates();
    ASSERT_EQ(dates.size(), 3);
    EXPECT_EQ(dates[0].toDateTime(), moments[2]);
    EXPECT_EQ(dates[1].toDateTime(), moments[1]);
    EXPECT_EQ(dates[2].toDateTime(), moments[0]);
    for (int i = 0; i < moments.size(); ++i) {
        EXPECT_TRUE(history.isRecordExist(moments[i]));
        EXPECT_EQ(history.getRecord(moments[i]).levels, levels(10.0 * i).levels);
    }
    QList<QDateTime> walked;
    // Walking from beginDate() to endDate() must give the same ascending order as dates().
    for (auto it = history.beginDate(); it != history.endDate(); ++it)
        walked.append(it.key());
    EXPECT_EQ(walked, (QList<QDateTime>{moments[2], moments[1], moments[0]}));
}

// A lookup needs the exact moment, down to the millisecond; there is no search for the nearest
// one.
TEST_F(FreqLevelHistoryTest, MomentOneMillisecondOffGivesZeroLevels)
{
    FreqLevelHistory history("radar");
    history.writeRecord(t0, levels(5.0));
    EXPECT_FALSE(history.isRecordExist(t0.addMSecs(1)));
    EXPECT_EQ(history.getRecord(t0.addMSecs(1)).levels, qelcore::JammerData{}.levels);
}

// The first store stays open to the end, so what the file and the second reader show must come
// from a save made by each write and delete, not from the destructor.
TEST_F(FreqLevelHistoryTest, IndexReachesDiskAfterEveryChange)
{
    FreqLevelHistory history("radar");
    history.writeRecord(t0, levels(1.0));
    history.writeRecord(t0.addSecs(1), levels(2.0));
    EXPECT_EQ(indexOnDisk().keys(), (QList<QDateTime>{t0, t0.addSecs(1)}));

    history.deleteRecord(t0);
    EXPECT_EQ(indexOnDisk().keys(), (QList<QDateTime>{t0.addSecs(1)}));

    // A second reader sees the same state while the first store is alive.
    FreqLevelHistory reader("radar");
    EXPECT_FALSE(reader.isRecordExist(t0));
    EXPECT_EQ(reader.getRecord(t0.addSecs(1)).levels, levels(2.0).levels);
}

// Deleting drops the index entry only: both records remain, so the data file keeps its 2 * 128 =
// 256 bytes. Deleting a moment that has no entry leaves the others as they were.
TEST_F(FreqLevelHistoryTest, DeletingRewritesTheIndexAndKeepsTheData)
{
    {
        FreqLevelHistory history("radar");
        history.writeRecord(t0, levels(1.0));
        history.writeRecord(t0.addSecs(1), levels(2.0));
        history.deleteRecord(t0);
        history.deleteRecord(t0.addDays(1)); // no such entry
        EXPECT_FALSE(history.isRecordExist(t0));
    }
    EXPECT_EQ(QFileInfo(dataPath()).size(), 256);
    FreqLevelHistory history("radar");
    EXPECT_EQ(history.dates(), (QVariantList{t0.addSecs(1)}));
}

// The store is left without its destructor, as after a crash.
TEST_F(FreqLevelHistoryTest, WrittenReadingsSurviveACrash)
{
    // The child inherits the working directory and the paths of the tree, so both processes work
    // on the same files.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* history = new FreqLevelHistory("radar");
        history->writeRecord(t0, levels(1.0));
        history->writeRecord(t0.addSecs(1), levels(2.0));
        history->writeRecord(t0.addSecs(2), levels(3.0));
        history->deleteRecord(t0.addSecs(2));
        history->writeRecord(t0.addSecs(3), levels(4.0));
        // Ends the child without unwinding or static destructors. Otherwise it could delete the
        // temporary tree that the parent still needs, or go on to run the remaining tests a second
        // time.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False if a signal ended the child, in which case the files prove nothing about the store.
    ASSERT_TRUE(WIFEXITED(status));

    FreqLevelHistory history("radar");
    EXPECT_EQ(history.dates(), (QVariantList{t0, t0.addSecs(1), t0.addSecs(3)}));
    EXPECT_EQ(history.getRecord(t0).levels, levels(1.0).levels);
    EXPECT_EQ(history.getRecord(t0.addSecs(1)).levels, levels(2.0).levels);
    EXPECT_EQ(history.getRecord(t0.addSecs(3)).levels, levels(4.0).levels);
    // A file moved aside would mean that the reopened store could not read the index it found.
    EXPECT_TRUE(asideFiles().isEmpty());
}

TEST_F(FreqLevelHistoryTest, MissingRecordBytesReadAsZero)
{
    {
        FreqLevelHistory history("radar");
        history.writeRecord(t0, levels(1.0));
        history.writeRecord(t0.addSecs(1), levels(2.0));
    }
    // Keeps the first record and 8 of the 16 doubles of the second: 128 + 64 = 192 bytes.
    overwrite(dataPath(), contents(dataPath()).left(128 + 8 * 8));
    FreqLevelHistory history("radar");
    const auto partial = history.getRecord(t0.addSecs(1));
    // Levels 0 to 7 still hold 2.0 to 9.0; from level 8 on the file has no more bytes to give.
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(partial.levels[i], i < 8 ? 2.0 + static_cast<double>(i) : 0.0) << i;
    EXPECT_EQ(history.getRecord(t0).levels, levels(1.0).levels);
}

// A disk that fills up in the middle of a record: the store runs in a child
// with a file size limit, as a full disk would stop it (writes fail with EFBIG).
TEST_F(FreqLevelHistoryTest, RecordCutShortByAFullDiskIsNeverIndexed)
{
    {
        FreqLevelHistory history("radar");
        history.writeRecord(t0, levels(1.0));
        history.writeRecord(t0.addSecs(1), levels(2.0));
    }
    ASSERT_EQ(QFileInfo(dataPath()).size(), 256);

    // The child reports the first check that failed as its exit status.
    enum ChildStatus { Passed, NoLimit, Indexed, TailLeft, EarlierLost, NotLogged, LaterLost };
    // The size limit and the signal setting apply to a whole process, so they are changed in a
    // child and never reach the other tests.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto* history = new FreqLevelHistory("radar");
        // Only the soft limit is lowered below. A process may raise that again up to its hard
        // limit without special rights, which the later restore relies on.
        rlimit previous{};
        getrlimit(RLIMIT_FSIZE, &previous);
        // Room for half a record more; the limit is lifted again before the child ends.
        rlimit limited = previous;
        // With 256 bytes in use and a limit of 320, the next record of 128 bytes gets no more than
        // its first 64 into the file.
        limited.rlim_cur = 256 + 64;
        // By default SIGXFSZ ends the process at the limit; once it is ignored, the write returns
        // an error that the store can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        if (setrlimit(RLIMIT_FSIZE, &limited) != 0)
            _exit(NoLimit);
        history->writeRecord(t0.addSecs(2), levels(3.0));
        int status = Passed;
        // These checks run while the limit still holds, and the first that fails sets the status.
        // The cut record must not be indexed, the file must be back at 256 bytes, the earlier
        // readings must be intact and the error must be logged. The child asks its own copy of
        // m_log, as the parent never sees these messages.
        if (history->isRecordExist(t0.addSecs(2)))
            status = Indexed;
        else if (QFileInfo(dataPath()).size() != 256)
            status = TailLeft;
        else if (history->getRecord(t0).levels != levels(1.0).levels
                 || history->getRecord(t0.addSecs(1)).levels != levels(2.0).levels)
            status = EarlierLost;
        else if (m_log.count(SeverityLevel::ERROR, "cannot write") == 0)
            status = NotLogged;
        // The store goes on once there is room again.
        setrlimit(RLIMIT_FSIZE, &previous);
        if (status == Passed) {
            history->writeRecord(t0.addSecs(3), levels(4.0));
            if (history->getRecord(t0.addSecs(3)).levels != levels(4.0).levels)
                status = LaterLost;
        }
        // Deleted by hand because _exit() runs no destructors; unlike the crash test, this one
        // ends the store normally.
        delete history;
        _exit(status);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // The number is a ChildStatus: 2, for example, means that the cut record was indexed.
    EXPECT_EQ(WEXITSTATUS(status), Passed);

    FreqLevelHistory history("radar");
    EXPECT_EQ(history.dates(), (QVariantList{t0, t0.addSecs(1), t0.addSecs(3)}));
    EXPECT_FALSE(history.isRecordExist(t0.addSecs(2)));
    EXPECT_EQ(history.getRecord(t0).levels, levels(1.0).levels);
    EXPECT_EQ(history.getRecord(t0.addSecs(1)).levels, levels(2.0).levels);
    // The later record starts where the cut one would have.
    EXPECT_EQ(QFileInfo(dataPath()).size(), 384);
    EXPECT_EQ(history.getRecord(t0.addSecs(3)).levels, levels(4.0).levels);
}

// One way to spoil an index file: damage takes the good bytes and returns the ones to put in their
// place.
struct Corruption
{
    const char* name;
    std::function<QByteArray(const QByteArray&)> damage;

    // Found by GoogleTest through argument lookup, so a failure prints the case name instead of
    // the object's raw bytes.
    friend void PrintTo(const Corruption& c, std::ostream* os) { *os << c.name; }
};

// FreqLevelHistoryTest already derives from Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FreqLevelHistoryCorruptIndex : public FreqLevelHistoryTest, public ::testing::WithParamInterface<Corruption>
{
};

TEST_P(FreqLevelHistoryCorruptIndex, IsMovedAsideAndNeverOverwritten)
{
    {
        FreqLevelHistory history("radar");
        history.writeRecord(t0, levels(1.0));
        history.writeRecord(t0.addSecs(1), levels(2.0));
    }
    // The damage is done between two stores, so no open store can write over it.
    const QByteArray damaged = GetParam().damage(contents(indexPath()));
    overwrite(indexPath(), damaged);

    {
        FreqLevelHistory history("radar");
        EXPECT_GE(m_log.count(SeverityLevel::ERROR, "cannot be read"), 1);
        const QStringList aside = asideFiles();
        // Fatal, because first() below needs at least one entry.
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(contents(cachePath(aside.first())), damaged);
        EXPECT_TRUE(history.dates().isEmpty());

        // The store goes on with a fresh index.
        history.writeRecord(t0.addSecs(5), levels(5.0));
        EXPECT_EQ(indexOnDisk().keys(), (QList<QDateTime>{t0.addSecs(5)}));
    }
    // Opened a third time, the store reads its fresh index normally: there is still only one file
    // aside, and it holds the damaged bytes unchanged.
    FreqLevelHistory history("radar");
    EXPECT_EQ(history.dates(), (QVariantList{t0.addSecs(5)}));
    EXPECT_EQ(history.getRecord(t0.addSecs(5)).levels, levels(5.0).levels);
    const QStringList aside = asideFiles();
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(contents(cachePath(aside.first())), damaged);
}

// Truncated and CountOnly end too early, the latter after four bytes. TrailingBytes is a complete
// index with three bytes more, so reading every entry without an error is not enough: leftover
// bytes count as damage too. Garbage is three bytes unrelated to the index. The last argument
// names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Damages, FreqLevelHistoryCorruptIndex,
    ::testing::Values(Corruption{"Truncated", [](const QByteArray& b) { return b.left(b.size() / 2); }},
                      Corruption{"CountOnly", [](const QByteArray& b) { return b.left(4); }},
                      Corruption{"TrailingBytes", [](const QByteArray& b) { return b + QByteArray("xyz"); }},
                      Corruption{"Garbage", [](const QByteArray&) { return QByteArray(3, '\x7f'); }}),
    [](const ::testing::TestParamInfo<Corruption>& info) { return std::string(info.param.name); });

TEST_F(FreqLevelHistoryTest, FailedSaveIsLoggedAndRetriedAtDestruction)
{
    {
        FreqLevelHistory history("radar");
        // A folder in the index file's place makes every save fail.
        ASSERT_TRUE(QFile::remove(indexPath()));
        // The store is already open at this point, so the failure hits its saves and not its
        // opening.
        ASSERT_TRUE(QDir().mkdir(indexPath()));
        history.writeRecord(t0, levels(1.0));
        EXPECT_GE(m_log.count(SeverityLevel::ERROR, "cannot save index"), 1);
        // The failed save costs nothing while the store lives: the record is in the data file and
        // its entry is still in memory.
        EXPECT_EQ(history.getRecord(t0).levels, levels(1.0).levels);
        // Frees the path before the scope ends, so that the save at destruction can succeed; the
        // reopened store below finds the date only because of it.
        ASSERT_TRUE(QDir().rmdir(indexPath()));
    }
    FreqLevelHistory history("radar");
    EXPECT_EQ(history.dates(), (QVariantList{t0}));
}

// Without the cache folder neither file can be opened. The store must then accept every call
// without effect: the write leaves no entry, the lookup gives zero levels, and the data file does
// not appear later.
TEST_F(FreqLevelHistoryTest, UnopenableFilesGiveAnEmptyClosedStore)
{
    ASSERT_TRUE(QDir(m_root.filePath("cache")).removeRecursively());
    FreqLevelHistory history("radar");
    history.writeRecord(t0, levels(1.0));
    EXPECT_FALSE(history.isRecordExist(t0));
    EXPECT_TRUE(history.dates().isEmpty());
    EXPECT_EQ(history.getRecord(t0).levels, qelcore::JammerData{}.levels);
    history.deleteRecord(t0);
    EXPECT_FALSE(QFile::exists(dataPath()));
}

} // namespace
