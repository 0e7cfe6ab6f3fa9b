/*
 * Tests the track archive as its callers use it, on both dialects: inserting, finding, marking,
 * classifying, listing previews and dates, ageing out and clearing. The fixture prepares a
 * provider and puts a TrackArchiveImpl on top of it. Some checks use the archive's own answers,
 * others read the tables past it, because an operator's decision has to show in two places: the
 * class in the track's summary row and an event of unit type OPERATOR. The insert and preview
 * tests also check how long lists are split, from log messages and counted statements.
 */
#include "DaoTestSupport.h"
#include "RecordingDatabase.h"
#include "TrackTablesProvider.h"

#include "archivecore/dao/ClassificationsTable.h"
#include "archivecore/dao/TrackArchiveImpl.h"
#include "archivecore/dao/TrackIdsTable.h"
#include "archivecore/dao/TracksTable.h"
#include "archivecore/dao/base/BaseTableProvider.h"
#include "archivecore/dao/psql/PsqlTableProvider.h"
#include "archivecore/dao/sqlite/SqliteTableProvider.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace qel::archive::dao::tests {
namespace track_archive_test {

using appkit::logger::SeverityLevel;
using qel::archive::core::TrackFilter;
using qelcore::ConfirmationMark;
using qelcore::DeviceUnitType;
using qelcore::ObjectClass;
using qelcore::Track;

// The start is the given number of minutes after T0, so tracks made with different values have an
// order in time, and the points follow one second apart. With a pointCount of 0 the track still
// has a class, but neither points nor events.
Track archiveTrack(const QString& unique, int minutes, int pointCount = 2)
{
    Track track;
    track.id = {2, unique, "unit-1", "radar-1"};
    const QDateTime start = T0.addSecs(60LL * minutes);
    for (int i = 0; i < pointCount; ++i) {
        qelcore::TrackPoint point;
        point.timestamp = start.addSecs(i);
        point.coord = QGeoCoordinate(55.0, 37.0 + i / 1000.0, 10.0);
        track.points << point;
    }
    track.objectClass = ObjectClass::DRONE;
    if (pointCount > 0) {
        track.alarmEvents << qelcore::AlarmEvent{qelcore::AlarmLevel::NONE, qelcore::AlarmLevel::HIGH, start, 1.0};
        track.classEvents << qelcore::ClassificationEvent{ObjectClass::DRONE, DeviceUnitType::RADAR, start};
    }
    return track;
}

class TrackArchiveTest : public DialectTest
{
protected:
    void SetUp() override
    {
        base::BaseTableProvider::resetProcessSteps();
        DialectTest::SetUp();
        if (!db || HasFatalFailure()) {
            return;
        }
        if (dialect() == Dialect::Sqlite) {
            provider = std::make_unique<sqlite::SqliteTableProvider>(db.get());
        } else {
            provider = std::make_unique<psql::PsqlTableProvider>(db.get());
        }
        ASSERT_TRUE(provider->initMetaTables() && provider->initDataTables() && provider->initViews());
        archive = std::make_unique<TrackArchiveImpl>(provider.get());
    }
    void TearDown() override
    {
        // Reverse of the order of creation: the archive works on the provider's pointer, and the
        // provider on the database's.
        archive.reset();
        provider.reset();
        DialectTest::TearDown();
        base::BaseTableProvider::resetProcessSteps();
    }

    // Translates a track's identity into the key the other tables use as track_id. An unknown
    // track fails the test and gives -1, so the caller goes on with a key that should match no row
    // instead of reading the front of an empty list.
    int columnIdOf(const Track& track)
    {
        const auto rows = provider->trackIdsTable()->findTrackIdRows({track.id});
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? -1 : rows.front().columnId;
    }

    // The summary row's class and mark.
    std::pair<QString, int> summary(const Track& track)
    {
        const int columnId = columnIdOf(track);
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        const auto statement = db->createStatement();
        EXPECT_TRUE(statement->prepare("SELECT object_class, confirmation_mark FROM " + table("tracks")
                                       + " WHERE track_id = :id"));
        statement->bind(":id", columnId);
        const auto result = statement->runSelect();
        // Without a summary row the result is a pair that no expected class or mark equals.
        if (!result->next()) {
            return {"", -1};
        }
        return {result->getQString(0), result->getInt(1)};
    }

    QList<qelcore::ClassificationEvent> operatorEvents(const Track& track)
    {
        QList<qelcore::ClassificationEvent> found;
        // archiveTrack() gives a track with points a RADAR event, so the unit type has to be
        // checked to see the operator's events alone.
        for (const auto& event : provider->classificationsTable()->select(columnIdOf(track))) {
            if (event.unitType == DeviceUnitType::OPERATOR) {
                found << event;
            }
        }
        return found;
    }

    std::unique_ptr<TableProvider> provider;
    std::unique_ptr<TrackArchiveImpl> archive;
};

TEST_P(TrackArchiveTest, BatchIsStoredTrackByTrackInChunksOfFifty)
{
    QList<Track> batch;
    for (int i = 0; i < 120; ++i) {
        batch << archiveTrack(QString("t-%1").arg(i), i);
    }
    LogCapture log;

    archive->insert(batch);

    // 120 tracks make chunks of 50, 50 and 20. The statistics below add up over all three: two
    // points per track give 240.
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Insert tracks messages chunk ..."), 3) << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Finish insert tracks messages chunk"), 3);
    EXPECT_EQ(log.count(SeverityLevel::DEBUG, "Insert 120 tracks operation took "), 1);
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG,
                             "Tracks stat: tracks 120, points 240, alarms 120, classifications 120"));
    TrackFilter page;
    // The page limits the returned tracks but not allTracksCount. The newest track comes first,
    // here "t-119", which starts 119 minutes after T0.
    page.count = 10;
    const auto found = archive->find(page);
    EXPECT_EQ(found.allTracksCount, 120);
    ASSERT_EQ(found.tracks.size(), 10);
    EXPECT_EQ(found.tracks.first().id.unique, "t-119");
}

TEST_P(TrackArchiveTest, EmptyBatchLogsZeros)
{
    LogCapture log;
    // The type is written out because insert() also takes a single track or a preview, and a bare
    // {} would not say which is meant.
    archive->insert(QList<Track>{});
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Tracks stat: tracks 0, points 0, alarms 0, classifications 0"))
        << log.dump();
    EXPECT_EQ(log.count(SeverityLevel::TRACE, "Insert tracks messages chunk ..."), 0);
}

TEST_P(TrackArchiveTest, BatchTellsWhichTracksWereWritten)
{
    Track broken = archiveTrack("t-broken", 1);
    // A class without a database text cannot be stored: the track's own part of the transaction is rolled back.
    broken.objectClass = static_cast<qelcore::ObjectClass::Value>(9999);
    // The track that fails stands in the middle, so the one after it shows that a failure does not
    // end the batch.
    const QList<Track> batch{archiveTrack("t-1", 0), broken, archiveTrack("t-2", 2)};

    const std::vector<bool> written = archive->insert(batch);

    // One flag per track, in the order of the batch.
    EXPECT_EQ(written, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(archive->find(batch[0].id).track);
    EXPECT_FALSE(archive->find(broken.id).track);
    EXPECT_TRUE(archive->find(batch[2].id).track);
    EXPECT_TRUE(archive->insert(QList<Track>{}).empty());
}

TEST_P(TrackArchiveTest, OneTrackIsFoundByItsIdentityAndAnUnknownOneIsNot)
{
    const Track track = archiveTrack("t-1", 0);
    archive->insert(track);

    const auto found = archive->find(track.id);
    ASSERT_TRUE(found.track);
    EXPECT_EQ(found.track->points, track.points);
    // An unknown identity gives a result with an empty track, not an exception.
    EXPECT_FALSE(archive->find(archiveTrack("t-2", 0).id).track);
}

TEST_P(TrackArchiveTest, MarksForATrackThatIsNotStoredCreateNothing)
{
    LogCapture log;

    archive->updateConfirmation({archiveTrack("ghost", 0).id, ConfirmationMark::CONFIRMED});
    archive->setOperatorsClassification({archiveTrack("ghost", 0).id, ObjectClass::CAR, T0});

    // A look-up that created missing identities would leave a row here. Both calls must find the
    // track or give up, with one warning each.
    EXPECT_EQ(rowCount("track_ids"), 0);
    EXPECT_EQ(rowCount("classifications"), 0);
    EXPECT_EQ(log.count(SeverityLevel::WARNING, "track not found"), 2) << log.dump();
}

TEST_P(TrackArchiveTest, ConfirmationMarksOneTrack)
{
    const Track track = archiveTrack("t-1", 0);
    const Track other = archiveTrack("t-2", 5);
    archive->insert(QList<Track>{track, other});

    archive->updateConfirmation({track.id, ConfirmationMark::REJECTED});

    EXPECT_EQ(summary(track).second, static_cast<int>(ConfirmationMark::REJECTED));
    // A track that nobody has marked stays at the mark it was inserted with.
    EXPECT_EQ(summary(other).second, static_cast<int>(ConfirmationMark::UNPROCESSED));
}

TEST_P(TrackArchiveTest, OperatorClassIsSetOnceAndRewritten)
{
    const Track track = archiveTrack("t-1", 0);
    archive->insert(track);

    archive->setOperatorsClassification({track.id, ObjectClass::CAR, T0.addSecs(30)});
    EXPECT_EQ(summary(track).first, "car");
    EXPECT_EQ(operatorEvents(track),
              (QList<qelcore::ClassificationEvent>{{ObjectClass::CAR, DeviceUnitType::OPERATOR, T0.addSecs(30)}}));

    // The second decision replaces the class and the time of the operator's event; adding another
    // event would make the list below two long.
    archive->setOperatorsClassification({track.id, ObjectClass::BOAT, T0.addSecs(40)});
    EXPECT_EQ(summary(track).first, "boat");
    EXPECT_EQ(operatorEvents(track),
              (QList<qelcore::ClassificationEvent>{{ObjectClass::BOAT, DeviceUnitType::OPERATOR, T0.addSecs(40)}}));
}

TEST_P(TrackArchiveTest, WithdrawnOperatorClassGivesBackTheUnitsClass)
{
    const Track track = archiveTrack("t-1", 0);
    archive->insert(track);
    archive->setOperatorsClassification({track.id, ObjectClass::CAR, T0.addSecs(30)});

    // A class of nullopt withdraws the decision: the operator's event is deleted and the summary
    // goes back to the class of the remaining radar event, drone.
    archive->setOperatorsClassification({track.id, std::nullopt, T0.addSecs(50)});

    EXPECT_EQ(summary(track).first, "drone");
    EXPECT_TRUE(operatorEvents(track).isEmpty());
    EXPECT_EQ(provider->classificationsTable()->select(columnIdOf(track)).size(), 1);
}

TEST_P(TrackArchiveTest, WithdrawingWithoutAnOperatorClassChangesNothing)
{
    Track track = archiveTrack("t-1", 0);
    // The summary class differs on purpose from the track's radar event, which says drone. A
    // withdrawal that worked out the class anew without an operator event to remove would turn
    // "truck" into "drone".
    track.objectClass = ObjectClass::TRUCK;
    archive->insert(track);

    archive->setOperatorsClassification({track.id, std::nullopt, T0});

    EXPECT_EQ(summary(track).first, "truck");
    EXPECT_EQ(rowCount("classifications"), 1);
}

TEST_P(TrackArchiveTest, FilteredMarkWithAClassReachesEveryMatchingTrack)
{
    const Track first = archiveTrack("t-1", 0);
    const Track second = archiveTrack("t-2", 10);
    const Track bare = archiveTrack("t-bare", 20, 0);
    archive->insert(QList<Track>{first, second});
    {
        // A summary row without points: the track gets the mark and the class, but no operator event.
        const auto columnId = provider->trackIdsTable()->ensureColumnIdWithTransaction(bare.id);
        ASSERT_TRUE(columnId);
        // The id has to exist before the summary row that refers to it. The enclosing block
        // releases the lock before the archive is called.
        const auto lock = db->lockConnection(QEL_SOURCE_LOCATION());
        ASSERT_TRUE(provider->tracksTable()->insert(bare, *columnId));
    }
    LogCapture log;

    // The empty filter matches all three tracks, including the one without points.
    archive->setTrackOperatorsClassificationFiltered({TrackFilter{}, ConfirmationMark::CONFIRMED, ObjectClass::SHIP});

    for (const Track* track : {&first, &second, &bare}) {
        EXPECT_EQ(summary(*track), (std::pair<QString, int>{"ship", 1})) << track->id.unique.toStdString();
    }
    // The operator's event takes the time of the track's last point, here one second after T0.
    // That is why a track without points gets the class but no event.
    EXPECT_EQ(operatorEvents(first),
              (QList<qelcore::ClassificationEvent>{
                  {ObjectClass::SHIP, DeviceUnitType::OPERATOR, first.points.last().timestamp}}));
    EXPECT_EQ(operatorEvents(second).size(), 1);
    EXPECT_TRUE(operatorEvents(bare).isEmpty());
    EXPECT_TRUE(log.contains(SeverityLevel::DEBUG, "Finish batch update tracks. Updated 3 tracks.")) << log.dump();
}

TEST_P(TrackArchiveTest, FilteredMarkWithoutAClassWithdrawsTheOperatorsClass)
{
    const Track first = archiveTrack("t-1", 0);
    const Track other = archiveTrack("t-2", 10);
    archive->insert(QList<Track>{first, other});
    archive->setOperatorsClassification({first.id, ObjectClass::CAR, T0.addSecs(30)});
    TrackFilter onlyFirst;
    // The first track runs from T0 to one second later and the other starts at 600 seconds, so a
    // limit of 60 seconds separates them.
    onlyFirst.maxTimestamp = T0.addSecs(60);

    archive->setTrackOperatorsClassificationFiltered({onlyFirst, ConfirmationMark::REJECTED, std::nullopt});

    // A missing class in a filtered change does not mean "leave the class alone": the operator's
    // car is withdrawn and the radar's drone returns. The 2 is the stored number of REJECTED,
    // while an unmarked track has 0 and a confirmed one 1.
    EXPECT_EQ(summary(first), (std::pair<QString, int>{"drone", 2}));
    EXPECT_TRUE(operatorEvents(first).isEmpty());
    EXPECT_EQ(summary(other).second, 0);
}

TEST_P(TrackArchiveTest, PreviewsAreListedWithTheirTrack)
{
    const Track with = archiveTrack("t-1", 0);
    const Track without = archiveTrack("t-2", 10);
    archive->insert(QList<Track>{with, without});
    archive->insert(qel::archive::core::TrackPreview{with.id, QByteArray("png-1")});

    const auto answer = archive->trackPreviews({with.id, without.id, archiveTrack("ghost", 0).id});

    // A track without a preview and an unknown id are left out and get no empty entry, so the
    // answer can be shorter than the request and has to be matched by trackId.
    ASSERT_EQ(answer.previews.size(), 1u);
    EXPECT_EQ(answer.previews[0].trackId, with.id);
    EXPECT_EQ(answer.previews[0].preview, QByteArray("png-1"));
    EXPECT_TRUE(archive->trackPreviews({}).previews.empty());
}

// 1,000 ids, three of them with a preview (one asked for twice, far apart): each preview comes once, and the
// look-ups run in statements of at most 100 ids, so each id costs the same whatever the length of the list.
TEST_P(TrackArchiveTest, LongPreviewListIsLookedUpInStatementsOfBoundedSize)
{
    std::vector<Track> stored;
    for (const char* unique : {"t-1", "t-2", "t-3"}) {
        stored.push_back(archiveTrack(unique, static_cast<int>(stored.size())));
        archive->insert(QList<Track>{stored.back()});
        archive->insert(qel::archive::core::TrackPreview{stored.back().id, QByteArray(unique)});
    }
    // Fills the list with unknown ids and puts the stored ones at the start, at a third, at the
    // half and at the end. For 1,000 ids these are positions 0, 333, 500 and 999, so the repeated
    // id falls into two different chunks of 100 and its preview must still come once. For 100 ids
    // all four share one chunk.
    const auto idsOf = [&stored](int length) {
        std::vector<qelcore::TrackId> ids;
        for (int i = 0; i < length; ++i) {
            ids.push_back(archiveTrack(QStringLiteral("ghost-%1").arg(i), 0).id);
        }
        ids[0] = stored[0].id;
        ids[static_cast<std::size_t>(length / 3)] = stored[1].id;
        ids[static_cast<std::size_t>(length / 2)] = stored[0].id;
        ids[static_cast<std::size_t>(length - 1)] = stored[2].id;
        return ids;
    };
    RecordingDatabase recording(*db);
    // The tracks were stored through the fixture's archive, so the wrapper counts nothing but the
    // preview look-ups.
    TrackTablesProvider recorded(dialect(), &recording);
    TrackArchiveImpl recordedArchive(&recorded);
    std::map<int, int> executions;
    std::map<int, std::size_t> longestText;
    for (const int length : {100, 1000}) {
        // Without this the figures for 1,000 ids would include those for 100.
        recording.resetCounts();
        const auto answer = recordedArchive.trackPreviews(idsOf(length));
        std::vector<std::string> found;
        for (const auto& preview : answer.previews) {
            found.push_back(preview.preview.toStdString());
        }
        // The order of the previews is not part of what is checked, so it is evened out before
        // comparing.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, (std::vector<std::string>{"t-1", "t-2", "t-3"})) << length;
        executions[length] = recording.preparedExecutions();
        for (const auto& sql : recording.preparedSql()) {
            // A new map entry starts at 0, so the first statement sets the maximum.
            longestText[length] = std::max(longestText[length], sql.size());
        }
    }
    // Ten times the ids: ten identity look-ups of the same size, a preview read only where a chunk found a track.
    EXPECT_GE(executions[1000], 10);
    // The cost per id must not grow with the list: ten times the ids may take at most ten times
    // the statements.
    EXPECT_LE(executions[1000], 10 * executions[100]);
    // Equal lengths show that a longer request leads to more statements and not to a longer one.
    EXPECT_EQ(longestText[1000], longestText[100]);
}

TEST_P(TrackArchiveTest, DatesAreListedInTheFiltersZone)
{
    // The second track starts a day and five minutes after the first, so the two fall on
    // neighbouring UTC dates, and the later date is listed first.
    archive->insert(QList<Track>{archiveTrack("t-1", 0), archiveTrack("t-2", 24 * 60 + 5)});
    qel::archive::core::TrackDatesFilter filter;
    filter.timeZone = QTimeZone("UTC");

    const auto dates = archive->trackDates(filter);

    EXPECT_EQ(dates.dates, (std::vector<QDate>{T0.date().addDays(1), T0.date()}));
}

TEST_P(TrackArchiveTest, ClearEmptiesTheTrackTablesAndAgeOutTheOldTracks)
{
    archive->insert(QList<Track>{archiveTrack("t-1", 0), archiveTrack("t-2", 600)});
    archive->insert(qel::archive::core::TrackPreview{archiveTrack("t-1", 0).id, QByteArray("png")});

    // The first track ends one second after T0 and the second starts 600 minutes after it, so a
    // limit of 60 seconds removes the first, along with its preview.
    archive->deleteUntil(T0.addSecs(60));
    EXPECT_EQ(archive->find(TrackFilter{}).allTracksCount, 1);
    EXPECT_EQ(rowCount("preview"), 0);

    archive->clear();
    // Before clear() the second track still has its rows. Its identity in track_ids must go as
    // well, not just the data stored under it.
    for (const char* name : {"classifications", "alarms", "points", "tracks", "track_ids", "preview"}) {
        EXPECT_EQ(rowCount(name), 0) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, TrackArchiveTest, bothDialects(), [](const auto& info) {
    return std::string(dialectName(info));
});

} // namespace track_archive_test
} // namespace qel::archive::dao::tests
